"""The base class of plugin handlers."""

from __future__ import annotations

from typing import Any


class PluginHandler:
    """Base of plugin handlers; its hooks are class-level and need no constructor."""

    @classmethod
    def create_injections(cls, instance: PluginHandler) -> dict[type, Any]:
        """The services to inject into every plugin of this handler (none by default)."""
        return {}

    @classmethod
    def initialize_plugin(cls, instance: PluginHandler, plugin: Any) -> None:
        """Called once per plugin after it was created and its services injected."""
        return None
