"""Stand-in for the host's plugin framework: only what vorn_plugin uses."""

from zarn_core.plugin.plugin import Plugin

__all__ = ["Plugin"]
