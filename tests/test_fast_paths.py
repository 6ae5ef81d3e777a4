"""Fast paths of the native bodies against the generic protocol they stand in for.

The bodies answer some operations directly when only the standard machinery
is involved (the enum module's iteration, `.value` and lookup by value, the
builtin `sorted` and `len`, calls between the package's own functions). Every
test here compares the two: the default run against the generic one, which a
profile function forces (fast paths step aside under a tracer), or against
the literal algorithm in Python when something non-standard is in place.
"""

import base64
import contextlib
import enum
import sys
import traceback
from pathlib import Path

import pytest

import vorn_plugin.supported_models as sm
from vorn_plugin.config.app_config import AppConfig
from vorn_plugin.pipeline.pipeline_handler import PipelineHandler
from vorn_plugin.supported_models import MODEL_MAP, ModelName, OpenAIModel, Provider, validate_model_name


def b64(text):
    return base64.b64encode(text.encode()).decode()


@contextlib.contextmanager
def generic():
    """The generic protocol everywhere: a profile function is set on this thread."""
    previous = sys.getprofile()
    sys.setprofile(lambda frame, event, arg: None)
    try:
        yield
    finally:
        sys.setprofile(previous)


def outcome(action):
    """What `action()` gives: its result, or its exception with message, cause and context."""
    try:
        result = action()
    except Exception as e:  # noqa: BLE001 - the outcome is compared, not handled
        cause, context = e.__cause__, e.__context__
        return (
            "raised", type(e), str(e),
            type(cause), str(cause) if cause else None,
            type(context), str(context) if context else None, e.__suppress_context__,
        )  # fmt: skip
    return ("returned", type(result), result if not isinstance(result, ModelName) else repr(result))


def both_ways(action):
    default = outcome(action)
    with generic():
        forced = outcome(action)
    return default, forced


MODEL_STRINGS = [
    "openai/gpt-4o",
    "openai/gpt-4o-mini-2024-07-18",
    "openai/gpt-4o---preview",
    "openai/gpt-4opreview",
    "openai/gpt-4o-",
    "openai/gpt-4.1--mini",
    "openai/",
    "openai/unknown-model",
    "anthropic/claude-3-opus",
    "google/gemini-1.5-flash-8b",
    "google/textembedding-gecko@003",
    "deepinfra/deepseek-ai/DeepSeek-R1-Distill-Qwen-32B-x",
    "together-ai/deepseek-ai/DeepSeek-V3",
    "routable/__default__",
    "tgi/" + b64("http://localhost:8080/v1"),
    "tei/" + b64("not a url"),
    "tgi/abc",
    "vllm/llama@" + b64("http://vllm:8000"),
    "vllm/llama",
    "vllm/@" + b64("http://vllm:8000"),
    "OpenAI/gpt-4o",
    "/gpt-4o",
    "no-slash",
]


@pytest.mark.parametrize("text", MODEL_STRINGS)
def test_parse_and_print_agree_with_the_generic_protocol(text):
    def parse_and_print():
        model = ModelName.from_string(text)
        return repr(model), str(model), model.to_string(), model.get_full_name()

    default, forced = both_ways(parse_and_print)
    assert default == forced


@pytest.mark.parametrize(
    "model_name, provider",
    [
        ("gpt-4o", Provider.OPENAI), ("gpt-4o", "openai"), ("gpt-5", Provider.OPENAI), ("", Provider.ANTHROPIC),
        ("anything", Provider.VLLM), ("", "vllm"), (None, Provider.VLLM), ("http://x", Provider.TGI),
        ("no url", "tei"), ("gpt-4o", "nosuch"), ("gpt-4o", None), (["gpt-4o"], Provider.OPENAI),
    ],
)  # fmt: skip
def test_validation_agrees_with_the_generic_protocol(model_name, provider):
    default, forced = both_ways(lambda: validate_model_name(model_name, provider))
    assert default == forced


@pytest.mark.parametrize(
    "fields",
    [
        dict(provider=Provider.OPENAI, name="gpt-4o"),
        dict(provider=Provider.ANTHROPIC, name="claude-3-opus", version=None),
        dict(provider=Provider.GOOGLE, name="gemini-2.5-pro", version=""),
        dict(provider=Provider.TEI, name="http://embed:80/"),
        dict(provider=Provider.VLLM, name="m", url="http://vllm:1"),
        dict(provider=Provider.VLLM, name="m"),
        dict(provider=Provider.OPENAI, name="gpt-4o", url="http://ignored"),
    ],
)
def test_construction_and_printing_agree_with_the_generic_protocol(fields):
    def construct_and_print():
        model = ModelName(**fields)
        return repr(model), str(model)

    default, forced = both_ways(construct_and_print)
    assert default == forced


# ---------------------------------------------------------------------------
# The literal calls are made whenever a name or an object is not the standard one


def test_a_rebound_sorted_gets_the_class_and_a_new_key_lambda(monkeypatch):
    calls = []

    def recording_sorted(iterable, **kwargs):
        calls.append((iterable, kwargs))
        return sorted(iterable, **kwargs)

    expected = [outcome(lambda t=t: ModelName.from_string(t)) for t in MODEL_STRINGS]
    monkeypatch.setattr(sm, "sorted", recording_sorted, raising=False)
    assert [outcome(lambda t=t: ModelName.from_string(t)) for t in MODEL_STRINGS] == expected
    iterable, kwargs = calls[0]
    assert iterable is OpenAIModel and set(kwargs) == {"key", "reverse"} and kwargs["reverse"] is True
    key = kwargs["key"]
    assert (key.__name__, key.__qualname__) == ("<lambda>", "ModelName.from_string.<locals>.<lambda>")
    assert key is not calls[1][1]["key"]


def test_a_rebound_len_is_what_the_key_and_the_slice_call(monkeypatch):
    seen = []

    def recording_len(value):
        seen.append(value)
        return len(value)

    expected = ModelName.from_string("openai/gpt-4o-mini-x")
    monkeypatch.setattr(sm, "len", recording_len, raising=False)
    assert ModelName.from_string("openai/gpt-4o-mini-x") == expected
    values = [m.value for m in OpenAIModel]
    assert seen == [*values, "gpt-4o-mini"]


class Prefixed(enum.StrEnum):
    """Members whose `value` is not their `_value_`."""

    SHORT = "tiny"
    LONG = "tiny-plus"

    @enum.property
    def value(self):
        return "x-" + self._value_


class Reversing(enum.EnumType):
    def __iter__(cls):
        return reversed(list(super().__iter__()))


class Backwards(enum.StrEnum, metaclass=Reversing):
    A = "ab"
    B = "abc"


class Plain:
    def __init__(self, value):
        self.value = value


def literal_parse(enumeration, provider, model_str):
    """The cloud algorithm as written, in Python."""
    for model in sorted(enumeration, key=lambda x: len(x.value), reverse=True):
        if model_str.startswith(model.value):
            rest = model_str[len(model.value) :].lstrip("-")
            return model.value, rest or sm.DEFAULT_VERSION_MAP[provider]
    valid = ", ".join([m.value for m in enumeration])
    raise ValueError(f'Could not match model name "{model_str}" for provider "{provider}". Valid models are: {valid}')


@pytest.mark.parametrize(
    "enumeration, model_str",
    [
        (Prefixed, "x-tiny-plus-1"), (Prefixed, "tiny-plus"), (Backwards, "abc-1"), (Backwards, "abd"),
        ([Plain("ab"), Plain("abc"), Plain("abc")], "abcd"), ([Plain("a")], "b"),
    ],
)  # fmt: skip
def test_non_standard_enumerations_follow_the_literal_algorithm(monkeypatch, enumeration, model_str):
    monkeypatch.setitem(MODEL_MAP, Provider.OPENAI, enumeration)
    monkeypatch.setattr(sm, "validate_model_name", lambda name, provider: name)

    def ours():
        model = ModelName.from_string("openai/" + model_str)
        return model.name, model.version

    assert outcome(ours) == outcome(lambda: literal_parse(enumeration, Provider.OPENAI, model_str))
    default, forced = both_ways(ours)
    assert default == forced


def test_non_standard_enumerations_are_validated_literally(monkeypatch):
    monkeypatch.setitem(MODEL_MAP, Provider.OPENAI, Prefixed)
    assert validate_model_name("x-tiny", Provider.OPENAI) == "x-tiny"
    with pytest.raises(ValueError, match='Valid models are: x-tiny, x-tiny-plus$'):
        validate_model_name("tiny", Provider.OPENAI)


def delegating(original, calls):
    def wrapper(*args, **kwargs):
        calls.append(args[0])
        return original(*args, **kwargs)

    return wrapper


@pytest.mark.parametrize(
    "owner, name",
    [
        (enum.EnumType, "__iter__"), (enum.EnumType, "__len__"), (enum.EnumType, "__call__"),
        (Provider, "__new__"), (enum.property, "__get__"), (enum.Enum.__dict__["value"], "fget"),
    ],
)  # fmt: skip
def test_patched_enum_machinery_is_the_one_called(monkeypatch, owner, name):
    def actions():
        return [
            outcome(lambda: str(ModelName.from_string("openai/gpt-4o-mini-1"))),
            outcome(lambda: ModelName.from_string("OpenAI/gpt-4o")),
            outcome(lambda: validate_model_name("gpt-5", Provider.OPENAI)),
        ]

    expected = actions()
    calls = []
    original = owner.__dict__[name] if isinstance(owner, type) else getattr(owner, name)
    if isinstance(original, staticmethod):
        original = original.__func__
    monkeypatch.setattr(owner, name, delegating(original, calls))
    assert actions() == expected
    assert calls


def test_a_replaced_code_object_is_not_mistaken_for_the_standard_one(monkeypatch):
    fget = enum.Enum.__dict__["value"].fget
    monkeypatch.setattr(fget, "__code__", (lambda self: self._name_).__code__)
    assert Provider.OPENAI.value == "OPENAI"
    assert ModelName.from_string("routable/GPT").name == "GPT"


BASE64_ACTIONS = [
    lambda: str(ModelName.from_string("tgi/" + b64("http://tgi:1/"))),
    lambda: str(ModelName.from_string("vllm/m@" + b64("http://vllm:1"))),
    lambda: ModelName.from_string("tgi/abc"),
    lambda: ModelName.from_string("tei/caf\u00e9"),
]


@pytest.mark.parametrize(
    "owner, name",
    [
        (base64, "b64encode"), (base64, "b64decode"), (base64, "_bytes_from_decode_data"),
        (base64.binascii, "b2a_base64"), (base64.binascii, "a2b_base64"),
    ],
)  # fmt: skip
def test_patched_base64_machinery_is_the_one_called(monkeypatch, owner, name):
    expected = [outcome(action) for action in BASE64_ACTIONS]
    calls = []
    monkeypatch.setattr(owner, name, delegating(getattr(owner, name), calls))
    assert [outcome(action) for action in BASE64_ACTIONS] == expected
    assert calls


@pytest.mark.parametrize(
    "rebound, value",
    [("base64", "not a module"), ("isinstance", lambda *args: False), ("str", bytes), ("binascii", None)],
)
def test_names_the_base64_functions_read_are_looked_up(monkeypatch, rebound, value):
    namespace = vars(sm) if rebound == "base64" else vars(base64)
    with generic():
        monkeypatch.setitem(namespace, rebound, value)
        expected = [outcome(action) for action in BASE64_ACTIONS]
        monkeypatch.undo()
    monkeypatch.setitem(namespace, rebound, value)
    assert [outcome(action) for action in BASE64_ACTIONS] == expected


@pytest.mark.parametrize(
    "text, frames",
    [
        ("tgi/abc", ["from_string", "b64decode"]),
        ("tei/caf\u00e9", ["from_string", "b64decode", "_bytes_from_decode_data"]),
        ("OpenAI/gpt-4o", ["from_string", "__call__", "__new__"]),
    ],
)
def test_a_cause_carries_the_frames_it_was_raised_through(text, frames):
    with pytest.raises(ValueError) as raised:
        ModelName.from_string(text)
    assert frame_names(raised.value.__cause__) == frames


@pytest.mark.parametrize("name", ["sorted", "len"])
def test_a_missing_builtin_raises_name_error_as_written(name):
    import builtins

    original = getattr(builtins, name)
    delattr(builtins, name)  # for as short a time as can be: the test machinery reads them too
    try:
        ModelName.from_string("openai/gpt-4o")
    except NameError as e:
        raised = e
    finally:
        setattr(builtins, name, original)
    assert str(raised) == f"name '{name}' is not defined" and raised.name == name


def test_functions_keep_the_builtins_they_were_made_with(monkeypatch):
    # As a def statement's function does: rebinding the module's __builtins__
    # later changes nothing for it, but a function made afterwards (the sort
    # key that from_string makes on each call) takes the new ones.
    monkeypatch.setitem(vars(sm), "__builtins__", {})
    assert str(ModelName(provider="openai", name="gpt-4o")) == "openai/gpt-4o"
    with pytest.raises(NameError, match="name 'len' is not defined"):
        ModelName.from_string("openai/gpt-4o")


# ---------------------------------------------------------------------------
# Set and list membership keep the hash and == calls of their display


class Probe:
    """Hashes as `hash_as` and equals `equal_to`, logging every call."""

    def __init__(self, log, hash_as, equal_to):
        self.log, self.hash_as, self.equal_to = log, hash_as, equal_to

    def __hash__(self):
        self.log.append("hash")
        return hash(self.hash_as)

    def __eq__(self, other):
        self.log.append(("eq", str(other)))
        return self.equal_to == other

    def __format__(self, spec):
        return f"probe:{self.hash_as}"

    def __repr__(self):
        return f"Probe({self.hash_as!r})"


class UnhashableSet(set):
    def __eq__(self, other):
        LOG.append(("set eq", str(other)))
        return NotImplemented

    __hash__ = None


LOG = []


def literal_validate(model_name, provider):
    """validate_model_name as written, in Python."""
    if provider in {Provider.TGI, Provider.TEI}:
        try:
            sm.HttpUrl(model_name)
        except sm.ValidationError as e:
            raise ValueError(f"Invalid URL for TGI provider: {e}") from e
    elif provider == Provider.VLLM:
        if not model_name:
            raise ValueError("Model name cannot be empty for VLLM provider")
    else:
        valid = [m.value for m in MODEL_MAP[provider]]
        if model_name not in valid:
            raise ValueError(
                f'Invalid model name "{model_name}" for provider "{provider}". Valid models are: {", ".join(valid)}'
            )
    return model_name


MEMBERSHIP_CASES = [
    ("tgi", "tgi", "http://x"), ("tei", None, "gpt-4o"), ("tgi", "tei", "http://x"), ("vllm", "vllm", ""),
    ("vllm", "vllm", "m"), ("openai", "openai", "gpt-4o"), ("openai", "openai", "nope"), ("x", None, "gpt-4o"),
]  # fmt: skip


def membership(hash_as, equal_to, model_name):
    """The outcome and the calls on the provider, of validate_model_name and of the literal code."""
    ours_log, literal_log = [], []
    ours = outcome(lambda: validate_model_name(model_name, Probe(ours_log, hash_as, equal_to)))
    literal = outcome(lambda: literal_validate(model_name, Probe(literal_log, hash_as, equal_to)))
    return (ours, ours_log), (literal, literal_log)


@pytest.mark.parametrize("hash_as, equal_to, model_name", MEMBERSHIP_CASES)
def test_provider_membership_makes_the_calls_of_a_new_set(hash_as, equal_to, model_name):
    ours, literal = membership(hash_as, equal_to, model_name)
    assert ours == literal


@pytest.mark.parametrize("seed", ["2", "4"])
def test_membership_calls_agree_whatever_the_probe_sequence(fresh, monkeypatch, seed):
    # Under these seeds a set's probe sequence visits the element of equal
    # hash twice, so the literal code compares with it twice.
    monkeypatch.setenv("PYTHONHASHSEED", seed)
    out = fresh(
        """
        from test_fast_paths import MEMBERSHIP_CASES, membership
        for case in MEMBERSHIP_CASES:
            (ours, ours_log), literal = membership(*case)
            print((ours, ours_log) == literal, sum(1 for entry in ours_log if entry[0] == "eq"))
        """,
        extra_path=[Path(__file__).resolve().parent],
    )
    lines = out.split("\n")[: len(MEMBERSHIP_CASES)]
    assert all(line.startswith("True") for line in lines)
    assert "True 3" in lines  # one element compared twice, then VLLM


def test_an_unhashable_set_is_tested_as_a_frozenset():
    LOG.clear()
    ours = outcome(lambda: validate_model_name("gpt-4o", UnhashableSet({"tgi"})))
    ours_log = list(LOG)
    LOG.clear()
    assert ours == outcome(lambda: literal_validate("gpt-4o", UnhashableSet({"tgi"})))
    assert ours_log == LOG and ours[:3] == ("raised", TypeError, "unhashable type: 'UnhashableSet'")


# ---------------------------------------------------------------------------
# Calls between the package's own functions


def test_overrides_and_instance_attributes_are_called(monkeypatch):
    class Named(ModelName):
        def get_full_name(self):
            return "own"

    assert str(Named(provider=Provider.OPENAI, name="gpt-4o")) == "openai/own"
    model = ModelName.from_string("openai/gpt-4o")
    object.__setattr__(model, "to_string", lambda: "shadowed")
    assert str(model) == "shadowed"
    monkeypatch.setattr(ModelName, "get_full_name", lambda self: "patched")
    assert str(ModelName.from_string("openai/gpt-4o")) == "openai/patched"


def test_str_follows_the_class_dunder_through_reassignment(monkeypatch):
    model = ModelName.from_string("openai/gpt-4o")
    original = ModelName.__str__
    monkeypatch.setattr(ModelName, "__str__", lambda self: "replaced")
    assert (str(model), f"{model}", format(model)) == ("replaced",) * 3
    monkeypatch.setattr(ModelName, "__str__", original)
    assert str(model) == f"{model}" == "openai/gpt-4o"

    class Shouting(ModelName):
        def __str__(self):
            return super().__str__().upper()

    assert str(Shouting(provider=Provider.OPENAI, name="gpt-4o")) == "OPENAI/GPT-4O"


def frame_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


def test_failures_keep_the_frames_of_every_call():
    model = ModelName(provider=Provider.VLLM, name="m")
    with pytest.raises(ValueError, match="URL is required for VLLM models") as raised:
        str(model)
    assert frame_names(raised.value)[-3:] == ["__str__", "to_string", "get_full_name"]

    handler = PipelineHandler(AppConfig(chatbots={}, user_chatbots={}), None)
    with pytest.raises(ValueError, match="Pipeline configuration for chatbot `fast-absent` not found") as raised:
        handler.get_use_tavrune("fast-absent")
    assert frame_names(raised.value)[-2:] == ["get_use_tavrune", "_validate_pipeline"]


def test_a_profiler_sees_every_frame():
    model = ModelName.from_string("anthropic/claude-3-opus")
    names = []

    def profile(frame, event, arg):
        if event == "call":
            names.append(frame.f_code.co_qualname)

    sys.setprofile(profile)
    try:
        str(model)
        ModelName.from_string("openai/gpt-4o")
        str(ModelName.from_string("tgi/" + b64("http://tgi:1/")))
    finally:
        sys.setprofile(None)
    for name in [
        "ModelName.__str__", "ModelName.to_string", "ModelName.get_full_name", "property.__get__", "Enum.value",
        "ModelName.from_string", "EnumType.__call__", "Enum.__new__", "EnumType.__iter__", "EnumType.__len__",
        "ModelName.from_string.<locals>.<lambda>", "validate_model_name", "b64encode", "b64decode",
    ]:  # fmt: skip
        assert name in names


# ---------------------------------------------------------------------------
# The handler's queries


class Chatbot:
    def __init__(self, pipeline):
        self.pipeline = pipeline


class ChatbotId(str):
    """An identifier that hashes and compares as a str, but through Python code."""

    def __hash__(self):
        return super().__hash__()

    def __eq__(self, other):
        return str.__eq__(self, other)


@pytest.fixture(scope="module")
def handler():
    config = {"pipeline_preset_id": "p", "supported_models": {}, "use_tavrune": "yes"}
    section = {"type": "fast-t", "config": config, "prompt_builder_catalogs": None, "lmrp_catalogs": None}
    chatbots = {"fast-1": Chatbot(section), "fast-2": Chatbot({**section, "config": {**config, "max_file_size": 0}})}
    return PipelineHandler(AppConfig(chatbots=chatbots, user_chatbots={}), None)


@pytest.mark.parametrize("query", ["get_pipeline_config", "get_use_tavrune", "get_max_file_size", "get_pipeline_type"])
@pytest.mark.parametrize("chatbot_id", ["fast-1", "fast-2", "fast-absent", ChatbotId("fast-1"), 7])
def test_queries_agree_with_the_generic_protocol(handler, query, chatbot_id):
    default, forced = both_ways(lambda: getattr(handler, query)(chatbot_id))
    assert default == forced


def test_an_overridden_check_is_the_one_called(handler):
    calls = []

    class Checking(PipelineHandler):
        def _validate_pipeline(self, chatbot_id):
            calls.append(chatbot_id)

    checking = Checking.__new__(Checking)
    assert checking.get_max_file_size("fast-2") == 0
    with pytest.raises(KeyError):
        checking.get_pipeline_config("fast-absent")
    assert calls == ["fast-2", "fast-absent"]


@pytest.mark.parametrize("materialised", [False, True], ids=["inline-attributes", "instance-dict"])
def test_an_instance_attribute_shadowing_the_check_is_called(materialised):
    calls = []
    shadowing = PipelineHandler(AppConfig(chatbots={}, user_chatbots={}), None)
    if materialised:
        vars(shadowing)  # the interpreter now keeps the attributes in a dict
    shadowing._validate_pipeline = calls.append
    with pytest.raises(KeyError):
        shadowing.get_use_tavrune("fast-absent")
    assert calls == ["fast-absent"]


def test_pipelines_are_found_by_the_canonical_form(handler):
    models = ["openai/gpt-4o", "tgi/" + b64("http://tgi:1/"), "vllm/m@" + b64("http://vllm:1")]
    cache = PipelineHandler._pipeline_cache
    for text in models:
        cache[("fast-1", str(ModelName.from_string(text)))] = text
    for text in models:
        model = ModelName.from_string(text)
        default, forced = both_ways(lambda: handler.get_pipeline("fast-1", model))
        assert default == forced == ("returned", str, text)
