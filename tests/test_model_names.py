"""vorn_plugin.supported_models: validate_model_name and ModelName, the model name strings."""

import base64
import binascii
import enum
import inspect
import types
import typing

import pydantic
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vorn_plugin.supported_models as sm
from vorn_plugin.supported_models import MODEL_MAP, ModelName, OpenAIModel, Provider, validate_model_name


def b64(text: str) -> str:
    return base64.b64encode(text.encode()).decode()


OPENAI_VALUES = ", ".join(m.value for m in OpenAIModel)
ANTHROPIC_VALUES = "claude-3-7-sonnet, claude-3-5-sonnet, claude-3-5-haiku, claude-3-opus"
TGI_URL = "http://localhost:8080/v1"

# model string, provider, name, version, str(url), canonical form
PARSED = [
    ("openai/gpt-4o", Provider.OPENAI, "gpt-4o", None, None, "openai/gpt-4o"),
    ("openai/gpt-4o-mini", Provider.OPENAI, "gpt-4o-mini", None, None, "openai/gpt-4o-mini"),
    ("openai/gpt-4o-preview", Provider.OPENAI, "gpt-4o", "preview", None, "openai/gpt-4o-preview"),
    ("openai/gpt-4o---preview", Provider.OPENAI, "gpt-4o", "preview", None, "openai/gpt-4o-preview"),
    ("openai/gpt-4opreview", Provider.OPENAI, "gpt-4o", "preview", None, "openai/gpt-4o-preview"),
    ("openai/gpt-4o-", Provider.OPENAI, "gpt-4o", None, None, "openai/gpt-4o"),
    ("openai/gpt-4o-mini-2024-07", Provider.OPENAI, "gpt-4o-mini", "2024-07", None, "openai/gpt-4o-mini-2024-07"),
    ("openai/o1-preview", Provider.OPENAI, "o1-preview", None, None, "openai/o1-preview"),
    ("openai/o3-mini-high", Provider.OPENAI, "o3-mini", "high", None, "openai/o3-mini-high"),
    ("openai/gpt-4.1-nano", Provider.OPENAI, "gpt-4.1-nano", None, None, "openai/gpt-4.1-nano"),
    ("openai/gpt-4.1--mini", Provider.OPENAI, "gpt-4.1", "mini", None, "openai/gpt-4.1-mini"),
    ("azure-openai/gpt-4o-mini", Provider.AZURE_OPENAI, "gpt-4o-mini", None, None, "azure-openai/gpt-4o-mini"),
    ("anthropic/claude-3-opus", Provider.ANTHROPIC, "claude-3-opus", "latest", None,
     "anthropic/claude-3-opus-latest"),
    ("anthropic/claude-3-opus-20240229", Provider.ANTHROPIC, "claude-3-opus", "20240229", None,
     "anthropic/claude-3-opus-20240229"),
    ("google/gemini-1.5-flash-8b", Provider.GOOGLE, "gemini-1.5-flash-8b", "latest", None,
     "google/gemini-1.5-flash-8b-latest"),
    ("google/gemini-1.5-flash-latest", Provider.GOOGLE, "gemini-1.5-flash", "latest", None,
     "google/gemini-1.5-flash-latest"),
    ("google/gemini-2.0-flash-lite", Provider.GOOGLE, "gemini-2.0-flash-lite", "latest", None,
     "google/gemini-2.0-flash-lite-latest"),
    ("google/textembedding-gecko@003", Provider.GOOGLE, "textembedding-gecko@003", "latest", None,
     "google/textembedding-gecko@003-latest"),
    ("deepseek/deepseek-reasoner", Provider.DEEPSEEK, "deepseek-reasoner", None, None, "deepseek/deepseek-reasoner"),
    ("groq/llama-3.2-1b-preview", Provider.GROQ, "llama-3.2-1b-preview", None, None, "groq/llama-3.2-1b-preview"),
    ("together-ai/deepseek-ai/DeepSeek-V3", Provider.TOGETHER_AI, "deepseek-ai/DeepSeek-V3", None, None,
     "together-ai/deepseek-ai/DeepSeek-V3"),
    ("deepinfra/Qwen/Qwen2.5-72B-Instruct", Provider.DEEPINFRA, "Qwen/Qwen2.5-72B-Instruct", None, None,
     "deepinfra/Qwen/Qwen2.5-72B-Instruct"),
    ("deepinfra/deepseek-ai/DeepSeek-R1-Distill-Qwen-32B", Provider.DEEPINFRA,
     "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B", None, None, "deepinfra/deepseek-ai/DeepSeek-R1-Distill-Qwen-32B"),
    ("deepinfra/deepseek-ai/DeepSeek-R1-turbo", Provider.DEEPINFRA, "deepseek-ai/DeepSeek-R1", "turbo", None,
     "deepinfra/deepseek-ai/DeepSeek-R1-turbo"),
    ("voyage/voyage-3-lite", Provider.VOYAGE, "voyage-3-lite", None, None, "voyage/voyage-3-lite"),
    ("voyage/voyage-3-x", Provider.VOYAGE, "voyage-3", "x", None, "voyage/voyage-3-x"),
    ("routable/__default__", Provider.ROUTABLE, "__default__", None, None, "routable/__default__"),
    ("routable/deepseek", Provider.ROUTABLE, "deepseek", None, None, "routable/deepseek"),
    (f"tgi/{b64(TGI_URL)}", Provider.TGI, TGI_URL, None, TGI_URL, f"tgi/{b64(TGI_URL)}"),
    (f"tei/{b64(TGI_URL)}", Provider.TEI, TGI_URL, None, TGI_URL, f"tei/{b64(TGI_URL)}"),
    # characters outside the standard alphabet are skipped: URL-safe "-" and "_" included
    (f"tgi/_{b64(TGI_URL)[:4]}-{b64(TGI_URL)[4:]}!", Provider.TGI, TGI_URL, None, TGI_URL, f"tgi/{b64(TGI_URL)}"),
    # the URL family keeps the decoded text as the name and prints it, not the normalised url
    ("tgi/" + b64("http://host"), Provider.TGI, "http://host", None, "http://host/", "tgi/" + b64("http://host")),
    ("vllm/llama@" + b64("http://host:8000/v1"), Provider.VLLM, "llama", None, "http://host:8000/v1",
     "vllm/llama@" + b64("http://host:8000/v1")),
    ("vllm/meta/llama-3@" + b64("http://host"), Provider.VLLM, "meta/llama-3", None, "http://host/",
     "vllm/meta/llama-3@" + b64("http://host/")),
    ("vllm/m@" + b64("http://a") + "@", Provider.VLLM, "m", None, "http://a/", "vllm/m@" + b64("http://a/")),
]
PARSED_IDS = [case[0][:48] for case in PARSED]

# the one stated exception: name, "-" and version begin with a longer value
REPARSED_DIFFERENTLY = {"openai/gpt-4.1--mini": ("gpt-4.1-mini", None)}


@pytest.mark.parametrize("text, provider, name, version, url, canonical", PARSED, ids=PARSED_IDS)
def test_from_string(text, provider, name, version, url, canonical):
    model = ModelName.from_string(text)
    assert type(model) is ModelName
    assert model.provider is provider
    assert type(model.name) is str and model.name == name
    assert model.version == version
    assert (None if model.url is None else str(model.url)) == url
    assert str(model) == model.to_string() == f"{model}" == format(model) == canonical
    assert model.get_full_name() == canonical.split("/", 1)[1]


@pytest.mark.parametrize("text", [case[0] for case in PARSED], ids=PARSED_IDS)
def test_printing_then_parsing(text):
    model = ModelName.from_string(text)
    again = ModelName.from_string(str(model))
    if text in REPARSED_DIFFERENTLY:
        assert (again.name, again.version) == REPARSED_DIFFERENTLY[text]
        assert again != model
    else:
        assert again == model and hash(again) == hash(model)
        assert str(again) == str(model)


@pytest.mark.parametrize(
    "spellings",
    [
        ["anthropic/claude-3-opus", "anthropic/claude-3-opus-latest", "anthropic/claude-3-opuslatest",
         "anthropic/claude-3-opus---latest"],
        ["openai/gpt-4o", "openai/gpt-4o-", "openai/gpt-4o---"],
        ["tgi/" + b64(TGI_URL), "tgi/" + b64(TGI_URL).replace("v", "v_") + "-", "tgi/\n" + b64(TGI_URL) + " "],
        ["vllm/m@" + b64("http://a"), "vllm/m@" + b64("http://a/"), "vllm/m@" + b64("HTTP://A:80/")],
    ],
    ids=["default version", "trailing hyphens", "skipped base64 characters", "normalised URL"],
)
def test_spellings_share_one_canonical_form(spellings):
    models = [ModelName.from_string(text) for text in spellings]
    assert len({str(m) for m in models}) == 1
    assert all(m == models[0] for m in models)


# model string, message (a trailing "..." marks a prefix), cause type (None: no cause)
FAILURES = [
    ("openai", "Invalid format. Expected 'provider/model-name[-version]'", ValueError),
    ("", "Invalid format. Expected 'provider/model-name[-version]'", ValueError),
    ("OpenAI/gpt-4o", "Invalid provider 'OpenAI'", ValueError),
    ("/gpt-4o", "Invalid provider ''", ValueError),
    (" openai/gpt-4o", "Invalid provider ' openai'", ValueError),
    ("\udcff\x00/x", "Invalid provider '\udcff\x00'", ValueError),
    ("openai/", f'Could not match model name "" for provider "openai". Valid models are: {OPENAI_VALUES}', None),
    ("openai/GPT-4o", f'Could not match model name "GPT-4o" for provider "openai". Valid models are: {OPENAI_VALUES}',
     None),
    ("anthropic/claude", f'Could not match model name "claude" for provider "anthropic". '
     f"Valid models are: {ANTHROPIC_VALUES}", None),
    ("openai/\x00\ud800", f'Could not match model name "\x00\ud800" for provider "openai". '
     f"Valid models are: {OPENAI_VALUES}", None),
    ("tgi/" + b64("http://a").rstrip("="), "Invalid base64-encoded URL: Incorrect padding", binascii.Error),
    ("tgi/" + base64.urlsafe_b64encode(b"http://a/?~~~").decode(), "Invalid base64-encoded URL: ...",
     binascii.Error),
    ("tgi/é", "Invalid base64-encoded URL: string argument should contain only ASCII characters", ValueError),
    ("tei/" + base64.b64encode(b"http://\xff").decode(), "Invalid base64-encoded URL: 'utf-8' codec can't decode ...",
     UnicodeDecodeError),
    ("tgi/" + b64("not a url"), "Invalid base64-encoded URL: ...", pydantic.ValidationError),
    ("tgi/", "Invalid base64-encoded URL: ...", pydantic.ValidationError),
    ("vllm/llama", "Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url", None),
    ("vllm/", "Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url", None),
    ("vllm/@" + b64("http://a"), "Invalid base64-encoded URL: ...", pydantic.ValidationError),
    ("vllm/m@" + b64("http://a")[:-1], "Invalid base64-encoded URL: Incorrect padding", binascii.Error),
    ("vllm/m@" + base64.b64encode(b"\x80").decode(), "Invalid base64-encoded URL: 'utf-8' codec ...",
     UnicodeDecodeError),
    ("vllm/m@" + b64("not a url"), "Invalid base64-encoded URL: ...", pydantic.ValidationError),
]


@pytest.mark.parametrize("text, message, cause", FAILURES, ids=[repr(f[0][:40]) for f in FAILURES])
def test_from_string_failures(text, message, cause):
    with pytest.raises(ValueError) as info:
        ModelName.from_string(text)
    error = info.value
    assert type(error) is ValueError
    if message.endswith("..."):
        assert str(error).startswith(message[:-3])
    else:
        assert str(error) == message
    if cause is None:
        assert error.__cause__ is None and error.__context__ is None
    else:
        assert type(error.__cause__) is cause
        assert error.__context__ is error.__cause__ and error.__suppress_context__
        if message.startswith("Invalid base64-encoded URL: "):
            assert str(error) == "Invalid base64-encoded URL: " + str(error.__cause__)


def test_empty_vllm_model_name_reports_the_validation_error():
    with pytest.raises(ValueError) as info:
        ModelName.from_string("vllm/@" + b64("http://a"))
    assert "Model name cannot be empty for VLLM provider" in str(info.value)
    assert [e["loc"] for e in info.value.__cause__.errors()] == [("name",)]


@pytest.mark.parametrize(
    "text, cause_message",
    [
        ("openai", "not enough values to unpack (expected 2, got 1)"),
        ("OpenAI/x", "'OpenAI' is not a valid Provider"),
    ],
)
def test_cause_texts(text, cause_message):
    with pytest.raises(ValueError) as info:
        ModelName.from_string(text)
    assert str(info.value.__cause__) == cause_message


def test_errors_chain_as_raised_in_their_handlers_inside_a_host_handler():
    outer = KeyError("host")
    try:
        raise outer
    except KeyError:
        with pytest.raises(ValueError) as chained:
            ModelName.from_string("openai")
        with pytest.raises(ValueError) as plain:
            ModelName.from_string("vllm/x")
    assert chained.value.__context__ is chained.value.__cause__
    assert chained.value.__cause__.__context__ is outer
    assert plain.value.__cause__ is None and plain.value.__context__ is outer


@pytest.mark.parametrize("argument", [5, None, b"openai/gpt-4o", ["openai/gpt-4o"]],
                         ids=["int", "None", "bytes", "list"])
def test_non_string_raises_the_interpreters_own_error(argument):
    try:
        argument.split("/", 1)
    except Exception as e:
        expected = e
    with pytest.raises(type(expected)) as info:
        ModelName.from_string(argument)
    assert str(info.value) == str(expected)
    assert info.value.__cause__ is None


class SplitsInto(str):
    """A str whose split gives a fixed result."""

    def split(self, sep, maxsplit):
        return self.parts


@pytest.mark.parametrize(
    "parts, error, message, cause",
    [
        (iter(["openai", "gpt-4o", "x"]), ValueError, "Invalid format. Expected 'provider/model-name[-version]'",
         "too many values to unpack (expected 2)"),
        (("openai",), ValueError, "Invalid format. Expected 'provider/model-name[-version]'",
         "not enough values to unpack (expected 2, got 1)"),
        (7, TypeError, "cannot unpack non-iterable int object", None),
        (("openai", "gpt-4o-x"), None, "openai/gpt-4o-x", None),
    ],
)
def test_split_result_is_unpacked_as_the_interpreter_does(parts, error, message, cause):
    text = SplitsInto("ignored")
    text.parts = parts
    if error is None:
        assert str(ModelName.from_string(text)) == message
        return
    with pytest.raises(error) as info:
        ModelName.from_string(text)
    assert str(info.value) == message
    assert (None if info.value.__cause__ is None else str(info.value.__cause__)) == cause


@pytest.mark.parametrize("length", [10_000, 1_000_000])
def test_long_inputs(length):
    assert ModelName.from_string("openai/gpt-4o" + "-" * length + "v").version == "v"
    with pytest.raises(ValueError, match="^Could not match model name"):
        ModelName.from_string("openai/" + "x" * length)
    with pytest.raises(ValueError, match="^Invalid base64-encoded URL: "):
        ModelName.from_string("tgi/" + "A" * length + "!")
    assert ModelName.from_string("vllm/" + "m" * length + "@" + b64("http://a")).name == "m" * length
    with pytest.raises(ValueError, match="^Invalid base64-encoded URL: ") as info:
        ModelName.from_string("tei/" + b64("http://host/" + "p" * length * 3))
    assert info.value.__cause__.errors()[0]["type"] == "url_too_long"


# ---------------------------------------------------------------------------
# Direct construction


def test_omitted_and_explicit_none_version():
    omitted = ModelName(provider=Provider.ANTHROPIC, name="claude-3-opus")
    explicit = ModelName(provider=Provider.ANTHROPIC, name="claude-3-opus", version=None)
    assert omitted.version is None and str(omitted) == "anthropic/claude-3-opus"
    assert explicit.version == "latest" and str(explicit) == "anthropic/claude-3-opus-latest"
    assert ModelName.from_string(str(omitted)) == explicit
    assert ModelName(provider=Provider.OPENAI, name="gpt-4o", version=None).version is None


@pytest.mark.parametrize(
    "fields, canonical",
    [
        ({"provider": "openai", "name": "gpt-4o", "url": "http://ignored"}, "openai/gpt-4o"),
        ({"provider": Provider.OPENAI, "name": "gpt-4o", "version": ""}, "openai/gpt-4o"),
        ({"provider": Provider.OPENAI, "name": "gpt-4o", "version": "v2"}, "openai/gpt-4o-v2"),
        ({"provider": Provider.TGI, "name": "http://x", "version": "v2"}, "tgi/" + b64("http://x")),
        ({"provider": "tei", "name": "http://x", "url": "http://other"}, "tei/" + b64("http://x")),
        ({"provider": Provider.VLLM, "name": "m", "version": "v2", "url": "http://x"}, "vllm/m@" + b64("http://x/")),
        ({"provider": Provider.VLLM, "name": "m", "url": "http://x", "unknown": 1}, "vllm/m@" + b64("http://x/")),
    ],
)
def test_direct_construction_prints(fields, canonical):
    model = ModelName(**fields)
    assert str(model) == canonical
    assert type(model.provider) is Provider


def test_vllm_instance_without_url():
    model = ModelName(provider=Provider.VLLM, name="llama")
    assert model.url is None
    for render in (str, ModelName.to_string, ModelName.get_full_name):
        with pytest.raises(ValueError) as info:
            render(model)
        assert str(info.value) == "URL is required for VLLM models"
        assert info.value.__cause__ is None and info.value.__context__ is None


@pytest.mark.parametrize(
    "fields, location, text",
    [
        ({"provider": Provider.OPENAI, "name": "gpt-5"}, ("name",),
         f'Invalid model name "gpt-5" for provider "openai". Valid models are: {OPENAI_VALUES}'),
        ({"provider": "anthropic", "name": "gpt-4o"}, ("name",),
         f'Invalid model name "gpt-4o" for provider "anthropic". Valid models are: {ANTHROPIC_VALUES}'),
        ({"provider": Provider.TEI, "name": "not a url"}, ("name",), "Invalid URL for TGI provider: "),
        ({"provider": Provider.VLLM, "name": ""}, ("name",), "Model name cannot be empty for VLLM provider"),
        ({"provider": Provider.OPENAI, "name": "gpt-4o", "url": "nope"}, ("url",), "Input should be a valid URL"),
        ({"provider": Provider.OPENAI, "name": "gpt-4o", "version": 3}, ("version",), "valid string"),
    ],
)
def test_invalid_fields_raise_validation_error(fields, location, text):
    with pytest.raises(pydantic.ValidationError) as info:
        ModelName(**fields)
    assert [e["loc"] for e in info.value.errors()] == [location]
    assert text in str(info.value)


@pytest.mark.parametrize(
    "fields, kind",
    [
        ({"name": "gpt-4o"}, "missing"),
        ({"name": "gpt-4o", "version": None}, "missing"),
        ({"provider": "nope", "name": "gpt-4o"}, "enum"),
        ({"provider": None, "name": "gpt-4o", "version": None}, "enum"),
        ({"provider": "OPENAI", "name": "http://x"}, "enum"),
    ],
)
def test_missing_or_invalid_provider_is_reported_as_that_field(fields, kind):
    with pytest.raises(pydantic.ValidationError) as info:
        ModelName(**fields)
    assert [(e["loc"], e["type"]) for e in info.value.errors()] == [(("provider",), kind)]


def test_frozen_equal_and_hashable():
    model = ModelName.from_string("openai/gpt-4o-x")
    with pytest.raises(pydantic.ValidationError) as info:
        model.version = "y"
    assert info.value.errors()[0]["type"] == "frozen_instance"
    same = ModelName(provider="openai", name="gpt-4o", version="x")
    assert same == model and hash(same) == hash(model)
    assert {model: 1}[same] == 1
    assert model != ModelName.from_string("openai/gpt-4o")


def test_from_string_on_a_subclass_builds_the_subclass():
    class Custom(ModelName):
        pass

    for text in ["openai/gpt-4o", "tgi/" + b64("http://a"), "vllm/m@" + b64("http://a")]:
        assert type(Custom.from_string(text)) is Custom


# ---------------------------------------------------------------------------
# validate_model_name


@pytest.mark.parametrize(
    "name, provider",
    [
        ("gpt-4o", Provider.OPENAI),
        ("gpt-4o", "openai"),
        ("deepseek-ai/DeepSeek-V3", Provider.TOGETHER_AI),
        (OpenAIModel.GPT_4O, Provider.AZURE_OPENAI),
        ("http://a", Provider.TGI),
        ("http://a", "tei"),
        ("anything", Provider.VLLM),
        ("anything", "vllm"),
    ],
)
def test_validate_model_name_returns_its_argument(name, provider):
    assert validate_model_name(name, provider) is name


@pytest.mark.parametrize(
    "name, provider, message, cause",
    [
        ("", Provider.VLLM, "Model name cannot be empty for VLLM provider", None),
        (None, "vllm", "Model name cannot be empty for VLLM provider", None),
        ("gpt-5", "openai", f'Invalid model name "gpt-5" for provider "openai". Valid models are: {OPENAI_VALUES}',
         None),
        (5, Provider.OPENAI, f'Invalid model name "5" for provider "openai". Valid models are: {OPENAI_VALUES}',
         None),
        ("GPT-4O", Provider.AZURE_OPENAI, 'Invalid model name "GPT-4O" for provider "azure-openai". '
         "Valid models are: gpt-4o, gpt-4o-mini, text-embedding-3-small", None),
        ("not a url", Provider.TGI, "Invalid URL for TGI provider: ", pydantic.ValidationError),
        ("not a url", "tei", "Invalid URL for TGI provider: ", pydantic.ValidationError),
    ],
)
def test_validate_model_name_failures(name, provider, message, cause):
    with pytest.raises(ValueError) as info:
        validate_model_name(name, provider)
    error = info.value
    assert type(error) is ValueError
    if cause is None:
        assert str(error) == message
        assert error.__cause__ is None and error.__context__ is None
    else:
        assert type(error.__cause__) is cause and error.__context__ is error.__cause__
        assert str(error) == message + str(error.__cause__)


def test_validate_model_name_lets_other_url_errors_through(monkeypatch):
    def broken(text):
        raise TypeError("broken check")

    monkeypatch.setattr(sm, "HttpUrl", broken)
    with pytest.raises(TypeError, match="^broken check$"):
        validate_model_name("http://a", Provider.TGI)


@pytest.mark.parametrize("provider", [None, "nope", 5])
def test_validate_model_name_with_a_non_provider(provider):
    with pytest.raises(KeyError):
        validate_model_name("gpt-4o", provider)


# ---------------------------------------------------------------------------
# The objects themselves


def validators():
    hints = ModelName.__annotations__
    return [hints[field].__metadata__[0].func for field in ("name", "version")]


def test_class_shape():
    assert ModelName.__bases__ == (pydantic.BaseModel,)
    assert ModelName.__module__ == "vorn_plugin.supported_models" and ModelName.__qualname__ == "ModelName"
    assert ModelName.__doc__.splitlines()[0] == "A model name in a standardized format."
    assert ModelName.model_config == {"frozen": True}
    assert list(ModelName.model_fields) == ["provider", "name", "version", "url"]
    assert [f.is_required() for f in ModelName.model_fields.values()] == [True, True, False, False]
    hints = ModelName.__annotations__
    assert list(hints) == ["provider", "name", "version", "url"]
    assert hints["provider"] is Provider
    assert typing.get_origin(hints["name"]) is typing.Annotated and hints["name"].__origin__ is str
    assert hints["version"].__origin__ == (str | None)
    assert all(type(v) is pydantic.BeforeValidator for f in ("name", "version") for v in hints[f].__metadata__)
    assert hints["url"] == (pydantic.HttpUrl | None)
    assert isinstance(vars(ModelName)["from_string"], classmethod)


def test_validator_functions():
    for fn in validators():
        assert type(fn) is types.FunctionType
        assert (fn.__name__, fn.__qualname__, fn.__doc__) == ("<lambda>", "ModelName.<lambda>", None)
        assert list(inspect.signature(fn).parameters) == ["v", "info"]
        assert fn.__module__ == "vorn_plugin.supported_models"


def test_class_namespace_order(fresh):
    out = fresh(
        """
        import pydantic._internal._model_construction as mc
        new = mc.ModelMetaclass.__new__
        def record(mcs, name, bases, ns, **kw):
            if name == "ModelName":
                print(list(ns))
                print(list(ns["__annotations__"]), ns["version"], ns["url"])
            return new(mcs, name, bases, ns, **kw)
        mc.ModelMetaclass.__new__ = record
        import vorn_plugin.supported_models
        """
    )
    assert out.splitlines() == [
        "['__module__', '__doc__', '__qualname__', '__annotations__', 'model_config', 'version', 'url', "
        "'from_string', '__str__', 'to_string', 'get_full_name']",
        "['provider', 'name', 'version', 'url'] None None",
    ]


@pytest.mark.parametrize(
    "fn, params, annotations, summary",
    [
        (validate_model_name, ["model_name", "provider"], {"model_name": str, "provider": Provider, "return": str},
         "A Pydantic validator that validates the model name is valid for the given provider."),
        (ModelName.from_string.__func__, ["cls", "provider_model_string"],
         {"provider_model_string": str, "return": "ModelName"}, "Parse a provider/model string into a ModelName."),
        (ModelName.__str__, ["self"], {"return": str}, "Return the standard provider/model[-version] format as a string."),
        (ModelName.to_string, ["self"], {"return": str}, "Return the standard format as a string."),
        (ModelName.get_full_name, ["self"], {"return": str}, "Return the complete model identifier."),
    ],
    ids=["validate_model_name", "from_string", "__str__", "to_string", "get_full_name"],
)
def test_operations(fn, params, annotations, summary):
    assert type(fn) is types.FunctionType
    assert list(inspect.signature(fn).parameters) == params
    assert all(p.default is inspect.Parameter.empty for p in inspect.signature(fn).parameters.values())
    assert fn.__annotations__ == annotations
    assert fn.__doc__.splitlines()[0] == summary


def test_sort_key_is_a_new_lambda_on_every_call(monkeypatch):
    keys = []

    def recording_sorted(iterable, *, key, reverse):
        keys.append(key)
        return sorted(iterable, key=key, reverse=reverse)

    monkeypatch.setattr(sm, "sorted", recording_sorted, raising=False)
    ModelName.from_string("openai/gpt-4o")
    ModelName.from_string("openai/gpt-4o")
    first, second = keys
    assert first is not second and first.__code__ is second.__code__
    assert first.__code__.co_flags == (lambda x: len(x.value)).__code__.co_flags  # nested, so CO_NESTED
    for key in keys:
        assert type(key) is types.FunctionType
        assert (key.__name__, key.__qualname__) == ("<lambda>", "ModelName.from_string.<locals>.<lambda>")
        assert list(inspect.signature(key).parameters) == ["x"]
        assert key(OpenAIModel.GPT_4O_MINI) == len("gpt-4o-mini")


# ---------------------------------------------------------------------------
# Names are looked up when the operations run


class ShortModel(enum.StrEnum):
    TINY = "tiny"
    TINY_PLUS = "tiny-plus"


def rebound_model_map():
    return {**MODEL_MAP, Provider.OPENAI: ShortModel}


@pytest.mark.parametrize(
    "name, replacement, action, expected",
    [
        ("MODEL_MAP", rebound_model_map, lambda: str(ModelName.from_string("openai/tiny-plus-1")),
         "openai/tiny-plus-1"),
        ("MODEL_MAP", rebound_model_map, lambda: validate_model_name("tiny", "openai"), "tiny"),
        ("DEFAULT_VERSION_MAP", lambda: {**sm.DEFAULT_VERSION_MAP, Provider.OPENAI: "v9"},
         lambda: ModelName.from_string("openai/gpt-4o").version, "v9"),
        ("DEFAULT_VERSION_MAP", lambda: {**sm.DEFAULT_VERSION_MAP, Provider.OPENAI: "v9"},
         lambda: ModelName(provider="openai", name="gpt-4o", version=None).version, "v9"),
        ("validate_model_name", lambda: lambda name, provider: "gpt-4o",
         lambda: ModelName(provider="openai", name="anything").name, "gpt-4o"),
        ("len", lambda: lambda value: 0, lambda: ModelName.from_string("openai/gpt-4o-mini").version, "gpt-4o-mini"),
        ("str", lambda: lambda value: "http://changed/",
         lambda: ModelName.from_string("vllm/m@" + b64("http://a")).get_full_name(), "m@" + b64("http://changed/")),
    ],
    ids=["MODEL_MAP parse", "MODEL_MAP validate", "DEFAULT_VERSION_MAP parse", "DEFAULT_VERSION_MAP construct",
         "validate_model_name", "len", "str"],
)
def test_rebinding_a_module_name_changes_later_calls(monkeypatch, name, replacement, action, expected):
    monkeypatch.setattr(sm, name, replacement(), raising=False)
    assert action() == expected


def test_missing_module_name_raises_name_error(fresh):
    out = fresh(
        """
        import vorn_plugin.supported_models as sm
        del sm.MODEL_MAP
        try:
            sm.ModelName.from_string("openai/gpt-4o")
        except NameError as e:
            print(e, e.name)
        """
    )
    assert out.strip() == "name 'MODEL_MAP' is not defined MODEL_MAP"


# ---------------------------------------------------------------------------
# Arbitrary text

PROVIDER_WORDS = [p.value for p in Provider] + ["", "x", "OpenAI"]
MODEL_VALUES = sorted({m.value for enumeration in MODEL_MAP.values() for m in enumeration})
URLS = ["http://a", "https://host:8443/p?q=1#f", "ftp://x", "not a url", "", "http://é.com/é"]
BASE64 = st.one_of(
    st.sampled_from(URLS).map(b64),
    st.binary(max_size=16).map(lambda b: base64.b64encode(b).decode()),
    st.text(alphabet="ABCab09+/=-_@!é", max_size=16),
)
MODEL_STRINGS = st.one_of(
    st.text(max_size=40),
    st.builds(lambda p, v, tail: f"{p}/{v}{tail}", st.sampled_from(PROVIDER_WORDS),
              st.sampled_from(MODEL_VALUES + [""]), st.text(alphabet="-a1.@/", max_size=6)),
    st.builds(lambda p, t: f"{p}/{t}", st.sampled_from(["tgi", "tei"]), BASE64),
    st.builds(lambda n, t: f"vllm/{n}@{t}", st.text(max_size=6), BASE64),
)


def reparses_differently(model):
    if model.provider not in MODEL_MAP or not model.version:
        return False
    joined = f"{model.name}-{model.version}"
    return any(len(m.value) > len(model.name) and joined.startswith(m.value) for m in MODEL_MAP[model.provider])


@settings(max_examples=300, deadline=None)
@given(MODEL_STRINGS)
def test_arbitrary_text_parses_and_prints_or_fails_with_value_error(text):
    try:
        model = ModelName.from_string(text)
    except ValueError as error:
        assert type(error) is ValueError
        return
    again = ModelName.from_string(str(model))
    if not reparses_differently(model):
        assert again == model


@settings(max_examples=100, deadline=None)
@given(st.one_of(st.integers(), st.binary(max_size=20), st.none(), st.lists(st.text(max_size=3), max_size=3)))
def test_arbitrary_non_strings_raise_the_interpreters_own_error(argument):
    try:
        argument.split("/", 1)
    except Exception as e:
        expected = e
    with pytest.raises(type(expected)) as info:
        ModelName.from_string(argument)
    assert str(info.value) == str(expected)
