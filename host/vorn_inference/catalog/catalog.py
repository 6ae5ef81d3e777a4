"""The generic base of catalogs."""

from typing import Generic, TypeVar

ComponentT = TypeVar("ComponentT")


class BaseCatalog(Generic[ComponentT]):
    """A named collection of components."""

    def __init__(self, components: dict[str, ComponentT] | None = None) -> None:
        self.components: dict[str, ComponentT] = dict(components or {})

    def __repr__(self) -> str:
        return f"{type(self).__name__}({sorted(self.components)!r})"
