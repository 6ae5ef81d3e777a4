"""The plugin life cycle: create a plugin, inject its services, initialise it."""

from __future__ import annotations

from zarn_core.plugin.handler import PluginHandler
from zarn_core.plugin.plugin import Plugin


def load_plugin(handler: PluginHandler, plugin_class: type[Plugin]) -> Plugin:
    """Create one plugin of `plugin_class` and have `handler` initialise it.

    The injections come from the handler's class, called with the handler
    instance; an exception from a hook reaches the caller.
    """
    handler_class = Plugin.handler_of(plugin_class)
    if handler_class is None or not isinstance(handler, handler_class):
        raise TypeError(f"{plugin_class.__name__} is not handled by {type(handler).__name__}")
    services = type(handler).create_injections(handler)
    plugin = plugin_class()
    plugin.inject_services(services)
    type(handler).initialize_plugin(handler, plugin)
    return plugin
