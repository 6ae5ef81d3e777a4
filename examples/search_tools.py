"""Agent tools shipped with the host: marked with tool_plugin, found by discovery."""

from __future__ import annotations

from types import ModuleType

from langchain_core.tools import BaseTool

from vorn_plugin.tools import get_plugin_metadata, is_tool_plugin, tool_plugin

# What the web search tool "finds": a fixed index, so the example runs offline.
WEB_INDEX = {
    "solar": "Perovskite tandem cells passed 30% efficiency in field tests.",
    "refund": "Most shops allow refunds within 30 days with a receipt.",
    "printer": "Printer drivers are published on the vendor's support page.",
}


@tool_plugin(version="0.3.1")
class WebSearchTool(BaseTool):
    """Looks a query up in the web index and returns the best snippet."""

    name: str = "web_search"
    description: str = "Search the web for recent information on a topic."

    def _run(self, query: str) -> str:
        words = query.lower().split()
        for keyword, snippet in WEB_INDEX.items():
            if any(word.startswith(keyword) for word in words):
                return snippet
        return "No results."


def discover_tools(module: ModuleType) -> list[type[BaseTool]]:
    """The tool plugin classes that `module` defines, in definition order."""
    return [
        obj
        for obj in vars(module).values()
        if is_tool_plugin(obj) and get_plugin_metadata(obj)["module"] == module.__name__
    ]
