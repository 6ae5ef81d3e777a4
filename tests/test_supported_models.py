"""vorn_plugin.supported_models: the providers, the model enumerations and the provider tables."""

import base64
import enum
import typing

import pydantic
import pytest

import vorn_plugin.supported_models as sm
from vorn_plugin.supported_models import (
    DEFAULT_VERSION_MAP,
    MODEL_KEY_MAP,
    MODEL_MAP,
    UNIMODAL_MODELS,
    UNIMODAL_PROVIDERS,
    AnthropicModel,
    AzureOpenAIModel,
    DeepInfraModel,
    DeepSeekModel,
    GoogleModel,
    GroqModel,
    OpenAIModel,
    Provider,
    RoutableModel,
    TogetherAIModel,
    VoyageModel,
)

STANDARD_ATTRIBUTES = [
    "__name__", "__doc__", "__package__", "__loader__", "__spec__",
    "__builtins__", "__file__", "__cached__",
]
MODULE_NAMES = [
    "base64", "StrEnum", "Annotated",
    "BaseModel", "BeforeValidator", "ConfigDict", "HttpUrl", "ValidationError",
    "Provider",
    "OpenAIModel", "AzureOpenAIModel", "AnthropicModel", "GoogleModel", "DeepSeekModel",
    "GroqModel", "TogetherAIModel", "DeepInfraModel", "VoyageModel", "RoutableModel",
    "MODEL_MAP", "MODEL_KEY_MAP", "DEFAULT_VERSION_MAP", "UNIMODAL_PROVIDERS", "UNIMODAL_MODELS",
    "validate_model_name", "ModelName",
]

# name, docstring summary line, members in definition order
ENUMERATIONS = [
    ("Provider", "Supported model providers.", [
        ("ANTHROPIC", "anthropic"), ("AZURE_OPENAI", "azure-openai"), ("DEEPSEEK", "deepseek"),
        ("GOOGLE", "google"), ("OPENAI", "openai"), ("TGI", "tgi"), ("TEI", "tei"), ("VLLM", "vllm"),
        ("GROQ", "groq"), ("TOGETHER_AI", "together-ai"), ("DEEPINFRA", "deepinfra"),
        ("VOYAGE", "voyage"), ("ROUTABLE", "routable"),
    ]),
    ("OpenAIModel", "Supported OpenAI models.", [
        ("GPT_4O", "gpt-4o"), ("GPT_4O_MINI", "gpt-4o-mini"), ("GPT_4_5_PREVIEW", "gpt-4.5-preview"),
        ("GPT_4_1", "gpt-4.1"), ("GPT_4_1_MINI", "gpt-4.1-mini"), ("GPT_4_1_NANO", "gpt-4.1-nano"),
        ("O1", "o1"), ("O1_MINI", "o1-mini"), ("O1_PREVIEW", "o1-preview"), ("O3", "o3"),
        ("O3_MINI", "o3-mini"), ("TEXT_EMBEDDING_3_SMALL", "text-embedding-3-small"),
        ("TEXT_EMBEDDING_3_LARGE", "text-embedding-3-large"),
        ("TEXT_EMBEDDING_ADA_002", "text-embedding-ada-002"),
    ]),
    ("AzureOpenAIModel", "Supported Azure OpenAI models.", [
        ("GPT_4O", "gpt-4o"), ("GPT_4O_MINI", "gpt-4o-mini"),
        ("TEXT_EMBEDDING_3_SMALL", "text-embedding-3-small"),
    ]),
    ("AnthropicModel", "Supported Anthropic models.", [
        ("CLAUDE_3_7_SONNET", "claude-3-7-sonnet"), ("CLAUDE_3_5_SONNET", "claude-3-5-sonnet"),
        ("CLAUDE_3_5_HAIKU", "claude-3-5-haiku"), ("CLAUDE_3_OPUS", "claude-3-opus"),
    ]),
    ("GoogleModel", "Supported Google models.", [
        ("GEMINI_1_5_FLASH", "gemini-1.5-flash"), ("GEMINI_1_5_FLASH_8B", "gemini-1.5-flash-8b"),
        ("GEMINI_1_5_PRO", "gemini-1.5-pro"), ("GEMINI_2_0_FLASH", "gemini-2.0-flash"),
        ("GEMINI_2_0_FLASH_LITE", "gemini-2.0-flash-lite"), ("GEMINI_2_5_PRO", "gemini-2.5-pro"),
        ("TEXT_EMBEDDING_GECKO_001", "textembedding-gecko@001"),
        ("TEXT_EMBEDDING_GECKO_003", "textembedding-gecko@003"),
        ("TEXT_EMBEDDING_004", "text-embedding-004"), ("TEXT_EMBEDDING_005", "text-embedding-005"),
    ]),
    ("DeepSeekModel", "Supported DeepSeek models.", [
        ("DEEPSEEK_CHAT", "deepseek-chat"), ("DEEPSEEK_REASONER", "deepseek-reasoner"),
    ]),
    ("GroqModel", "Supported Groq models.", [
        ("DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-r1-distill-qwen-32b"),
        ("DEEPSEEK_R1_DISTILL_LLAMA_70B", "deepseek-r1-distill-llama-70b"),
        ("LLAMA_3_2_1B_PREVIEW", "llama-3.2-1b-preview"),
    ]),
    ("TogetherAIModel", "Supported Together.AI models.", [
        ("DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"),
    ]),
    ("DeepInfraModel", "Supported DeepInfra models.", [
        ("QWEN_2_5_72B_INSTRUCT", "Qwen/Qwen2.5-72B-Instruct"),
        ("DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B"),
        ("DEEPSEEK_R1", "deepseek-ai/DeepSeek-R1"), ("DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"),
    ]),
    ("VoyageModel", "Supported Voyage models.", [
        ("VOYAGE_3_LARGE", "voyage-3-large"), ("VOYAGE_3", "voyage-3"), ("VOYAGE_3_LITE", "voyage-3-lite"),
        ("VOYAGE_CODE_3", "voyage-code-3"), ("VOYAGE_FINANCE_2", "voyage-finance-2"),
        ("VOYAGE_LAW_2", "voyage-law-2"), ("VOYAGE_CODE_2", "voyage-code-2"),
    ]),
    ("RoutableModel", "Supported routable model presets.", [
        ("DEFAULT", "__default__"), ("GPT", "gpt"), ("DEEPSEEK", "deepseek"),
    ]),
]
ENUMERATION_IDS = [name for name, _, _ in ENUMERATIONS]


def test_module_namespace_order_and_no_all(fresh):
    out = fresh("import vorn_plugin.supported_models as sm\nprint(list(vars(sm)))")
    assert out.strip() == repr(STANDARD_ATTRIBUTES + MODULE_NAMES)


def test_module_docstring():
    lines = sm.__doc__.strip().splitlines()
    assert lines[0] == "Defines the supported models for the pipeline."
    assert [line.strip() for line in lines[-2:]] == ["References:", "NONE"]


@pytest.mark.parametrize(
    "name, expected",
    [
        ("base64", base64),
        ("StrEnum", enum.StrEnum),
        ("Annotated", typing.Annotated),
        ("BaseModel", pydantic.BaseModel),
        ("BeforeValidator", pydantic.BeforeValidator),
        ("ConfigDict", pydantic.ConfigDict),
        ("HttpUrl", pydantic.HttpUrl),
        ("ValidationError", pydantic.ValidationError),
    ],
)
def test_imported_names(name, expected):
    assert getattr(sm, name) is expected


def test_star_import_binds_every_public_name():
    namespace = {}
    exec("from vorn_plugin.supported_models import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(MODULE_NAMES)


@pytest.mark.parametrize("name, summary, members", ENUMERATIONS, ids=ENUMERATION_IDS)
def test_enumeration(name, summary, members):
    cls = getattr(sm, name)
    assert cls.__bases__ == (enum.StrEnum,)
    assert type(cls) is type(enum.StrEnum)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == ("vorn_plugin.supported_models", name, name)
    assert cls.__doc__.splitlines()[0] == summary
    assert [(m.name, m.value) for m in cls] == members
    assert len(cls) == len(members) == len(cls.__members__)  # no aliases
    for member_name, value in members:
        member = cls[member_name]
        assert cls(value) is member
        assert isinstance(member, str) and type(member.value) is str
        assert member == value and hash(member) == hash(value)
        assert (str(member), format(member), f"{member}") == (value, value, value)


def test_routable_model_docstring_lists_the_presets():
    doc = RoutableModel.__doc__
    assert "These are presets that map a specific model name to a routable invoker." in doc
    assert "The actual invoker will be determined by the router." in doc
    presets = doc.split("Currently supports:", 1)[1]
    for model in ["gpt-4o", "gpt-4o-mini", "o3-mini", "DeepSeek-R1-Distill-Qwen-32B", "DeepSeek-V3"]:
        assert model in presets


def test_enumeration_class_namespaces_hold_only_their_members(fresh):
    out = fresh(
        """
        import enum
        seen = {}
        new = enum.EnumType.__new__
        def record(metacls, cls, bases, classdict, **kw):
            seen[cls] = list(classdict)
            return new(metacls, cls, bases, classdict, **kw)
        enum.EnumType.__new__ = record
        import vorn_plugin.supported_models as sm
        for name in %r:
            members = [m.name for m in getattr(sm, name)]
            print(name, seen[name] == ["_generate_next_value_", "__module__", "__doc__", "__qualname__", *members])
        """
        % ENUMERATION_IDS
    )
    assert out.splitlines() == [f"{name} True" for name in ENUMERATION_IDS]


@pytest.mark.parametrize(
    "lookup, error",
    [
        (lambda: Provider("TGI"), ValueError),
        (lambda: Provider("together_ai"), ValueError),
        (lambda: Provider["tgi"], KeyError),
        (lambda: MODEL_MAP[Provider.TGI], KeyError),
        (lambda: MODEL_MAP[Provider.VLLM], KeyError),
        (lambda: MODEL_MAP["nope"], KeyError),
        (lambda: DEFAULT_VERSION_MAP[None], KeyError),
    ],
)
def test_standard_lookup_failures(lookup, error):
    with pytest.raises(error):
        lookup()


def test_provider_lookup_by_value():
    assert len(Provider) == 13
    assert list(Provider)[0] is Provider.ANTHROPIC and list(Provider)[-1] is Provider.ROUTABLE
    assert Provider("together-ai") is Provider.TOGETHER_AI


@pytest.mark.parametrize(
    "a, b",
    [
        (OpenAIModel.GPT_4O, AzureOpenAIModel.GPT_4O),
        (OpenAIModel.GPT_4O_MINI, AzureOpenAIModel.GPT_4O_MINI),
        (OpenAIModel.TEXT_EMBEDDING_3_SMALL, AzureOpenAIModel.TEXT_EMBEDDING_3_SMALL),
        (TogetherAIModel.DEEPSEEK_V3, DeepInfraModel.DEEPSEEK_V3),
        (RoutableModel.DEEPSEEK, Provider.DEEPSEEK),
    ],
)
def test_members_sharing_a_value_are_equal_but_distinct(a, b):
    assert a == b and hash(a) == hash(b)
    assert a is not b and type(a) is not type(b)


def test_same_member_name_in_different_enumerations():
    assert GroqModel.DEEPSEEK_R1_DISTILL_QWEN_32B != DeepInfraModel.DEEPSEEK_R1_DISTILL_QWEN_32B
    assert RoutableModel.DEEPSEEK.value == "deepseek" and DeepSeekModel.DEEPSEEK_CHAT.value == "deepseek-chat"


def test_model_map():
    assert type(MODEL_MAP) is dict
    assert list(MODEL_MAP.items()) == [
        (Provider.OPENAI, OpenAIModel), (Provider.ANTHROPIC, AnthropicModel), (Provider.GOOGLE, GoogleModel),
        (Provider.DEEPSEEK, DeepSeekModel), (Provider.GROQ, GroqModel), (Provider.TOGETHER_AI, TogetherAIModel),
        (Provider.DEEPINFRA, DeepInfraModel), (Provider.ROUTABLE, RoutableModel), (Provider.VOYAGE, VoyageModel),
        (Provider.AZURE_OPENAI, AzureOpenAIModel),
    ]
    assert all(type(key) is Provider for key in MODEL_MAP)
    assert all(value is getattr(sm, value.__name__) for value in MODEL_MAP.values())
    assert MODEL_MAP["openai"] is OpenAIModel
    assert Provider.TGI not in MODEL_MAP and Provider.TEI not in MODEL_MAP and Provider.VLLM not in MODEL_MAP


def test_model_key_map():
    assert type(MODEL_KEY_MAP) is dict
    assert list(MODEL_KEY_MAP.items()) == [
        (Provider.ANTHROPIC, "ANTHROPIC_API_KEY"),
        (Provider.AZURE_OPENAI, "AZURE_OPENAI_API_KEY"),
        (Provider.DEEPSEEK, "DEEPSEEK_API_KEY"),
        (Provider.GOOGLE, "GOOGLE_VERTEX_CREDENTIAL_PATH"),
        (Provider.OPENAI, "OPENAI_API_KEY"),
        (Provider.TGI, "TGI_API_KEY"),
        (Provider.TEI, "TEI_API_KEY"),
        (Provider.VLLM, "VLLM_API_KEY"),
        (Provider.GROQ, "GROQ_API_KEY"),
        (Provider.TOGETHER_AI, "TOGETHER_API_KEY"),
        (Provider.DEEPINFRA, "DEEPINFRA_API_KEY"),
        (Provider.VOYAGE, "VOYAGE_API_KEY"),
        (Provider.ROUTABLE, ""),
    ]
    assert all(type(key) is Provider for key in MODEL_KEY_MAP)
    assert MODEL_KEY_MAP.get("routable") == "" and MODEL_KEY_MAP.get(None) is None


def test_default_version_map():
    assert type(DEFAULT_VERSION_MAP) is dict
    latest = {Provider.ANTHROPIC, Provider.GOOGLE}
    order = ["OPENAI", "ANTHROPIC", "GOOGLE", "TGI", "TEI", "VLLM", "DEEPSEEK", "GROQ", "TOGETHER_AI",
             "DEEPINFRA", "ROUTABLE", "VOYAGE", "AZURE_OPENAI"]
    assert list(DEFAULT_VERSION_MAP.items()) == [
        (Provider[name], "latest" if Provider[name] in latest else None) for name in order
    ]
    assert all(type(key) is Provider for key in DEFAULT_VERSION_MAP)


def test_unimodal_providers():
    assert type(UNIMODAL_PROVIDERS) is set
    assert UNIMODAL_PROVIDERS == {Provider.TGI, Provider.VLLM}
    assert "tgi" in UNIMODAL_PROVIDERS and Provider.TEI not in UNIMODAL_PROVIDERS


def test_unimodal_models():
    assert type(UNIMODAL_MODELS) is set
    assert len(UNIMODAL_MODELS) == 10
    (kept,) = [m for m in UNIMODAL_MODELS if m == "deepseek-ai/DeepSeek-V3"]
    assert kept is DeepInfraModel.DEEPSEEK_V3
    assert TogetherAIModel.DEEPSEEK_V3 in UNIMODAL_MODELS
    for member in [
        DeepInfraModel.DEEPSEEK_R1, DeepInfraModel.DEEPSEEK_R1_DISTILL_QWEN_32B, DeepInfraModel.QWEN_2_5_72B_INSTRUCT,
        RoutableModel.DEEPSEEK, DeepSeekModel.DEEPSEEK_CHAT, DeepSeekModel.DEEPSEEK_REASONER,
        GroqModel.DEEPSEEK_R1_DISTILL_QWEN_32B, GroqModel.DEEPSEEK_R1_DISTILL_LLAMA_70B,
        GroqModel.LLAMA_3_2_1B_PREVIEW,
    ]:
        assert any(m is member for m in UNIMODAL_MODELS)
    assert "deepseek-chat" in UNIMODAL_MODELS and Provider.DEEPSEEK in UNIMODAL_MODELS
    assert OpenAIModel.GPT_4O not in UNIMODAL_MODELS


def test_failed_import_leaves_no_module(fresh):
    out = fresh(
        """
        import sys
        sys.modules["pydantic"] = None
        try:
            import vorn_plugin.supported_models
        except ImportError as e:
            print(type(e).__name__, "vorn_plugin.supported_models" in sys.modules)
        """
    )
    assert out.split() == ["ModuleNotFoundError", "False"]


def test_reload_builds_new_objects(fresh):
    out = fresh(
        """
        import importlib
        import vorn_plugin.supported_models as sm
        old_provider, old_map, old_model = sm.Provider, sm.MODEL_MAP, sm.ModelName
        importlib.reload(sm)
        print(sm.Provider is not old_provider, sm.MODEL_MAP is not old_map, sm.ModelName is not old_model)
        print(sm.MODEL_MAP[sm.Provider.OPENAI] is sm.OpenAIModel, str(sm.ModelName.from_string("openai/gpt-4o-x")))
        """
    )
    assert out.splitlines() == ["True True True", "True openai/gpt-4o-x"]
