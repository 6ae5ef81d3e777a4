"""The pipeline a plugin builds."""

from typing import Any


class Pipeline:
    """A built pipeline; keeps the configuration it was built from."""

    def __init__(self, config: dict[str, Any] | None = None) -> None:
        self.config = config

    def __repr__(self) -> str:
        return f"Pipeline({self.config!r})"
