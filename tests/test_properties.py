"""Property tests over arbitrary input: model names, handler configurations, tool decorators.

Each property compares the extension with a plain reference of the same rules
(tools/model_name_oracle.py for model names, the reference preparation and
initialisation below for the handler) and states what must hold: the result,
or exactly the exception the rules give (type, message, cause), never a crash,
and the registries in exactly the state the rules leave after a failure.
"""

from __future__ import annotations

import base64
import contextlib
import importlib
import json
import os
import sys
import types

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st
from pydantic import ValidationError

from conftest import ROOT

sys.path.insert(0, str(ROOT / "tools"))
import model_name_oracle  # noqa: E402
from model_name_oracle import Reference, check_from_string, describe_error, fields, outcome  # noqa: E402

model_name_oracle.note = event

sm = importlib.import_module("vorn_plugin.supported_models")
H = importlib.import_module("vorn_plugin.pipeline.pipeline_handler")
decorators = importlib.import_module("vorn_plugin.tools.decorators")

from langchain_core.tools import BaseTool  # noqa: E402
from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog  # noqa: E402

REF = Reference(sm)
# VORN_PROPERTY_EXAMPLES raises the number of examples per property for a longer run.
EXAMPLES = int(os.environ.get("VORN_PROPERTY_EXAMPLES", "300"))
PROPERTY = settings(
    max_examples=EXAMPLES,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much],
)

# Text with every code point, lone surrogates and NUL included.
TEXT = st.text(st.characters(exclude_categories=()), max_size=40)
PROVIDER_WORDS = [p.value for p in sm.Provider]
CATALOGUE_VALUES = sorted({m.value for models in sm.MODEL_MAP.values() for m in models})
SEPARATORS = ["", "-", "--", "---", "_", ".", "@", "/", " ", "\0", "-\udcff"]
VERSIONS = ["", "latest", "mini", "nano", "preview", "8b", "lite", "001", "2024-08-06", "-", "Instruct"]


def b64(raw: bytes) -> str:
    return base64.b64encode(raw).decode()


# --------------------------------------------------------------------------- model names


@st.composite
def model_strings(draw):
    """Arbitrary text, and text shaped like provider/rest and vllm/name@payload."""
    word = draw(st.one_of(st.sampled_from(PROVIDER_WORDS + ["", "OpenAI", "tgi ", "vllm@"]), TEXT))
    rest = draw(TEXT)
    return draw(st.sampled_from([rest, word + "/" + rest, word + "/" + rest + "@" + draw(TEXT), "/" + rest]))


@st.composite
def url_bytes(draw):
    scheme = draw(st.sampled_from([b"http://"] * 4 + [b"https://"] * 3 + [b"ftp://", b"", b"HTTP://"]))
    host = draw(st.sampled_from([b"localhost", b"127.0.0.1", b"tgi.example", b"[::1]"] * 2 + [b"", b"a b", b"\xff"]))
    port = draw(st.sampled_from([b"", b":8080", b":1"] * 3 + [b":0", b":99999", b":x"]))
    path = draw(st.one_of(st.binary(max_size=12), st.text(max_size=12).map(str.encode),
                          st.text(st.characters(max_codepoint=126), max_size=12).map(str.encode)))
    return scheme + host + port + draw(st.sampled_from([b"/"] * 4 + [b"", b"?", b"#"])) + path


@st.composite
def url_payload_strings(draw):
    """Arbitrary bytes (or URL-shaped bytes) base64-encoded after each URL-carrying prefix."""
    prefix = draw(st.sampled_from(["tgi/", "tei/", "vllm/name@", "vllm/@", "vllm/a/b@", "vllm/x@"]))
    raw = draw(st.one_of(st.binary(max_size=48), url_bytes(), url_bytes(), url_bytes()))
    text = b64(raw)
    mangle = draw(st.sampled_from(["canonical"] * 10 + ["unpadded", "urlsafe", "junk", "cut", "extra"]))
    if mangle == "unpadded":
        text = text.rstrip("=")
    elif mangle == "urlsafe":
        text = base64.urlsafe_b64encode(raw).decode()
    elif mangle == "junk":
        at = draw(st.integers(0, len(text)))
        text = text[:at] + draw(st.sampled_from(["-", "_", "!", " ", "\n", "é", "\udcff", "@"])) + text[at:]
    elif mangle == "cut":
        text = text[: draw(st.integers(0, len(text)))]
    elif mangle == "extra":
        text = text + draw(st.sampled_from(["=", "==", "A", "AAAA"]))
    return prefix + text, mangle == "canonical", raw


@st.composite
def catalogue_strings(draw):
    provider = draw(st.sampled_from(list(sm.MODEL_MAP)))
    member = draw(st.sampled_from(list(sm.MODEL_MAP[provider])))
    separator = draw(st.sampled_from(SEPARATORS))
    version = draw(st.one_of(st.sampled_from(VERSIONS), st.sampled_from(CATALOGUE_VALUES), TEXT))
    return provider.value + "/" + member.value + separator + version


@PROPERTY
@given(model_strings())
def test_from_string_over_arbitrary_text(text):
    """from_string gives the reference's instance or its ValueError (message and cause); the
    canonical form of every result parses back to an equal instance."""
    check_from_string(sm, REF, text)


@PROPERTY
@given(url_payload_strings())
def test_from_string_over_base64_payloads(case):
    """Any bytes after tgi/, tei/ and vllm/name@ give a model or "Invalid base64-encoded URL: "
    chained to the decoding or validation error; a canonical URL-family string prints as itself."""
    text, canonical, raw = case
    model = check_from_string(sm, REF, text)
    if model is None:
        error = outcome(sm.ModelName.from_string, text)[1]
        assert error[1].startswith("Invalid base64-encoded URL: ") and error[3] is not None, error
        return
    assert model.version is None and model.url is not None
    if text.startswith(("tgi/", "tei/")) and canonical:
        assert model.name == raw.decode() and str(model) == text


@PROPERTY
@given(catalogue_strings())
def test_from_string_over_catalogue_values(text):
    """A catalogue value with any separator and version always parses: the longest matching value
    is the name, the version is the rest without leading hyphens or the provider's default."""
    model = check_from_string(sm, REF, text)
    assert model is not None
    assert model.name in [m.value for m in sm.MODEL_MAP[model.provider]]
    assert model.url is None


@PROPERTY
@given(st.one_of(TEXT, st.sampled_from(CATALOGUE_VALUES), st.builds(lambda b: b.decode("latin-1"), url_bytes())),
       st.one_of(st.sampled_from(list(sm.Provider)), st.sampled_from(PROVIDER_WORDS)))
def test_validate_model_name_over_arbitrary_text(name, provider):
    """validate_model_name returns its argument itself or raises the reference's ValueError."""
    actual = outcome(sm.validate_model_name, name, provider)
    expected = outcome(REF.validate_model_name, name, provider)
    if expected[0] == "ok":
        assert actual[0] == "ok" and actual[1] is name, actual
    else:
        assert actual == expected


ODD_OBJECTS = st.one_of(st.none(), st.integers(), st.floats(allow_nan=False), st.binary(max_size=4),
                        st.lists(st.integers(), max_size=2), st.builds(object), st.just(sm.Provider))


@PROPERTY
@given(st.one_of(TEXT, ODD_OBJECTS), st.one_of(TEXT, ODD_OBJECTS, st.sampled_from(list(sm.Provider))))
def test_validate_model_name_over_arbitrary_objects(name, provider):
    """Arbitrary objects as name and provider: the same result or exception as the reference
    (a provider that is none raises the table lookup's KeyError or TypeError), never a crash."""
    actual = outcome(sm.validate_model_name, name, provider)
    expected = outcome(REF.validate_model_name, name, provider)
    if expected[0] == "ok":
        assert actual[0] == "ok" and actual[1] is name
    else:
        assert actual == expected


ABSENT = object()
FIELD_VALUES = st.one_of(TEXT, ODD_OBJECTS, st.sampled_from(CATALOGUE_VALUES + PROVIDER_WORDS),
                         st.builds(lambda b: b.decode("latin-1"), url_bytes()))


@PROPERTY
@given(provider=st.one_of(st.just(ABSENT), st.sampled_from(list(sm.Provider)), FIELD_VALUES),
       name=st.one_of(st.just(ABSENT), FIELD_VALUES),
       version=st.one_of(st.just(ABSENT), FIELD_VALUES),
       url=st.one_of(st.just(ABSENT), FIELD_VALUES),
       extra=st.dictionaries(st.sampled_from(["model", "vers", "_x"]), FIELD_VALUES, max_size=1))
def test_model_name_construction_over_arbitrary_fields(provider, name, version, url, extra):
    """Keyword construction gives the reference's fields or its exception, always pydantic's
    ValidationError (a missing or invalid provider is reported for that field, never as a
    KeyError of the tables); a model made is frozen, hashes by value and prints as the
    reference prints it."""
    kwargs = {k: v for k, v in dict(provider=provider, name=name, version=version, url=url).items() if v is not ABSENT}
    kwargs.update(extra)
    actual = outcome(sm.ModelName, **kwargs)
    expected = outcome(REF.construct, **kwargs)
    assert actual[0] == expected[0], (actual, expected)
    if actual[0] == "error":
        assert actual[1] == expected[1]
        assert issubclass(actual[1][0], ValidationError)
        return
    model = actual[1]
    assert fields(model) == fields(expected[1])
    assert outcome(str, model) == outcome(REF.to_string, model)
    twin = sm.ModelName(**kwargs)
    assert twin == model and hash(twin) == hash(model)
    with pytest.raises(ValueError):
        model.name = "other"
    assert fields(model) == fields(expected[1])


def test_from_string_rejects_non_strings():
    """A non-string argument fails at the split with the interpreter's own error, unwrapped."""
    for value in (None, 5, b"openai/gpt-4o", ["openai/gpt-4o"]):
        assert outcome(sm.ModelName.from_string, value) == outcome(REF.from_string, value)


# --------------------------------------------------------------------------- pipeline handler

REGISTRIES = ("_activated_configs", "_chatbot_configs", "_builders", "_pipeline_cache")
VALID_MODELS = [
    "openai/gpt-4o",
    "openai/gpt-4o-mini",
    "anthropic/claude-3-opus",
    "google/gemini-1.5-flash-latest",
    "routable/gpt",
    "groq/llama-3.2-1b-preview",
    "deepinfra/Qwen/Qwen2.5-72B-Instruct",
    "tgi/" + b64(b"http://localhost:8080/"),
    "vllm/m@" + b64(b"http://127.0.0.1:8000"),
]
INVALID_MODELS = ["nope/x", "openai/zzz", "gpt-4o", "vllm/no-at", "tei/!!!"]


class LogRecorder:
    def __init__(self):
        self.records = []

    def info(self, message):
        self.records.append(("info", message))

    def warning(self, message):
        self.records.append(("warning", message))


@contextlib.contextmanager
def isolated_handler():
    """Fresh registries and a recording logger for one example; the originals come back after."""
    handler_class = H.PipelineHandler
    saved = {name: handler_class.__dict__[name] for name in REGISTRIES}
    saved_logger = H.logger
    recorder = LogRecorder()
    try:
        for name in REGISTRIES:
            setattr(handler_class, name, {})
        H.logger = recorder
        yield recorder
    finally:
        for name, value in saved.items():
            setattr(handler_class, name, value)
        H.logger = saved_logger


def live_registries():
    return {name: getattr(H.PipelineHandler, name) for name in REGISTRIES}


def copy_registries():
    return {name: dict(value) for name, value in live_registries().items()}


def reference_prepare(reg, app_config, log):
    """The preparation run, step by step, on copies of the registries."""
    pipeline_types = set()
    chatbot_preset_map = {}
    for chatbot_id, chatbot_info in app_config.chatbots.items():
        if not chatbot_info.pipeline:
            log.append(("warning", "Pipeline config not found for chatbot `" + format(chatbot_id, "") + "`"))
            continue
        pipeline_info = chatbot_info.pipeline
        pipeline_type = pipeline_info["type"]
        chatbot_preset_map[chatbot_id] = H.PipelinePresetConfig(
            preset_id=pipeline_info["config"]["pipeline_preset_id"],
            supported_models=list(pipeline_info["config"]["supported_models"].keys()),
        )
        log.append(("info", "Storing pipeline config for chatbot `" + format(chatbot_id, "") + "`"))
        reg["_chatbot_configs"][chatbot_id] = H.ChatbotConfig(
            pipeline_type=pipeline_type,
            pipeline_config=pipeline_info["config"],
            prompt_builder_catalogs=pipeline_info["prompt_builder_catalogs"],
            lmrp_catalogs=pipeline_info["lmrp_catalogs"],
        )
        pipeline_types.add(pipeline_type)
    for pipeline_type in pipeline_types:
        reg["_activated_configs"][pipeline_type] = H.ChatbotPresetMapping(
            pipeline_type=pipeline_type, chatbot_preset_map=chatbot_preset_map
        )


def reference_initialize(reg, plugin):
    """initialize_plugin, step by step, on copies of the registries."""
    pipeline_type = plugin.name
    if pipeline_type not in reg["_activated_configs"]:
        return None
    mapping = reg["_activated_configs"][pipeline_type]
    for chatbot_id, preset in mapping.chatbot_preset_map.items():
        if pipeline_type != reg["_chatbot_configs"][chatbot_id].pipeline_type:
            continue
        for model in preset.supported_models:
            model_name = sm.ModelName.from_string(model)
            config = reg["_chatbot_configs"][chatbot_id].pipeline_config.copy()
            config["model_name"] = model_name
            api_key = H.MODEL_KEY_MAP.get(model_name.provider)
            if api_key:
                config["api_key"] = api_key
            plugin.prompt_builder_catalogs = reg["_chatbot_configs"][chatbot_id].prompt_builder_catalogs
            plugin.lmrp_catalogs = reg["_chatbot_configs"][chatbot_id].lmrp_catalogs
            pipeline = plugin.build(config)
            reg["_builders"][chatbot_id] = plugin
            reg["_pipeline_cache"][(chatbot_id, str(model_name))] = pipeline
    return None


class FakePlugin:
    """Records every build; its n-th build fails when `fail_at` is n."""

    def __init__(self, name, fail_at):
        self.name = name
        self.fail_at = fail_at
        self.builds = []

    def build(self, config):
        self.builds.append((list(config.items()), self.prompt_builder_catalogs, self.lmrp_catalogs))
        if len(self.builds) == self.fail_at:
            raise RuntimeError("build failed")
        return ("pipeline", len(self.builds))


def query_expectation(reg, query, chatbot_id, model):
    """What each query answers from the registries alone."""
    configs = reg["_chatbot_configs"]

    def validate():
        if chatbot_id not in configs:
            raise ValueError("Pipeline configuration for chatbot `" + format(chatbot_id, "") + "` not found")

    if query == "get_pipeline_config":
        validate()
        return configs[chatbot_id].pipeline_config
    if query == "get_use_tavrune":
        validate()
        return configs[chatbot_id].pipeline_config["use_tavrune"]
    if query == "get_max_file_size":
        validate()
        return configs[chatbot_id].pipeline_config.get("max_file_size")
    if query == "get_pipeline_type":
        return configs[chatbot_id].pipeline_type
    if query == "get_pipeline_builder":
        return reg["_builders"][chatbot_id]
    return reg["_pipeline_cache"][(chatbot_id, str(model))]


def same_answer(actual, expected):
    if actual[0] == "ok" and expected[0] == "ok":
        return actual[1] is expected[1] or (type(actual[1]) is str and actual[1] == expected[1])
    return actual == expected


STRING_IDS = st.one_of(st.text(max_size=3).map("prop-{}".format), st.just("prop-\udcff\0"))
# Identifiers are mostly strings; others are stored but fail the preset mapping's validation.
CHATBOT_IDS = st.one_of(STRING_IDS, STRING_IDS, STRING_IDS, st.integers(-2, 2), st.tuples(st.integers(0, 1)), st.none())
TYPE_VALUES = st.one_of(st.sampled_from(["prop-a", "prop-b"]), st.sampled_from([5, None, ["x"], b"prop-a", "", 1.5]))
CATALOG_MAPS = st.sampled_from(["none", "empty", "prompt", "lmrp", "int", "scalar", "list"])


def catalog_map(kind, catalog_class):
    return {
        "none": None,
        "empty": {},
        "prompt": {"main": PromptBuilderCatalog()},
        "lmrp": {"main": LMRequestProcessorCatalog()},
        "int": {"main": 1},
        "scalar": 5,
        "list": [catalog_class()],
    }[kind]


@st.composite
def pipeline_sections(draw):
    """A chatbot's pipeline section: mostly complete, else falsy, not a mapping, or broken."""
    kind = draw(st.sampled_from(["valid"] * 8 + ["falsy", "not-mapping", "broken", "broken"]))
    if kind == "falsy":
        return draw(st.sampled_from([None, {}, 0, "", [], False]))
    if kind == "not-mapping":
        return draw(st.sampled_from([1, "type", ["type"], object(), (("type", "prop-a"),)]))
    models = draw(st.lists(st.sampled_from(VALID_MODELS + INVALID_MODELS[:1]), min_size=draw(st.sampled_from([1, 1, 1, 0])),
                           max_size=3, unique=True))
    config = {"pipeline_preset_id": draw(st.sampled_from(["preset", "p2"])), "supported_models": {m: {} for m in models}}
    for key, values in (("use_tavrune", [True, False, "yes", None]), ("max_file_size", [0, 10, None]),
                        ("model_name", ["own"]), ("api_key", ["OWN_KEY"])):
        if draw(st.booleans()):
            config[key] = draw(st.sampled_from(values))
    section = {
        "type": draw(st.sampled_from(["prop-a", "prop-a", "prop-a", "prop-b"])),
        "config": config,
        "prompt_builder_catalogs": catalog_map(draw(st.sampled_from(["none", "empty", "prompt"])), PromptBuilderCatalog),
        "lmrp_catalogs": catalog_map(draw(st.sampled_from(["none", "empty", "lmrp"])), LMRequestProcessorCatalog),
    }
    if kind == "broken":
        for _ in range(draw(st.integers(1, 2))):
            damage = draw(st.sampled_from(["drop", "drop-config", "type", "config", "preset", "models", "catalogs",
                                           "model-key"]))
            if damage == "drop":
                section.pop(draw(st.sampled_from(sorted(section))), None)
            elif damage == "drop-config" and isinstance(section.get("config"), dict):
                section["config"].pop(draw(st.sampled_from(["pipeline_preset_id", "supported_models"])), None)
            elif damage == "type":
                section["type"] = draw(TYPE_VALUES)
            elif damage == "config":
                section["config"] = draw(st.sampled_from([None, [], "config", 5, ("pipeline_preset_id",)]))
            elif damage == "preset" and isinstance(section.get("config"), dict):
                section["config"]["pipeline_preset_id"] = draw(st.sampled_from([None, 5, b"p", ["p"]]))
            elif damage == "models" and isinstance(section.get("config"), dict):
                section["config"]["supported_models"] = draw(
                    st.sampled_from([None, ["openai/gpt-4o"], "openai/gpt-4o", 5, {5: {}}, {None: {}}, {b"x": {}}]))
            elif damage == "catalogs":
                key = draw(st.sampled_from(["prompt_builder_catalogs", "lmrp_catalogs"]))
                section[key] = catalog_map(draw(CATALOG_MAPS), PromptBuilderCatalog)
            elif damage == "model-key" and isinstance(section.get("config"), dict):
                models = section["config"].get("supported_models")
                section["config"]["supported_models"] = {"nope/x": {}, **(models if isinstance(models, dict) else {})}
    return section


@st.composite
def app_configs(draw):
    """An AppConfig, or any object in its place: broken, non-string identifiers, odd records."""
    kind = draw(st.sampled_from(["namespace"] * 8 + ["model"] * 3 + ["no-chatbots", "chatbots-list", "chatbots-none"]))
    if kind == "no-chatbots":
        return types.SimpleNamespace()
    if kind == "chatbots-list":
        return types.SimpleNamespace(chatbots=[("prop-x", None)])
    if kind == "chatbots-none":
        return types.SimpleNamespace(chatbots=None)
    ids = draw(st.lists(CHATBOT_IDS if kind == "namespace" else STRING_IDS,
                        max_size=4, unique=True))
    chatbots = {}
    for chatbot_id in ids:
        if draw(st.sampled_from(["record"] * 19 + ["no-pipeline-attribute"])) != "record":
            chatbots[chatbot_id] = object()
        else:
            chatbots[chatbot_id] = types.SimpleNamespace(pipeline=draw(pipeline_sections()))
    if kind == "model":
        return H.AppConfig(chatbots=chatbots, user_chatbots={})
    return types.SimpleNamespace(chatbots=chatbots)


def chatbot_ids_of(app_config):
    chatbots = getattr(app_config, "chatbots", None)
    return list(chatbots) if isinstance(chatbots, dict) else []


@settings(max_examples=EXAMPLES * 4 // 3, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(configs=st.lists(app_configs(), min_size=1, max_size=3),
       plugin_name=st.sampled_from(["met"] * 6 + ["prop-a", "prop-b", "prop-c", b"prop-a", ["prop-a"]]),
       fail_at=st.integers(0, 4))
def test_handler_over_broken_configurations(configs, plugin_name, fail_at):
    """Handlers built one after the other from broken configurations: each construction stores
    exactly what the reference stores up to the failure and raises the reference's exception;
    plugin initialisation then builds and caches exactly the reference's pipelines (or fails
    where it fails, keeping what was written); every query answers as the registries say."""
    storage = object()
    with isolated_handler() as recorder:
        handlers = []
        for app_config in configs:
            before = dict(live_registries()["_activated_configs"])
            expected_reg = copy_registries()
            expected_log = []
            expected = outcome(reference_prepare, expected_reg, app_config, expected_log)
            recorder.records.clear()
            actual = outcome(H.PipelineHandler, app_config, storage)
            event("construction: " + ("ok" if actual[0] == "ok" else actual[1][0].__name__))
            assert actual[0] == expected[0], (actual, expected)
            if actual[0] == "error":
                assert actual[1] == expected[1]
            else:
                handler = actual[1]
                assert handler.app_config is app_config and handler.chat_history_storage is storage
                handlers.append(handler)
            assert recorder.records == expected_log
            live = live_registries()
            assert list(live["_chatbot_configs"].items()) == list(expected_reg["_chatbot_configs"].items())
            for name in ("_activated_configs", "_builders", "_pipeline_cache"):
                assert live[name] == expected_reg[name], name
            # The mappings filed by one run share its preset records, each in a dictionary of its own.
            filed = [m for t, m in live["_activated_configs"].items() if before.get(t) is not m]
            for a in filed:
                for b in filed:
                    if a is not b:
                        assert a.chatbot_preset_map is not b.chatbot_preset_map
                        assert all(a.chatbot_preset_map[k] is b.chatbot_preset_map[k] for k in a.chatbot_preset_map)

        if not handlers:
            return
        handler = handlers[-1]

        if plugin_name == "met":  # a type of a stored chatbot that has a preset mapping
            activated = live_registries()["_activated_configs"]
            met = [c.pipeline_type for c in live_registries()["_chatbot_configs"].values() if c.pipeline_type in activated]
            plugin_name = met[-1] if met else "prop-a"
        plugin = FakePlugin(plugin_name, fail_at)
        twin = FakePlugin(plugin_name, fail_at)
        expected_reg = copy_registries()
        expected = outcome(reference_initialize, expected_reg, twin)
        actual = outcome(H.PipelineHandler.initialize_plugin, handler, plugin)
        event("initialisation: " + ("ok" if actual[0] == "ok" else actual[1][0].__name__))
        event(f"builds: {min(len(plugin.builds), 3)}")
        assert actual == expected, (actual, expected)
        assert plugin.builds == twin.builds
        for attribute in ("prompt_builder_catalogs", "lmrp_catalogs"):
            assert getattr(plugin, attribute, ABSENT) is getattr(twin, attribute, ABSENT)
        live = live_registries()
        assert {k: v is plugin for k, v in live["_builders"].items()} == {
            k: v is twin for k, v in expected_reg["_builders"].items()}
        assert live["_pipeline_cache"] == expected_reg["_pipeline_cache"]

        injections = H.PipelineHandler.create_injections(handler)
        assert list(injections.items()) == [(H.AppConfig, handler.app_config), (H.BaseChatHistoryStorage, storage)]

        reg = live_registries()
        untouched = copy_registries()
        ids = [i for c in configs for i in chatbot_ids_of(c)] + ["prop-never", ["unhashable"]]
        models = [sm.ModelName.from_string(m) for m in VALID_MODELS[:3] + VALID_MODELS[-2:]] + ["openai/gpt-4o", 5]
        for chatbot_id in ids:
            for query in ("get_pipeline_config", "get_use_tavrune", "get_max_file_size", "get_pipeline_type",
                          "get_pipeline_builder"):
                assert same_answer(outcome(getattr(handler, query), chatbot_id),
                                   outcome(query_expectation, reg, query, chatbot_id, None)), (query, chatbot_id)
            for model in models:
                assert same_answer(outcome(handler.get_pipeline, chatbot_id, model),
                                   outcome(query_expectation, reg, "get_pipeline", chatbot_id, model)), (chatbot_id, model)
        assert copy_registries() == untouched  # the queries only read


# --------------------------------------------------------------------------- tool decorators


class Escape(BaseException):
    """Not an Exception: a log call raising it must not be swallowed."""


def make_object(kind, name):
    if kind == "tool":
        return type(name, (BaseTool,), {"__module__": "prop_tools", "__annotations__": {"name": str, "description": str},
                                        "name": "t", "description": "d", "_run": lambda self: None})
    if kind == "tool-subclass":
        base = make_object("tool", name + "Base")
        decorators.tool_plugin("base")(base)
        return type(name, (base,), {"__module__": "prop_tools"})
    if kind == "plain-class":
        return type(name, (), {})
    if kind == "instance":
        return type(name, (), {})()
    if kind == "fake-mark":
        return type(name, (), {"_is_tool_plugin": 1})
    if kind == "hand-mark":
        return type(name, (), {"_is_tool_plugin": True})
    return {"int": 5, "none": None, "text": name, "function": lambda: None, "module": types, "builtin-class": int,
            "type": type, "tuple": (BaseTool,)}[kind]


OBJECT_KINDS = ["tool", "tool", "tool-subclass", "plain-class", "instance", "fake-mark", "hand-mark", "int", "none",
                "text", "function", "module", "builtin-class", "type", "tuple"]
# Class names hold any character but NUL and lone surrogates (type() refuses those).
CLASS_NAMES = st.text(st.characters(exclude_categories=("Cs",), exclude_characters="\0"), min_size=1, max_size=8)
VERSIONS_ANY = st.one_of(st.text(max_size=5), st.integers(), st.none(), st.floats(allow_nan=False), st.builds(object))
LOGGERS = st.sampled_from(["keep", "raises", "escape", "no-info", "delete"])


class RaisingLogger:
    def __init__(self, error):
        self.error = error

    def info(self, message):
        raise self.error


@PROPERTY
@given(kind=st.sampled_from(OBJECT_KINDS), name=CLASS_NAMES, version=VERSIONS_ANY, logger=LOGGERS)
def test_tool_decorators_over_arbitrary_objects(kind, name, version, logger):
    """The decorator marks exactly the BaseTool subclasses (returning the class itself), rejects
    other classes with its TypeError and non-classes with issubclass's, touching nothing; a
    failing log call is swallowed unless it is no Exception; the queries answer for anything."""
    obj = make_object(kind, name)
    own = dict(vars(obj)) if hasattr(obj, "__dict__") and not isinstance(obj, types.ModuleType) else None
    saved = decorators.__dict__.get("logger")
    try:
        if logger == "raises":
            decorators.logger = RaisingLogger(RuntimeError("log down"))
        elif logger == "escape":
            decorators.logger = RaisingLogger(Escape())
        elif logger == "no-info":
            decorators.logger = object()
        elif logger == "delete":
            del decorators.logger
        decorator = decorators.tool_plugin(version)
        assert decorator.__closure__[0].cell_contents is version
        is_class = isinstance(obj, type)
        is_tool = is_class and issubclass(obj, BaseTool)
        try:
            result = ("ok", decorator(obj))
        except Escape:
            result = ("escape",)
        except Exception as error:  # noqa: BLE001
            result = ("error", describe_error(error))
    finally:
        if saved is not None:
            decorators.logger = saved

    if not is_class:
        expected = outcome(issubclass, obj, BaseTool)
        assert result == expected
    elif not is_tool:
        assert result[0] == "error" and result[1][:2] == (TypeError, format(obj.__name__, "") + " is not a subclass of BaseTool") and result[1][3] is None
    if not is_tool:
        if own is not None:
            assert dict(vars(obj)) == own
        return
    assert result == (("escape",) if logger == "escape" else ("ok", obj))
    metadata = vars(obj)["_plugin_metadata"]
    assert list(metadata) == ["version", "tool_class", "module"]
    assert metadata["version"] is version and metadata["tool_class"] == obj.__name__ and metadata["module"] == obj.__module__
    assert vars(obj)["_is_tool_plugin"] is True
    assert decorators.is_tool_plugin(obj) is True
    assert decorators.get_plugin_metadata(obj) is metadata


@PROPERTY
@given(kind=st.sampled_from(OBJECT_KINDS), name=CLASS_NAMES)
def test_tool_queries_over_arbitrary_objects(kind, name):
    """is_tool_plugin is True exactly for classes whose _is_tool_plugin is the True object;
    get_plugin_metadata returns their dictionary or raises the ValueError naming the object,
    or the AttributeError of an object without a __name__."""
    obj = make_object(kind, name)
    marked = isinstance(obj, type) and getattr(obj, "_is_tool_plugin", False) is True
    assert decorators.is_tool_plugin(obj) is marked
    actual = outcome(decorators.get_plugin_metadata, obj)
    if marked:
        assert actual == ("ok", getattr(obj, "_plugin_metadata", {})) and (
            "_plugin_metadata" not in dir(obj) or actual[1] is obj._plugin_metadata)
    elif hasattr(obj, "__name__"):
        assert actual[0] == "error" and actual[1][:2] == (ValueError, format(obj.__name__, "") + " is not a decorated tool plugin") and actual[1][3] is None
    else:
        assert actual[0] == "error" and actual[1][0] is AttributeError


# --------------------------------------------------------------------------- hostile objects

HOSTILE = """
import base64, json, sys, types
import logging; logging.getLogger("vorn_plugin").addHandler(logging.NullHandler())
import vorn_plugin.supported_models as sm
import vorn_plugin.pipeline.pipeline_handler as H
import vorn_plugin.tools.decorators as D
from langchain_core.tools import BaseTool

class Boom(Exception):
    pass

class Hostile:
    def __getattr__(self, name): raise Boom("attribute " + name)
    def __call__(self, *args, **kwargs): raise Boom("call")
    def __getitem__(self, key): raise Boom("item")
    def __iter__(self): raise Boom("iteration")
    def __contains__(self, key): raise Boom("contains")
    def __eq__(self, other): raise Boom("eq")
    def __format__(self, spec): raise Boom("format")
    __hash__ = None

REPLACEMENTS = {"None": None, "int": 5, "object": object(), "hostile": Hostile(), "dict": {}, "str": "x", "type": int}
b64 = lambda raw: base64.b64encode(raw).decode()
MODELS = ["openai/gpt-4o", "google/gemini-2.5-pro", "tgi/" + b64(b"http://a/"), "vllm/m@" + b64(b"http://a/"),
          "vllm/x", "nope/x", "no-slash"]
chatbots = {"a": types.SimpleNamespace(pipeline={"type": "t", "prompt_builder_catalogs": None, "lmrp_catalogs": None,
            "config": {"pipeline_preset_id": "p", "supported_models": {"openai/gpt-4o": {}, "tgi/" + b64(b"http://a/"): {}},
                       "use_tavrune": True}}),
            "b": types.SimpleNamespace(pipeline=None)}

class Plugin:
    name = "t"
    def build(self, config): return ("pipeline", str(config["model_name"]))

class Tool(BaseTool):
    name: str = "t"
    description: str = "d"
    def _run(self): return None

def model_names():
    for text in MODELS:
        yield lambda: str(sm.ModelName.from_string(text))
        yield lambda: sm.validate_model_name(text.partition("/")[2], text.partition("/")[0])
    yield lambda: sm.ModelName(provider="google", name="gemini-2.5-pro", version=None)

def handler():
    def flow():
        h = H.PipelineHandler(types.SimpleNamespace(chatbots=chatbots), None)
        H.PipelineHandler.create_injections(h)
        H.PipelineHandler.initialize_plugin(h, Plugin())
        for query in ("get_pipeline_config", "get_use_tavrune", "get_max_file_size", "get_pipeline_type",
                      "get_pipeline_builder"):
            for chatbot_id in ("a", "b", "z"):
                try:
                    getattr(h, query)(chatbot_id)
                except (KeyError, ValueError):
                    pass
        return h.get_pipeline("a", "openai/gpt-4o")
    yield flow

def tools():
    yield lambda: D.tool_plugin("1.0")(Tool)
    yield lambda: D.is_tool_plugin(Tool)
    yield lambda: D.get_plugin_metadata(Tool)

TARGETS = [
    (sm, ["Provider", "MODEL_MAP", "DEFAULT_VERSION_MAP", "HttpUrl", "ValidationError", "base64", "validate_model_name",
          "len", "sorted", "str", "set"], model_names),
    (H, ["logger", "ChatbotConfig", "PipelinePresetConfig", "ChatbotPresetMapping", "ModelName", "MODEL_KEY_MAP",
         "AppConfig", "BaseChatHistoryStorage", "str", "set", "list", "tuple", "format"], handler),
    (D, ["BaseTool", "Type", "inspect", "logger", "is_tool_plugin", "getattr", "format"], tools),
]
outcomes, system_errors, calls = {}, [], 0
baseline = {}
for module, names, operations in TARGETS:
    def run_all(label):
        global calls
        results = []
        for operation in operations():
            calls += 1
            try:
                operation()
                results.append("ok")
            except Exception as error:
                results.append(type(error).__name__)
                if isinstance(error, SystemError):
                    system_errors.append(label + ": " + repr(error))
        return results
    before = run_all(module.__name__)
    for name in names:
        for label, value in [*REPLACEMENTS.items(), ("deleted", KeyError)]:
            saved = module.__dict__.get(name, KeyError)
            if value is KeyError:
                module.__dict__.pop(name, None)
            else:
                module.__dict__[name] = value
            for result in run_all(f"{module.__name__}.{name}={label}"):
                outcomes[result] = outcomes.get(result, 0) + 1
            if saved is KeyError:
                module.__dict__.pop(name, None)
            else:
                module.__dict__[name] = saved
    if run_all(module.__name__) != before:
        system_errors.append(module.__name__ + ": answers changed after the names were restored")
print(json.dumps({"calls": calls, "outcomes": outcomes, "system_errors": system_errors}))
"""


def test_rebound_module_names_never_crash(fresh):
    """Every module-level name the operations look up, rebound to None, an int, a bare object,
    an object that raises from every operation, a dict, a string or a class, or deleted: each
    call raises an ordinary exception or succeeds, never crashes or raises SystemError (a C API
    call used on the wrong type), and the restored names give the original answers again."""
    report = json.loads(fresh(HOSTILE).splitlines()[-1])
    assert report["system_errors"] == []
    assert "SystemError" not in report["outcomes"] and report["calls"] > 1000


MUTATION = """
import json, types
import logging; logging.getLogger("vorn_plugin").addHandler(logging.NullHandler())
import vorn_plugin.pipeline.pipeline_handler as H

def section(models):
    return {"type": "t", "prompt_builder_catalogs": None, "lmrp_catalogs": None,
            "config": {"pipeline_preset_id": "p", "supported_models": {m: {} for m in models}}}
results = {}
def run(label, fn):
    try:
        results[label] = ["ok", repr(fn())]
    except Exception as error:
        results[label] = [type(error).__name__, str(error)]

# The host's chatbot map grows while the handler walks it (from the warning it logs).
chatbots = {"a": types.SimpleNamespace(pipeline=section(["openai/gpt-4o"])), "b": types.SimpleNamespace(pipeline=None),
            "c": types.SimpleNamespace(pipeline=section(["openai/gpt-4o"]))}
class GrowingLogger:
    def warning(self, message): chatbots["added"] = types.SimpleNamespace(pipeline=None)
    def info(self, message): pass
saved, H.logger = H.logger, GrowingLogger()
run("chatbots grow during preparation", lambda: H.PipelineHandler(types.SimpleNamespace(chatbots=chatbots), None))
H.logger = saved

handler = H.PipelineHandler(types.SimpleNamespace(chatbots={"a": types.SimpleNamespace(pipeline=section(["openai/gpt-4o"]))}), None)
mapping = H.PipelineHandler._activated_configs["t"]
preset = mapping.chatbot_preset_map["a"]

# A build that adds a chatbot to the preset map being walked.
class GrowingMap:
    name = "t"
    def build(self, config):
        mapping.chatbot_preset_map["added"] = preset
        return 1
H.PipelineHandler._chatbot_configs["added"] = H.PipelineHandler._chatbot_configs["a"]
run("preset map grows during initialisation", lambda: H.PipelineHandler.initialize_plugin(handler, GrowingMap()))
del mapping.chatbot_preset_map["added"]

# A build that appends models to the list being walked: the loop sees them, as a list's does.
class GrowingModels:
    name = "t"
    builds = 0
    def build(self, config):
        GrowingModels.builds += 1
        if GrowingModels.builds < 4:
            preset.supported_models.append("openai/gpt-4o-mini")
        return GrowingModels.builds
run("models grow during initialisation", lambda: (H.PipelineHandler.initialize_plugin(handler, GrowingModels()), GrowingModels.builds))

# A build that constructs another handler and queries the first one.
class Reentrant:
    name = "t"
    def build(self, config):
        H.PipelineHandler(types.SimpleNamespace(chatbots={"a": types.SimpleNamespace(pipeline=section(["routable/gpt"]))}), None)
        return handler.get_pipeline_config("a")
run("reentrant build", lambda: (H.PipelineHandler.initialize_plugin(handler, Reentrant()), sorted(H.PipelineHandler._pipeline_cache)))
print(json.dumps(results))
"""


def test_registries_and_host_maps_changing_during_iteration(fresh):
    """Maps that change while the handler walks them give the interpreter's RuntimeError, a list
    of models that grows is walked to its end, and a build may re-enter the handler (which
    then goes on with what it had read)."""
    results = json.loads(fresh(MUTATION).splitlines()[-1])
    changed = ["RuntimeError", "dictionary changed size during iteration"]
    assert results["chatbots grow during preparation"] == changed
    assert results["preset map grows during initialisation"] == changed
    assert results["models grow during initialisation"] == ["ok", "(None, 4)"]
    # The new handler replaced chatbot a's records; the walk goes on over the old preset's models.
    assert results["reentrant build"] == ["ok", "(None, [('a', 'openai/gpt-4o'), ('a', 'openai/gpt-4o-mini')])"]
