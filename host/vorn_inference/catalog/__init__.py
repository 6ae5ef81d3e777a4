"""Catalogs of prompt builders and LM request processors."""

from vorn_inference.catalog.catalog import BaseCatalog


class PromptBuilderCatalog(BaseCatalog[object]):
    """Catalog of prompt builders."""


class LMRequestProcessorCatalog(BaseCatalog[object]):
    """Catalog of LM request processors."""


__all__ = ["BaseCatalog", "LMRequestProcessorCatalog", "PromptBuilderCatalog"]
