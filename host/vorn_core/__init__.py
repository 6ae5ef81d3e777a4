"""Stand-in for the host's core package: only what vorn_plugin uses."""
