"""The host's two pipeline builder plugins and the pipelines they build."""

from __future__ import annotations

from typing import Any, TypedDict

from pydantic import BaseModel
from vorn_pipeline.pipeline.pipeline import Pipeline

import search_tools
from search_tools import discover_tools
from vorn_plugin.config.constant import SearchType
from vorn_plugin.pipeline.base_pipeline_preset_config import BasePipelinePresetConfig
from vorn_plugin.pipeline.pipeline_plugin import PipelineBuilderPlugin
from vorn_plugin.storage.base_chat_history_storage import BaseChatHistoryStorage


class ChatState(TypedDict):
    """What one pipeline run starts from."""

    question: str
    history: list[str]
    search_type: SearchType


def model_of(pipeline_config: dict[str, Any]) -> str:
    model_name = pipeline_config["model_name"]
    return f"{model_name.provider}/{model_name.name}"


class RagPipeline(Pipeline):
    """Answers from retrieved passages, with the prompt catalogs it was built with."""

    def __init__(self, config: dict[str, Any], runtime: dict[str, Any], prompts: list[str]) -> None:
        super().__init__(config)
        self.runtime = runtime
        self.prompts = prompts

    def invoke(self, state: ChatState) -> str:
        model = model_of(self.config)
        earlier = len(state["history"])
        return f"{model}: answer to {state['question']!r} (top_k={self.runtime['top_k']}, {earlier} earlier messages)"


class AgentPipeline(Pipeline):
    """Calls its tools with the question and answers from what they return."""

    def __init__(self, config: dict[str, Any], runtime: dict[str, Any], tools: list, prompts: list[str]) -> None:
        super().__init__(config)
        self.runtime = runtime
        self.tools = tools
        self.prompts = prompts

    def invoke(self, state: ChatState) -> str:
        model = model_of(self.config)
        evidence = " ".join(tool.invoke({"query": state["question"]}) for tool in self.tools)
        names = ", ".join(tool.name for tool in self.tools)
        return f"{model}: {evidence} [{names}, max_steps={self.runtime['max_steps']}]"


def catalog_names(catalogs) -> list[str]:
    return sorted(catalogs) if catalogs else []


class StandardRagPreset(BasePipelinePresetConfig):
    pipeline_preset_id: str = "standard-rag"
    supported_models: dict[str, Any] = {}
    supported_agents: list[str] = []
    support_pii_anonymization: bool = True
    support_multimodal: bool = False
    use_tavrune: bool = False
    search_types: list[SearchType] = [SearchType.NORMAL, SearchType.SMART]


class RagRuntimeConfig(BaseModel):
    top_k: int = 4
    temperature: float | None = None


class StandardRagPlugin(PipelineBuilderPlugin[ChatState, StandardRagPreset]):
    """Retrieval-augmented answers over the chatbot's knowledge base."""

    name = "standard-rag"
    description = "Answers from the chatbot's documents"
    version = "1.2.0"
    preset_config_class = StandardRagPreset
    additional_config_class = RagRuntimeConfig

    def build(self, pipeline_config: dict[str, Any]) -> Pipeline:
        runtime = self.build_additional_runtime_config(pipeline_config)
        return RagPipeline(pipeline_config, runtime, catalog_names(self.prompt_builder_catalogs))

    def build_initial_state(self, request_config: dict[str, Any], pipeline_config: dict[str, Any], **kwargs: Any) -> ChatState:
        storage: BaseChatHistoryStorage = self.get_service(BaseChatHistoryStorage)
        history = storage.get_messages(request_config["user_id"], request_config["conversation_id"], limit=6)
        return ChatState(
            question=request_config["question"],
            history=[m.content for m in history],
            search_type=SearchType(request_config.get("search_type", SearchType.NORMAL)),
        )


class AgenticSearchPreset(BasePipelinePresetConfig):
    pipeline_preset_id: str = "agentic-search"
    supported_models: dict[str, Any] = {}
    supported_agents: list[str] = ["web_search"]
    support_pii_anonymization: bool = False
    support_multimodal: bool = True
    use_tavrune: bool = True
    search_types: list[SearchType] = [SearchType.WEB]


class AgentRuntimeConfig(BaseModel):
    max_steps: int
    tool_timeout: float | None = None


class AgenticSearchPlugin(PipelineBuilderPlugin[ChatState, AgenticSearchPreset]):
    """An agent that searches the web with the host's tool plugins."""

    name = "agentic-search"
    description = "Answers with web search tools"
    version = "0.9.0"
    preset_config_class = AgenticSearchPreset
    additional_config_class = AgentRuntimeConfig

    def build(self, pipeline_config: dict[str, Any]) -> Pipeline:
        runtime = self.build_additional_runtime_config(pipeline_config)
        tools = [tool_class() for tool_class in discover_tools(search_tools)]
        return AgentPipeline(pipeline_config, runtime, tools, catalog_names(self.prompt_builder_catalogs))

    def build_initial_state(self, request_config: dict[str, Any], pipeline_config: dict[str, Any], **kwargs: Any) -> ChatState:
        return ChatState(question=request_config["question"], history=[], search_type=SearchType.WEB)
