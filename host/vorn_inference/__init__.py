"""Stand-in for the host's inference package: only what vorn_plugin uses."""
