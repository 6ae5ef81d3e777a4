"""Stand-in for the host's pipeline package: only what vorn_plugin uses."""
