"""The plugin base class and its link to a handler class."""

from __future__ import annotations

from typing import Any, Callable

# Plugin base class -> the handler class that handles it and its subclasses.
_HANDLERS: dict[type, type] = {}


class Plugin:
    """Base class of every plugin; receives its services from the life cycle."""

    @classmethod
    def for_handler(cls, handler_class: type) -> Callable[[type], type]:
        """Return a decorator that links a plugin base class to `handler_class`."""

        def register(plugin_class: type) -> type:
            _HANDLERS[plugin_class] = handler_class
            return plugin_class

        return register

    @staticmethod
    def handler_of(plugin_class: type) -> type | None:
        """The handler class linked to `plugin_class` or its nearest base, if any."""
        for klass in plugin_class.__mro__:
            if klass in _HANDLERS:
                return _HANDLERS[klass]
        return None

    def inject_services(self, services: dict[type, Any]) -> None:
        """Store the services the handler offers (service class -> object)."""
        self._services = dict(services)

    def get_service(self, service_type: type) -> Any:
        """The injected service registered under `service_type` (KeyError if none)."""
        return self.__dict__.get("_services", {})[service_type]
