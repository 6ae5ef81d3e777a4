"""A small chatbot host on vorn_plugin: start-up, plugin life cycle, requests.

What a host does on start-up: validate its configuration into an AppConfig,
create its chat history storage and the pipeline handler, and let the plugin
framework create and initialise each pipeline builder plugin, which builds one
pipeline per chatbot of its type and supported model. Per request it parses
the model name, looks the pipeline up, reads the chatbot's settings, has the
builder make the initial state, runs the pipeline and stores the messages.

    python examples/chatbot_host.py [configuration.json]
"""

from __future__ import annotations

import json
import logging
import sys
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
# The host's own packages (plugin framework, logging, catalogs, pipelines).
sys.path.insert(0, str(HERE.parent / "host"))
# Configured before the plugins and tools are imported, so that what they log
# on import (the tool plugin marks) shows too.
logging.basicConfig(level=logging.INFO, format="log %(levelname)s %(name)s: %(message)s")

from pydantic import BaseModel, ConfigDict  # noqa: E402
from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog  # noqa: E402
from zarn_core.plugin.lifecycle import load_plugin  # noqa: E402

import search_tools  # noqa: E402
from memory_storage import InMemoryChatHistoryStorage  # noqa: E402
from pipeline_plugins import AgenticSearchPlugin, StandardRagPlugin  # noqa: E402
from vorn_plugin.config.app_config import AppConfig  # noqa: E402
from vorn_plugin.pipeline.pipeline_handler import PipelineHandler  # noqa: E402
from vorn_plugin.storage.base_chat_history_storage import BaseChatHistoryStorage  # noqa: E402
from vorn_plugin.supported_models import Provider, ModelName  # noqa: E402
from vorn_plugin.tools import get_plugin_metadata  # noqa: E402

PLUGIN_CLASSES = [StandardRagPlugin, AgenticSearchPlugin]

REQUESTS: list[dict[str, Any]] = [
    {"user": "alice", "chatbot": "general-assistant", "model": "anthropic/claude-3-5-sonnet-latest",
     "question": "What is the refund policy?"},
    {"user": "alice", "chatbot": "general-assistant", "model": "openai/gpt-4o",
     "question": "And for digital goods?"},
    {"user": "alice", "chatbot": "research-agent",
     "model": "vllm/llama-3.1-8b-instruct@aHR0cDovL3ZsbG0uaW50ZXJuYWw6ODAwMC92MQ==",
     "question": "Any news on solar cells?"},
    {"user": "bob", "chatbot": "support-desk", "model": "tgi/aHR0cDovL3RnaS5pbnRlcm5hbDo4MDgwLw==",
     "question": "My printer is offline", "attachment_bytes": 5_000_000},
    {"user": "alice", "chatbot": "research-agent", "model": "google/gemini-2.0-flash",
     "question": "Summarise this report", "attachment_bytes": 3_000_000},
    {"user": "bob", "chatbot": "support-desk", "model": "openai/gpt-4o", "question": "Hello?"},
    {"user": "bob", "chatbot": "drafts", "model": "openai/gpt-4o", "question": "Draft a memo"},
    {"user": "carol", "chatbot": "legacy-faq", "model": "openai/gpt-4o", "question": "Opening hours?"},
    {"user": "bob", "chatbot": "general-assistant", "model": "openai/gpt-4o", "question": "Hi"},
    {"user": "alice", "chatbot": "general-assistant", "model": "openai/gpt-5", "question": "Hi"},
]


class ChatbotRecord(BaseModel):
    """The host's record of one chatbot; the handler reads its `pipeline` section."""

    model_config = ConfigDict(arbitrary_types_allowed=True)

    display_name: str
    pipeline: dict[str, Any] | None = None


def _catalogs(kind: type, specs: dict[str, dict[str, str]] | None):
    """Catalog objects from their descriptions in the configuration file."""
    if specs is None:
        return None
    return {name: kind(components) for name, components in specs.items()}


def load_app_config(path: Path) -> AppConfig:
    raw = json.loads(path.read_text(encoding="utf-8"))
    chatbots = {}
    for chatbot_id, spec in raw["chatbots"].items():
        section = spec.get("pipeline")
        if section:
            section = {
                **section,
                "prompt_builder_catalogs": _catalogs(PromptBuilderCatalog, section.get("prompt_builder_catalogs")),
                "lmrp_catalogs": _catalogs(LMRequestProcessorCatalog, section.get("lmrp_catalogs")),
            }
        chatbots[chatbot_id] = ChatbotRecord(display_name=spec["display_name"], pipeline=section)
    return AppConfig.model_validate({"chatbots": chatbots, "user_chatbots": raw["user_chatbots"]})


def model_label(model_name: ModelName) -> str:
    """A model for people: the canonical form, with the URL in clear for self-hosted models."""
    if model_name.provider in (Provider.TGI, Provider.TEI):
        return f"{model_name.provider} {model_name.url}"
    if model_name.provider == Provider.VLLM:
        return f"vllm {model_name.name} @ {model_name.url}"
    return str(model_name)


def attempt(query, *args, absent="-"):
    """The query's answer, or `absent` when the handler knows nothing of the chatbot."""
    try:
        return query(*args)
    except (KeyError, ValueError):
        return absent


def table(title: str, headers: list[str], rows: list[list[Any]]) -> None:
    cells = [[str(c) for c in row] for row in [headers, *rows]]
    widths = [max(len(row[i]) for row in cells) for i in range(len(headers))]
    print(title)
    for n, row in enumerate(cells):
        print("  " + "  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))
    print()


class Host:
    def __init__(self, app_config: AppConfig) -> None:
        self.app_config = app_config
        self.storage = InMemoryChatHistoryStorage()
        self.handler = PipelineHandler(app_config, self.storage)
        self.plugins = {plugin.name: plugin for plugin in (load_plugin(self.handler, c) for c in PLUGIN_CLASSES)}
        self.conversations: dict[tuple[str, str], Any] = {}

    def configured_models(self, chatbot_id: str) -> list[str]:
        pipeline = self.app_config.chatbots[chatbot_id].pipeline
        return list(pipeline["config"]["supported_models"]) if pipeline else []

    def serve(self, request: dict[str, Any]) -> tuple[str, str | None]:
        """(outcome, answer) of one request."""
        user, chatbot_id = request["user"], request["chatbot"]
        if chatbot_id not in self.app_config.user_chatbots.get(user, []):
            return "refused: not one of the user's chatbots", None
        try:
            model_name = ModelName.from_string(request["model"])
        except ValueError as error:
            return f"invalid model: {str(error).split('. Valid models')[0]}", None
        try:
            pipeline = self.handler.get_pipeline(chatbot_id, model_name)
        except KeyError:
            try:
                self.handler.get_pipeline_config(chatbot_id)
            except ValueError as error:
                return f"not served: {error}", None
            return f"no pipeline for {model_label(model_name)}", None
        size, limit = request.get("attachment_bytes", 0), self.handler.get_max_file_size(chatbot_id)
        if limit is not None and size > limit:
            return f"refused: attachment of {size} bytes, limit {limit}", None

        builder = self.handler.get_pipeline_builder(chatbot_id)
        key = (user, chatbot_id)
        if key not in self.conversations:
            self.conversations[key] = self.storage.create_conversation(user, request["question"], chatbot_id)
        conversation = self.conversations[key]
        request_config = {"question": request["question"], "user_id": user, "conversation_id": conversation.id}
        state = builder.build_initial_state(request_config, self.handler.get_pipeline_config(chatbot_id))
        question = self.storage.add_user_message(request["question"], user, conversation.id)
        answer = pipeline.invoke(state)
        self.storage.add_ai_message(answer, user, conversation.id, parent_id=question.id, source=str(model_name))
        tavrune = " with Tavrune documents" if self.handler.get_use_tavrune(chatbot_id) else ""
        return f"answered by {builder.name}{tavrune}", answer

    def report_start_up(self) -> None:
        rows = []
        for plugin in self.plugins.values():
            services = [type(plugin.get_service(c)).__name__ for c in (AppConfig, BaseChatHistoryStorage)]
            preset = plugin.get_preset_config_class()
            search_types = ", ".join(plugin.get_config()["search_types"])
            rows.append([type(plugin).__name__, plugin.name, plugin.version, preset.__name__, search_types,
                         ", ".join(services)])
        table("Pipeline builder plugins", ["plugin", "name", "version", "preset", "search types", "services"], rows)

        rows = []
        for chatbot_id in self.app_config.chatbots:
            for model in self.configured_models(chatbot_id):
                model_name = ModelName.from_string(model)
                pipeline = self.handler.get_pipeline(chatbot_id, model_name)
                rows.append([chatbot_id, model_label(model_name), pipeline.config.get("api_key", "-"),
                             self.handler.get_pipeline_builder(chatbot_id).name, ", ".join(pipeline.prompts) or "-"])
        table("Pipelines built", ["chatbot", "model", "api_key setting", "builder", "prompt catalogs"], rows)

        rows = []
        for chatbot_id in self.app_config.chatbots:
            pipeline_type = attempt(self.handler.get_pipeline_type, chatbot_id)
            plugin = self.plugins.get(pipeline_type)
            runtime = attempt(lambda c: plugin.build_additional_runtime_config(self.handler.get_pipeline_config(c)),
                              chatbot_id) if plugin else "-"
            builder = attempt(self.handler.get_pipeline_builder, chatbot_id)
            rows.append([
                chatbot_id,
                pipeline_type,
                builder if builder == "-" else f"{builder.name} {builder.version}",
                attempt(self.handler.get_use_tavrune, chatbot_id, absent="not configured"),
                attempt(self.handler.get_max_file_size, chatbot_id, absent="not configured"),
                runtime,
            ])
        table("Chatbot settings", ["chatbot", "type", "builder", "use_tavrune", "max_file_size", "runtime config"],
              rows)

        rows = []
        for tool_class in search_tools.discover_tools(search_tools):
            metadata = get_plugin_metadata(tool_class)
            tool = tool_class()
            rows.append([metadata["tool_class"], tool.name, metadata["version"], metadata["module"], tool.description])
        table("Tool plugins", ["class", "name", "version", "module", "description"], rows)

    def report_requests(self) -> None:
        rows, answers = [], []
        for n, request in enumerate(REQUESTS, 1):
            outcome, answer = self.serve(request)
            rows.append([n, request["user"], request["chatbot"], outcome])
            if answer is not None:
                answers.append(f"  #{n} {answer}")
        table("Requests", ["#", "user", "chatbot", "outcome"], rows)
        print("Answers")
        print("\n".join(answers))
        print()

        rows = []
        conversations = [c for user in self.app_config.user_chatbots for c in self.storage.get_conversations(user)]
        for conversation in conversations:
            messages = self.storage.get_messages(conversation.user_id, conversation.id)
            roles = " ".join(str(m.role) for m in messages)
            rows.append([conversation.id, conversation.user_id, conversation.chatbot_id, len(messages), roles])
        table("Chat history", ["conversation", "user", "chatbot", "messages", "roles"], rows)


def unusable(path: Path, reason: object) -> int:
    print(f"chatbot_host: cannot use the configuration {path}: {reason}", file=sys.stderr)
    return 2


def main(argv: list[str]) -> int:
    path = Path(argv[1]) if len(argv) > 1 else HERE / "chatbot_host.json"
    try:
        app_config = load_app_config(path)
    except KeyError as error:
        return unusable(path, f"no entry {error}")
    except (OSError, ValueError, TypeError) as error:  # ValueError: bad JSON and pydantic's errors
        return unusable(path, error)
    print(f"Configuration {path.name}: {len(app_config.chatbots)} chatbots, {len(app_config.user_chatbots)} users")
    print()
    host = Host(app_config)
    host.report_start_up()
    host.report_requests()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
