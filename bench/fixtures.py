"""What the benchmarks run on: the import path, model strings, a configuration, a plugin."""

from __future__ import annotations

import base64
import os
import sys
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
BENCH = ROOT / "bench"
# VORN_PLUGIN_BUILD points at a build directory holding the shared object;
# otherwise the package installed in the interpreter is measured.
BUILD = os.environ.get("VORN_PLUGIN_BUILD")


def setup_path() -> None:
    """Makes the extension (a build directory, if given), host/ and bench/ importable."""
    entries = [str(Path(BUILD).resolve())] if BUILD else []
    entries += [str(BENCH), str(HOST)]
    for entry in reversed(entries):
        if entry not in sys.path:
            sys.path.insert(0, entry)


def child_env() -> dict[str, str]:
    """The environment of a fresh interpreter that sees what this one sees."""
    env = dict(os.environ)
    parts = [str(BENCH), str(HOST)]
    if BUILD:
        parts.insert(0, str(Path(BUILD).resolve()))
    if env.get("PYTHONPATH"):
        parts.append(env["PYTHONPATH"])
    env["PYTHONPATH"] = os.pathsep.join(parts)
    return env


# The 14 modules of the package, in the order of its module table.
PACKAGE_MODULES = (
    "vorn_plugin",
    "vorn_plugin.config",
    "vorn_plugin.config.app_config",
    "vorn_plugin.config.constant",
    "vorn_plugin.pipeline",
    "vorn_plugin.pipeline.base_pipeline_preset_config",
    "vorn_plugin.pipeline.pipeline_handler",
    "vorn_plugin.pipeline.pipeline_plugin",
    "vorn_plugin.storage",
    "vorn_plugin.storage.base_anonymizer_storage",
    "vorn_plugin.storage.base_chat_history_storage",
    "vorn_plugin.supported_models",
    "vorn_plugin.tools",
    "vorn_plugin.tools.decorators",
)

# Everything the 14 module bodies import from outside the package: (module, names).
DEPENDENCIES = (
    ("abc", ("ABC", "abstractmethod")),
    ("base64", ()),
    ("datetime", ("datetime",)),
    ("enum", ("StrEnum",)),
    ("inspect", ()),
    ("typing", ("Annotated", "Any", "Callable", "Generic", "Type", "TypeVar")),
    ("typing_extensions", ("TypeVar",)),
    ("pydantic", ("BaseModel", "BeforeValidator", "ConfigDict", "HttpUrl", "ValidationError")),
    ("langchain_core.tools", ("BaseTool",)),
    ("zarn_core", ("Plugin",)),
    ("zarn_core.plugin.plugin", ("Plugin",)),
    ("zarn_core.plugin.handler", ("PluginHandler",)),
    ("vorn_core.utils", ("LoggerManager",)),
    ("vorn_inference.catalog", ("PromptBuilderCatalog", "LMRequestProcessorCatalog")),
    ("vorn_inference.catalog.catalog", ("BaseCatalog",)),
    ("vorn_pipeline.pipeline.pipeline", ("Pipeline",)),
)


def import_dependencies() -> None:
    """Imports the dependencies alone, reading every name the package reads from them."""
    import importlib

    for module_name, names in DEPENDENCIES:
        module = importlib.import_module(module_name)
        for name in names:
            getattr(module, name)


def b64(text: str) -> str:
    return base64.b64encode(text.encode()).decode()


TGI_URL = "http://tgi.models.internal:8080/generate"
VLLM_URL = "http://vllm.models.internal:8000/v1"

# Hot-path model strings, by family.
CLOUD_PLAIN = "openai/gpt-4o"  # no version; OPENAI has no default version
CLOUD_VERSION = "openai/gpt-4o-2024-08-06"  # explicit version
CLOUD_DEFAULT = "anthropic/claude-3-5-sonnet"  # no version; ANTHROPIC's default "latest"
TGI = "tgi/" + b64(TGI_URL)
VLLM = "vllm/llama-3.1-8b-instruct@" + b64(VLLM_URL)

# Strings from_string rejects, one for each way it fails.
FAIL_NO_SLASH = "openai-gpt-4o"
FAIL_PROVIDER = "nosuch/gpt-4o"
FAIL_MODEL = "openai/nosuch"
FAIL_BASE64 = "tgi/not-base64"
FAIL_URL = "tgi/" + b64("not a url")
FAIL_VLLM_AT = "vllm/llama-3.1-8b-instruct"

# The models every benchmark chatbot supports: 1,000 chatbots x 5 = 5,000 pipelines.
CHATBOT_MODELS = (
    "openai/gpt-4o",
    "openai/gpt-4o-mini-2024-07-18",
    "anthropic/claude-3-5-sonnet",
    "google/gemini-2.0-flash-001",
    VLLM,
)
N_CHATBOTS = 1_000
PIPELINE_TYPE = "bench-rag"


class ChatbotRecord:
    """The host's chatbot record: the handler reads only its `pipeline`."""

    __slots__ = ("pipeline",)

    def __init__(self, pipeline: dict[str, Any] | None) -> None:
        self.pipeline = pipeline


def chatbot_id(i: int) -> str:
    return f"chatbot-{i:04d}"


def make_app_config(n_chatbots: int = N_CHATBOTS, models: tuple[str, ...] = CHATBOT_MODELS):
    """An AppConfig of n chatbots of one pipeline type, each supporting `models`."""
    from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog
    from vorn_plugin.config.app_config import AppConfig

    prompts = {"default": PromptBuilderCatalog({"qa": object()})}
    lmrps = {"default": LMRequestProcessorCatalog({"qa": object()})}
    chatbots = {}
    for i in range(n_chatbots):
        chatbots[chatbot_id(i)] = ChatbotRecord(
            {
                "type": PIPELINE_TYPE,
                "config": {
                    "pipeline_preset_id": f"preset-{i % 7}",
                    "supported_models": {model: {} for model in models},
                    "supported_agents": [],
                    "support_pii_anonymization": False,
                    "support_multimodal": True,
                    "use_tavrune": True,
                    "search_types": ["normal", "smart"],
                    "max_file_size": 10_485_760,
                },
                "prompt_builder_catalogs": prompts,
                "lmrp_catalogs": lmrps,
            }
        )
    return AppConfig(chatbots=chatbots, user_chatbots={})


class BenchPlugin:
    """A pipeline builder plugin whose build costs nothing: the pipeline is its mapping."""

    name = PIPELINE_TYPE

    def __init__(self) -> None:
        self.prompt_builder_catalogs = None
        self.lmrp_catalogs = None

    def build(self, pipeline_config: dict[str, Any]) -> dict[str, Any]:
        return pipeline_config


def all_model_strings(n_chatbots: int = N_CHATBOTS, models: tuple[str, ...] = CHATBOT_MODELS) -> list[str]:
    """The model strings initialize_plugin parses, in its order."""
    return [model for _ in range(n_chatbots) for model in models]


def vm_rss_kib() -> int:
    """Resident memory of this process (VmRSS), in KiB."""
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("VmRSS not found in /proc/self/status")
