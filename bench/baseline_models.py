"""The import baseline: the package's pydantic models and enumerations, made directly in Python.

The import benchmark compares the import of the package's 14 modules with
executing this module: the six pydantic model classes (``ModelName`` with its
validators and methods, ``AppConfig``, ``BasePipelinePresetConfig`` and the
three handler records) and the eleven enumerations of the model catalogue
(``Provider`` and the ten model enumerations), with the shapes the package gives
them. ``SearchType`` is made as well because ``BasePipelinePresetConfig``
declares ``search_types: list[SearchType]``; the catalogue tables are made
because ``ModelName``'s validators read them.

The methods of ``ModelName`` are complete, so the harness can also time this
class as a pure-Python reference for ``from_string`` and ``str()``.
"""

import base64
from enum import StrEnum
from typing import Annotated, Any, TypeVar

from pydantic import BaseModel, BeforeValidator, ConfigDict, HttpUrl, ValidationError
from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog


class SearchType(StrEnum):
    """The type of search to perform."""

    NORMAL = "normal"
    SMART = "smart"
    WEB = "web"


class Provider(StrEnum):
    """Supported model providers."""

    ANTHROPIC = "anthropic"
    AZURE_OPENAI = "azure-openai"
    DEEPSEEK = "deepseek"
    GOOGLE = "google"
    OPENAI = "openai"
    TGI = "tgi"
    TEI = "tei"
    VLLM = "vllm"
    GROQ = "groq"
    TOGETHER_AI = "together-ai"
    DEEPINFRA = "deepinfra"
    VOYAGE = "voyage"
    ROUTABLE = "routable"


class OpenAIModel(StrEnum):
    """Supported OpenAI models."""

    GPT_4O = "gpt-4o"
    GPT_4O_MINI = "gpt-4o-mini"
    GPT_4_5_PREVIEW = "gpt-4.5-preview"
    GPT_4_1 = "gpt-4.1"
    GPT_4_1_MINI = "gpt-4.1-mini"
    GPT_4_1_NANO = "gpt-4.1-nano"
    O1 = "o1"
    O1_MINI = "o1-mini"
    O1_PREVIEW = "o1-preview"
    O3 = "o3"
    O3_MINI = "o3-mini"
    TEXT_EMBEDDING_3_SMALL = "text-embedding-3-small"
    TEXT_EMBEDDING_3_LARGE = "text-embedding-3-large"
    TEXT_EMBEDDING_ADA_002 = "text-embedding-ada-002"


class AzureOpenAIModel(StrEnum):
    """Supported Azure OpenAI models."""

    GPT_4O = "gpt-4o"
    GPT_4O_MINI = "gpt-4o-mini"
    TEXT_EMBEDDING_3_SMALL = "text-embedding-3-small"


class AnthropicModel(StrEnum):
    """Supported Anthropic models."""

    CLAUDE_3_7_SONNET = "claude-3-7-sonnet"
    CLAUDE_3_5_SONNET = "claude-3-5-sonnet"
    CLAUDE_3_5_HAIKU = "claude-3-5-haiku"
    CLAUDE_3_OPUS = "claude-3-opus"


class GoogleModel(StrEnum):
    """Supported Google models."""

    GEMINI_1_5_FLASH = "gemini-1.5-flash"
    GEMINI_1_5_FLASH_8B = "gemini-1.5-flash-8b"
    GEMINI_1_5_PRO = "gemini-1.5-pro"
    GEMINI_2_0_FLASH = "gemini-2.0-flash"
    GEMINI_2_0_FLASH_LITE = "gemini-2.0-flash-lite"
    GEMINI_2_5_PRO = "gemini-2.5-pro"
    TEXT_EMBEDDING_GECKO_001 = "textembedding-gecko@001"
    TEXT_EMBEDDING_GECKO_003 = "textembedding-gecko@003"
    TEXT_EMBEDDING_004 = "text-embedding-004"
    TEXT_EMBEDDING_005 = "text-embedding-005"


class DeepSeekModel(StrEnum):
    """Supported DeepSeek models."""

    DEEPSEEK_CHAT = "deepseek-chat"
    DEEPSEEK_REASONER = "deepseek-reasoner"


class GroqModel(StrEnum):
    """Supported Groq models."""

    DEEPSEEK_R1_DISTILL_QWEN_32B = "deepseek-r1-distill-qwen-32b"
    DEEPSEEK_R1_DISTILL_LLAMA_70B = "deepseek-r1-distill-llama-70b"
    LLAMA_3_2_1B_PREVIEW = "llama-3.2-1b-preview"


class TogetherAIModel(StrEnum):
    """Supported Together.AI models."""

    DEEPSEEK_V3 = "deepseek-ai/DeepSeek-V3"


class DeepInfraModel(StrEnum):
    """Supported DeepInfra models."""

    QWEN_2_5_72B_INSTRUCT = "Qwen/Qwen2.5-72B-Instruct"
    DEEPSEEK_R1_DISTILL_QWEN_32B = "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B"
    DEEPSEEK_R1 = "deepseek-ai/DeepSeek-R1"
    DEEPSEEK_V3 = "deepseek-ai/DeepSeek-V3"


class VoyageModel(StrEnum):
    """Supported Voyage models."""

    VOYAGE_3_LARGE = "voyage-3-large"
    VOYAGE_3 = "voyage-3"
    VOYAGE_3_LITE = "voyage-3-lite"
    VOYAGE_CODE_3 = "voyage-code-3"
    VOYAGE_FINANCE_2 = "voyage-finance-2"
    VOYAGE_LAW_2 = "voyage-law-2"
    VOYAGE_CODE_2 = "voyage-code-2"


class RoutableModel(StrEnum):
    """Supported routable model presets."""

    DEFAULT = "__default__"
    GPT = "gpt"
    DEEPSEEK = "deepseek"


MODEL_MAP = {
    Provider.OPENAI: OpenAIModel,
    Provider.ANTHROPIC: AnthropicModel,
    Provider.GOOGLE: GoogleModel,
    Provider.DEEPSEEK: DeepSeekModel,
    Provider.GROQ: GroqModel,
    Provider.TOGETHER_AI: TogetherAIModel,
    Provider.DEEPINFRA: DeepInfraModel,
    Provider.ROUTABLE: RoutableModel,
    Provider.VOYAGE: VoyageModel,
    Provider.AZURE_OPENAI: AzureOpenAIModel,
}

DEFAULT_VERSION_MAP = {
    Provider.OPENAI: None,
    Provider.ANTHROPIC: "latest",
    Provider.GOOGLE: "latest",
    Provider.TGI: None,
    Provider.TEI: None,
    Provider.VLLM: None,
    Provider.DEEPSEEK: None,
    Provider.GROQ: None,
    Provider.TOGETHER_AI: None,
    Provider.DEEPINFRA: None,
    Provider.ROUTABLE: None,
    Provider.VOYAGE: None,
    Provider.AZURE_OPENAI: None,
}


def validate_model_name(model_name: str, provider: Provider) -> str:
    """A Pydantic validator that validates the model name is valid for the given provider."""
    if provider in {Provider.TGI, Provider.TEI}:
        try:
            HttpUrl(model_name)
        except ValidationError as e:
            raise ValueError(f"Invalid URL for TGI provider: {e}") from e
    elif provider == Provider.VLLM:
        if not model_name:
            raise ValueError("Model name cannot be empty for VLLM provider")
    else:
        valid_models = [model.value for model in MODEL_MAP[provider]]
        if model_name not in valid_models:
            raise ValueError(
                f'Invalid model name "{model_name}" for provider "{provider}". '
                f"Valid models are: {', '.join(valid_models)}"
            )
    return model_name


class ModelName(BaseModel):
    """A model name in a standardized format."""

    model_config = ConfigDict(frozen=True)

    provider: Provider
    name: Annotated[str, BeforeValidator(lambda v, info: validate_model_name(v, info.data.get("provider")))]
    version: Annotated[
        str | None,
        BeforeValidator(lambda v, info: v if v is not None else DEFAULT_VERSION_MAP[info.data.get("provider")]),
    ] = None
    url: HttpUrl | None = None

    @classmethod
    def from_string(cls, provider_model_string: str) -> "ModelName":
        """Parse a provider/model string into a ModelName."""
        try:
            provider_str, model_str = provider_model_string.split("/", 1)
        except ValueError as err:
            raise ValueError("Invalid format. Expected 'provider/model-name[-version]'") from err
        try:
            provider = Provider(provider_str)
        except ValueError as err:
            raise ValueError(f"Invalid provider '{provider_str}'") from err

        if provider in {Provider.TGI, Provider.TEI}:
            try:
                url = base64.b64decode(model_str).decode()
                HttpUrl(url)
                return cls(provider=provider, name=url, url=url)
            except Exception as e:
                raise ValueError(f"Invalid base64-encoded URL: {e}") from e

        if provider == Provider.VLLM:
            if "@" not in model_str:
                raise ValueError("Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url")
            name, encoded = model_str.split("@", 1)
            try:
                url = base64.b64decode(encoded).decode()
                return cls(provider=provider, name=name, url=url)
            except Exception as e:
                raise ValueError(f"Invalid base64-encoded URL: {e}") from e

        model_enum = MODEL_MAP[provider]
        for model in sorted(model_enum, key=lambda x: len(x.value), reverse=True):
            if model_str.startswith(model.value):
                name = model.value
                rest = model_str[len(name) :].lstrip("-")
                version = rest if rest else DEFAULT_VERSION_MAP[provider]
                return cls(provider=provider, name=name, version=version)
        valid = ", ".join(model.value for model in model_enum)
        raise ValueError(
            f'Could not match model name "{model_str}" for provider "{provider}". Valid models are: {valid}'
        )

    def __str__(self) -> str:
        """Return the standard provider/model[-version] format as a string."""
        return self.to_string()

    def to_string(self) -> str:
        """Return the standard format as a string."""
        return f"{self.provider.value}/{self.get_full_name()}"

    def get_full_name(self) -> str:
        """Return the complete model identifier."""
        if self.provider in {Provider.TGI, Provider.TEI}:
            return base64.b64encode(self.name.encode()).decode()
        if self.provider == Provider.VLLM:
            if not self.url:
                raise ValueError("URL is required for VLLM models")
            return f"{self.name}@{base64.b64encode(str(self.url).encode()).decode()}"
        return f"{self.name}-{self.version}" if self.version else self.name


Chatbot = TypeVar("Chatbot")


class AppConfig(BaseModel):
    """Application configuration model."""

    chatbots: dict[str, Chatbot]
    user_chatbots: dict[str, list[str]]


class BasePipelinePresetConfig(BaseModel):
    """A Pydantic model representing the base preset configuration of all pipelines."""

    pipeline_preset_id: str
    supported_models: dict[str, Any]
    supported_agents: list[str]
    support_pii_anonymization: bool
    support_multimodal: bool
    use_tavrune: bool
    search_types: list[SearchType]


class ChatbotConfig(BaseModel):
    """Chatbot configuration class containing pipeline configs and metadata."""

    pipeline_type: str
    pipeline_config: dict[str, Any]
    prompt_builder_catalogs: dict[str, PromptBuilderCatalog] | None
    lmrp_catalogs: dict[str, LMRequestProcessorCatalog] | None

    model_config = ConfigDict(arbitrary_types_allowed=True)


class PipelinePresetConfig(BaseModel):
    """Pipeline preset configuration class."""

    preset_id: str
    supported_models: list[str]


class ChatbotPresetMapping(BaseModel):
    """Chatbot preset mapping."""

    pipeline_type: str
    chatbot_preset_map: dict[str, PipelinePresetConfig]
