"""Hostile but legal Python against the native bodies and their shortcuts.

Every case runs in a fresh interpreter with faulthandler on, once over the
package and once over Python twins: the same functions written in Python,
in modules of their own that read the same names (the tables and
enumerations are the package's own objects). Both runs print what each
operation gives, and the package must print exactly what the twins print,
without crashing. Finalisers that rebind what the shortcuts read rebind to
equal copies, so whatever the collection timing, every operation must give
what it gave before, over the package as over the twins.
"""

import textwrap

import pytest

from conftest import run_python

# ---------------------------------------------------------------------------
# The twins: the package's functions as Python source, one module each

TWIN_SUPPORTED_MODELS = '''
import base64
from enum import StrEnum
from typing import Annotated

from pydantic import BaseModel, BeforeValidator, ConfigDict, HttpUrl, ValidationError

from vorn_plugin.supported_models import (
    DEFAULT_VERSION_MAP, MODEL_KEY_MAP, MODEL_MAP, UNIMODAL_MODELS, UNIMODAL_PROVIDERS, AnthropicModel,
    AzureOpenAIModel, DeepInfraModel, DeepSeekModel, GoogleModel, GroqModel, OpenAIModel, Provider, RoutableModel,
    TogetherAIModel, VoyageModel,
)


def validate_model_name(model_name: str, provider: Provider) -> str:
    if provider in {Provider.TGI, Provider.TEI}:
        try:
            HttpUrl(model_name)
        except ValidationError as e:
            raise ValueError("Invalid URL for TGI provider: " + str(e)) from e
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


class ModelName(BaseModel):
    model_config = ConfigDict(frozen=True)
    provider: Provider
    name: Annotated[
        str,
        BeforeValidator(lambda v, info: v if (p := info.data.get("provider")) is None else validate_model_name(v, p)),
    ]
    version: Annotated[
        str | None,
        BeforeValidator(
            lambda v, info: v if v is not None else None if (p := info.data.get("provider")) is None
            else DEFAULT_VERSION_MAP[p]
        ),
    ] = None
    url: HttpUrl | None = None

    @classmethod
    def from_string(cls, provider_model_string: str) -> "ModelName":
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
            except (ValueError, ValidationError) as e:
                raise ValueError("Invalid base64-encoded URL: " + str(e)) from e
        if provider == Provider.VLLM:
            if "@" not in model_str:
                raise ValueError("Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url")
            model_name, base64_url = model_str.split("@", 1)
            try:
                url = base64.b64decode(base64_url).decode()
                return cls(provider=provider, name=model_name, url=url)
            except Exception as e:
                raise ValueError("Invalid base64-encoded URL: " + str(e)) from e
        models = MODEL_MAP[provider]
        for model in sorted(models, key=lambda x: len(x.value), reverse=True):
            name = model.value
            if model_str.startswith(name):
                rest = model_str[len(name):].lstrip("-")
                return cls(provider=provider, name=name, version=rest if rest else DEFAULT_VERSION_MAP[provider])
        raise ValueError(
            f'Could not match model name "{model_str}" for provider "{provider}". '
            f'Valid models are: {", ".join([m.value for m in models])}'
        )

    def __str__(self) -> str:
        return self.to_string()

    def to_string(self) -> str:
        return f"{self.provider.value}/{self.get_full_name()}"

    def get_full_name(self) -> str:
        provider = self.provider
        if provider in {Provider.TGI, Provider.TEI}:
            return base64.b64encode(self.name.encode()).decode()
        if provider == Provider.VLLM:
            url = self.url
            if not url:
                raise ValueError("URL is required for VLLM models")
            return f"{self.name}@{base64.b64encode(str(url).encode()).decode()}"
        name = self.name
        version = self.version
        if version:
            return f"{name}-{version}"
        return name
'''

TWIN_PIPELINE_HANDLER = '''
class PipelineHandler:
    _chatbot_configs = {}
    _pipeline_cache = {}

    def get_pipeline(self, chatbot_id, model_name):
        return self._pipeline_cache[(chatbot_id, str(model_name))]

    def _validate_pipeline(self, chatbot_id):
        if chatbot_id not in self._chatbot_configs:
            raise ValueError(f"Pipeline configuration for chatbot `{chatbot_id}` not found")
'''

TWIN_DECORATORS = '''
import inspect


def is_tool_plugin(obj):
    if not inspect.isclass(obj):
        return False
    return getattr(obj, "_is_tool_plugin", False) is True


def get_plugin_metadata(tool_class):
    if not is_tool_plugin(tool_class):
        raise ValueError(f"{tool_class.__name__} is not a decorated tool plugin")
    return getattr(tool_class, "_plugin_metadata", {})
'''

TWINS = {
    "supported_models": TWIN_SUPPORTED_MODELS,
    "pipeline_handler": TWIN_PIPELINE_HANDLER,
    "decorators": TWIN_DECORATORS,
}

# ---------------------------------------------------------------------------
# Running one case

PACKAGE_MODULES = {
    "supported_models": "vorn_plugin.supported_models",
    "pipeline_handler": "vorn_plugin.pipeline.pipeline_handler",
    "decorators": "vorn_plugin.tools.decorators",
}

# `module(name)`: the package's module, or its twin (a module of the same name,
# kept in sys.modules under another key).
LOADERS = {
    "native": f"""
import importlib
def module(name):
    return importlib.import_module({PACKAGE_MODULES!r}[name])
""",
    "twin": f"""
TWINS = {TWINS!r}
def module(name):
    key = "twin." + name
    if key not in sys.modules:
        sys.modules[key] = types.ModuleType({PACKAGE_MODULES!r}[name])
        exec(TWINS[name], vars(sys.modules[key]))
    return sys.modules[key]
""",
}

# What every case may use: the module under test `sm`, a model string of each
# family, `show` (one operation's outcome and the calls recorded meanwhile),
# `show_strings` (the four string forms), `recording_function`, and `hostile`
# for what is to be in force only while an operation runs.
COMMON = """
import base64, builtins, enum, functools, gc, types
from builtins import getattr as real_getattr, repr as real_repr, str as real_str, type as real_type

def b64(text):
    return base64.b64encode(text.encode()).decode()

CLOUD, TGI, VLLM = "openai/gpt-4o-mini-2024", "tgi/" + b64("http://tgi:1/"), "vllm/m@" + b64("http://vllm:1/")
TEXTS, FAMILIES = [CLOUD, TGI, VLLM], ["cloud", "tgi", "vllm"]

def describe(value):
    if real_type(value) in (real_str, int):
        return real_repr(value)
    name = real_getattr(value, "__name__", None)
    return name if real_type(name) is real_str else real_type(value).__name__

calls, recording = [], [False]
hostile = []  # (apply, undo) pairs in force only while an operation runs

def recording_function(name, real):
    def fake(*args, **kwargs):
        if recording[0]:
            calls.append((name, *map(describe, args), *kwargs))
        return real(*args, **kwargs)
    return fake

def outcome(action):
    for apply, _ in hostile:
        apply()
    recording[0] = True
    try:
        result, error = action(), None
    except RecursionError:
        return "raised RecursionError"
    except Exception as e:
        result, error = None, e
    finally:
        recording[0] = False
        for _, undo in reversed(hostile):
            undo()
    if error is None:
        return f"ok {real_type(result).__name__}: {real_repr(result)}"
    cause = error.__cause__
    text = f"raised {real_type(error).__name__}: {error}"
    return text if cause is None else f"{text} (from {real_type(cause).__name__}: {cause})"

def show(label, action):
    print(label, "->", outcome(action), calls)
    calls.clear()

def show_strings(label, m):
    show(f"str {label}", lambda: str(m))
    show(f"f-string {label}", lambda: f"{m}")
    show(f"to_string {label}", lambda: m.to_string())
    show(f"get_full_name {label}", lambda: m.get_full_name())

sm = module("supported_models")
"""


def snippet(side, body):
    prologue = "import faulthandler, sys, types\nfaulthandler.enable()\n"
    return prologue + LOADERS[side] + COMMON + textwrap.dedent(body)


def assert_clean(result):
    """Exit status 0 and nothing on stderr: no fatal error, no ignored exception."""
    report = result.stderr if len(result.stderr) < 6000 else result.stderr[:4000] + "\n...\n" + result.stderr[-2000:]
    assert result.returncode == 0 and not result.stderr, f"exit status {result.returncode}\n{report}"


def assert_same_as_twin(body):
    twin = run_python(snippet("twin", body), check=False)
    assert_clean(twin)
    assert twin.stdout, "the case printed nothing"
    native = run_python(snippet("native", body), check=False)
    assert_clean(native)
    assert native.stdout.splitlines() == twin.stdout.splitlines()


# ---------------------------------------------------------------------------
# 1. String methods aliased to each other and to other functions of the package

TARGETS = {
    "__str__": "cls.__str__",
    "to_string": "cls.to_string",
    "get_full_name": "cls.get_full_name",
    "validate_model_name": "sm.validate_model_name",
    "from_string": "cls.from_string.__func__",
    "_validate_pipeline": 'module("pipeline_handler").PipelineHandler._validate_pipeline',
}

ALIASES = [
    ("get_full_name", "to_string"),  # a loop of aliases: RecursionError
    ("get_full_name", "__str__"),
    ("to_string", "__str__"),
    ("to_string", "get_full_name"),  # one step short: a result
    ("__str__", "get_full_name"),
    ("to_string", "validate_model_name"),  # too few arguments: TypeError
    ("get_full_name", "validate_model_name"),
    ("__str__", "validate_model_name"),
    ("to_string", "from_string"),
    ("get_full_name", "_validate_pipeline"),
]

STRING_OPERATIONS = """
models = [cls.from_string(text) for text in TEXTS]
setattr(OWNER, NAME, TARGET)
for family, m in zip(FAMILIES, models):
    show_strings(family, m)
show("model as name", lambda: cls(provider=sm.Provider.OPENAI, name=models[0]))
show("validate", lambda: sm.validate_model_name("gpt-4o", sm.Provider.OPENAI))
"""


@pytest.mark.parametrize("owner", ["class", "subclass"])
@pytest.mark.parametrize("name, target", ALIASES, ids=[f"{name}={target}" for name, target in ALIASES])
def test_string_methods_aliased(owner, name, target):
    owner_class = "sm.ModelName" if owner == "class" else "Sub"
    assert_same_as_twin(
        f"class Sub(sm.ModelName):\n    pass\ncls = OWNER = {owner_class}\n"
        f"NAME, TARGET = {name!r}, {TARGETS[target]}\n" + STRING_OPERATIONS
    )


def test_validate_model_name_aliased_to_a_string_method():
    # The name validator calls the module's validate_model_name with two
    # arguments; get_full_name takes one.
    assert_same_as_twin(
        """
        cls = sm.ModelName
        model = cls.from_string(CLOUD)
        sm.validate_model_name = cls.get_full_name
        show("model as name", lambda: cls(provider=sm.Provider.OPENAI, name=model))
        show("parse", lambda: cls.from_string("anthropic/claude-3-opus"))
        """
    )


# ---------------------------------------------------------------------------
# 2. Finalisers rebinding what the shortcuts read, in the middle of them

# Each rebinds to an equal copy, so that the outcomes cannot depend on where a
# collection lands, and drops the last reference to what it replaces.
REBINDS = {
    "Enum._member_names_": "for e in ENUMS: e._member_names_ = list(e._member_names_)",
    "Enum._member_map_": "for e in ENUMS: e._member_map_ = dict(e._member_map_)",
    "Enum._value2member_map_": "for e in ENUMS: e._value2member_map_ = dict(e._value2member_map_)",
    "module Provider": "sm.Provider = enum.StrEnum('Provider', [(p.name, p.value) for p in PROVIDER])",
    "module MODEL_MAP": "sm.MODEL_MAP = dict(sm.MODEL_MAP)",
    "module DEFAULT_VERSION_MAP": "sm.DEFAULT_VERSION_MAP = dict(sm.DEFAULT_VERSION_MAP)",
    "module base64": "sm.base64 = types.ModuleType('base64'); vars(sm.base64).update(vars(BASE64))",
    "module HttpUrl": "sm.HttpUrl = functools.partial(HTTP_URL)",
    "class methods": """
for name in ("to_string", "get_full_name"):
    f = METHODS[name]
    setattr(sm.ModelName, name, types.FunctionType(f.__code__, f.__globals__, f.__name__, f.__defaults__))
""",
}

FINALISER = """
ENUMS = [sm.Provider, *sm.MODEL_MAP.values()]
PROVIDER, BASE64, HTTP_URL = sm.Provider, sm.base64, sm.HttpUrl
METHODS = {name: vars(sm.ModelName)[name] for name in ("to_string", "get_full_name")}
cloud, tgi, vllm = (sm.ModelName.from_string(text) for text in TEXTS)
OPERATIONS = [
    lambda: sm.ModelName.from_string(CLOUD),
    lambda: sm.ModelName.from_string("anthropic/claude-3-opus"),
    lambda: sm.ModelName.from_string(TGI),
    lambda: sm.ModelName.from_string(VLLM),
    lambda: sm.ModelName.from_string("OpenAI/gpt-4o"),
    lambda: sm.ModelName.from_string("openai/nope"),
    lambda: sm.ModelName.from_string("tgi/abc"),
    lambda: sm.validate_model_name("gpt-4o", sm.Provider.OPENAI),
    lambda: sm.validate_model_name("nope", "anthropic"),
    lambda: sm.validate_model_name("", "vllm"),
    lambda: sm.ModelName(provider="google", name="gemini-2.5-pro", version=None),
    lambda: (str(cloud), str(tgi), f"{cloud}", cloud.to_string(), tgi.get_full_name()),
    lambda: str(vllm),
]

def rebind():
{rebind}

armed, fires = False, 0

class Cycle:
    def __init__(self):
        self.me = self

    def __del__(self):
        global fires
        if armed:
            fires += 1
            rebind()
            Cycle()  # armed again for the next collection

expected = [outcome(op) for op in OPERATIONS]
differing = []
gc.collect()
gc.set_threshold(1)
armed = True
Cycle()
for round in range(30):
    for i, (op, want) in enumerate(zip(OPERATIONS, expected)):
        # Lists and dicts held meanwhile empty the interpreter's free lists (an
        # object taken from one is no new allocation), and their count moves
        # where the collections land.
        padding = [([], {}) for _ in range(80 + round % 3)]
        if (got := outcome(op)) != want:
            differing.append((i, got))
        del padding
armed = False
gc.set_threshold(700, 10, 10)
print("fired", fires > 100)
print("differing", differing[:3])
"""


@pytest.mark.parametrize("side", ["twin", "native"])
@pytest.mark.parametrize("rebind", REBINDS.values(), ids=REBINDS.keys())
def test_finalisers_rebinding_inside_parses_validations_and_str(rebind, side):
    # The twins show that the rebinding changes no outcome in Python.
    body = FINALISER.replace("{rebind}", textwrap.indent(rebind.strip(), "    "))
    result = run_python(snippet(side, body), check=False)
    assert_clean(result)
    assert result.stdout.splitlines() == ["fired True", "differing []"]


# ---------------------------------------------------------------------------
# 3. __builtins__ rebound after import

PRINTING = """
models = [sm.ModelName.from_string(text) for text in TEXTS]
def printing():
    for text in [*TEXTS, "anthropic/claude-3-opus", "tgi/abc", "vllm/m@abc", "openai/nope"]:
        show(f"parse {text}", lambda: sm.ModelName.from_string(text))
    for family, m in zip(FAMILIES, models):
        show_strings(family, m)
    show("validate cloud", lambda: sm.validate_model_name("gpt-4o", "openai"))
    show("validate url", lambda: sm.validate_model_name("not a url", "tgi"))
    show("construct", lambda: sm.ModelName(provider="openai", name="gpt-4o"))
"""

BUILTINS_REBOUND = {
    "builtins.len replaced": "builtins.len = recording_function('len', len)",
    "builtins.sorted replaced": "builtins.sorted = recording_function('sorted', sorted)",
    "builtins.isinstance replaced": "builtins.isinstance = recording_function('isinstance', isinstance)",
    # Only while an operation runs: the printing of results reads str too.
    "builtins.str deleted": """
hostile.append((lambda: delattr(builtins, "str"), lambda: setattr(builtins, "str", real_str)))
""",
    # Functions keep the builtins they were made with; a function made later
    # (the sort key) takes the module's new ones.
    "module __builtins__ replaced": """
sm.__builtins__ = {**vars(builtins), "len": recording_function("len", len),
                   "sorted": recording_function("sorted", sorted), "str": recording_function("str", str)}
""",
    # A name the module lacks is not found in the module's new builtins.
    "module Provider moved to new __builtins__": """
sm.__builtins__ = {**vars(builtins), "Provider": sm.Provider}
del sm.Provider
""",
    "module base64 moved to new __builtins__": """
sm.__builtins__ = {**vars(builtins), "base64": sm.base64}
del sm.base64
""",
}


@pytest.mark.parametrize("rebind", BUILTINS_REBOUND.values(), ids=BUILTINS_REBOUND.keys())
def test_builtins_rebound_after_import(rebind):
    assert_same_as_twin(PRINTING + "printing()\n" + rebind.strip() + "\nprinting()\n")


# ---------------------------------------------------------------------------
# 4. Functions remade over mapping namespaces

MAPPINGS = """
class Redirecting(dict):
    '''Globals whose __getitem__ answers some names with other objects.'''
    def __init__(self, namespace, **redirected):
        super().__init__(namespace)
        self.redirected = redirected

    def __getitem__(self, name):
        if name in self.redirected:
            return self.redirected[name]
        return super().__getitem__(name)

class Supplying(dict):
    '''Globals without some names, which __missing__ supplies.'''
    def __init__(self, namespace, **supplied):
        super().__init__({k: v for k, v in namespace.items() if k not in supplied})
        self.supplied = supplied

    def __missing__(self, name):
        return self.supplied[name]

def remade(function, namespace):
    return types.FunctionType(function.__code__, namespace, function.__name__, function.__defaults__)

cls = sm.ModelName
models = [cls.from_string(text) for text in TEXTS]
FAKE_BASE64 = types.SimpleNamespace(b64encode=lambda data: b"cmVkaXJlY3RlZA==")
"""

REMADE = {
    "validate_model_name, __getitem__ redirects MODEL_MAP": """
f = remade(sm.validate_model_name, Redirecting(vars(sm), MODEL_MAP={sm.Provider.OPENAI: sm.AnthropicModel}))
show("claude for openai", lambda: f("claude-3-opus", sm.Provider.OPENAI))
show("gpt-4o for openai", lambda: f("gpt-4o", sm.Provider.OPENAI))
""",
    "validate_model_name, __missing__ supplies Provider": """
f = remade(sm.validate_model_name, Supplying(vars(sm), Provider=sm.Provider))
for name, provider in [("gpt-4o", "openai"), ("", "vllm"), ("not a url", "tei")]:
    show(f"{name} for {provider}", lambda: f(name, provider))
""",
    "from_string, __getitem__ redirects DEFAULT_VERSION_MAP": """
versions = {**sm.DEFAULT_VERSION_MAP, sm.Provider.ANTHROPIC: "redirected"}
f = remade(cls.from_string.__func__, Redirecting(vars(sm), DEFAULT_VERSION_MAP=versions))
for text in ["anthropic/claude-3-opus", "openai/gpt-4o"]:
    show(text, lambda: f(cls, text))
""",
    "from_string, __missing__ supplies Provider and base64": """
f = remade(cls.from_string.__func__, Supplying(vars(sm), Provider=sm.Provider, base64=sm.base64))
for text in [*TEXTS, "OpenAI/x", "openai/nope"]:
    show(text, lambda: f(cls, text))
""",
    "get_full_name, __getitem__ redirects base64, called and on the class": """
f = remade(cls.get_full_name, Redirecting(vars(sm), base64=FAKE_BASE64))
for family, m in zip(FAMILIES, models):
    show(f"call {family}", lambda: f(m))
cls.get_full_name = f
for family, m in zip(FAMILIES, models):
    show_strings(family, m)
""",
    "string methods, __missing__ supplies Provider and base64, on the class": """
namespace = Supplying(vars(sm), Provider=sm.Provider, base64=FAKE_BASE64)
for name in ("__str__", "to_string", "get_full_name"):
    setattr(cls, name, remade(vars(cls)[name], namespace))
for family, m in zip(FAMILIES, models):
    show_strings(family, m)
""",
}


@pytest.mark.parametrize("case", REMADE.values(), ids=REMADE.keys())
def test_functions_remade_over_mapping_namespaces(case):
    assert_same_as_twin(MAPPINGS + case.strip() + "\n")


# ---------------------------------------------------------------------------
# 5. Builtins rebound in the namespace of each module that reads them

MODULE_BUILTINS = {
    "supported_models.str": """
sm.str = recording_function("str", str)
vllm = sm.ModelName.from_string(VLLM)
show("str vllm", lambda: str(vllm))
show("parse bad base64", lambda: sm.ModelName.from_string("tgi/abc"))
show("parse bad url", lambda: sm.ModelName.from_string("vllm/m@" + b64("no url")))
show("validate bad url", lambda: sm.validate_model_name("no url", "tei"))
""",
    "pipeline_handler.str": """
ph = module("pipeline_handler")
ph.str = recording_function("str", lambda value: str(value).upper())
handler = ph.PipelineHandler.__new__(ph.PipelineHandler)
for text in TEXTS:
    m = sm.ModelName.from_string(text)
    ph.PipelineHandler._pipeline_cache[("bot", str(m))] = "as printed"
    ph.PipelineHandler._pipeline_cache[("bot", str(m).upper())] = "through the module's str"
    show(f"get_pipeline {text}", lambda: handler.get_pipeline("bot", m))
""",
    "decorators.getattr": """
td = module("decorators")
td.getattr = recording_function("getattr", getattr)
class Marked:
    _is_tool_plugin = True
    _plugin_metadata = {"version": "1"}
show("is_tool_plugin", lambda: td.is_tool_plugin(Marked))
show("get_plugin_metadata", lambda: td.get_plugin_metadata(Marked))
""",
    # The standard modules whose functions the shortcuts stand in for.
    "enum.len": """
enum.len = recording_function("len", len)
for text in [CLOUD, "openai/nope"]:
    show(text, lambda: sm.ModelName.from_string(text))
show("validate", lambda: sm.validate_model_name("o1", "openai"))
""",
    "enum.type": """
enum.type = recording_function("type", type)
for text in [CLOUD, "OpenAI/x", VLLM]:
    show(text, lambda: sm.ModelName.from_string(text))
""",
}


@pytest.mark.parametrize("case", MODULE_BUILTINS.values(), ids=MODULE_BUILTINS.keys())
def test_builtins_rebound_in_module_namespaces(case):
    assert_same_as_twin(case.strip() + "\n")
