"""Stand-in for the host's plugin framework: only what vorn_plugin uses."""

__all__ = ["Plugin"]


def __getattr__(name):
    # Resolved on first use rather than at import, so that threads importing
    # this package and zarn_core.plugin.plugin at once take no lock cycle.
    if name == "Plugin":
        from zarn_core.plugin.plugin import Plugin

        return Plugin
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
