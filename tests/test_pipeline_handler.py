"""vorn_plugin.pipeline.pipeline_handler: records, preparation of the registries and the queries.

The registries are class attributes shared by every handler of a module run,
so every test that touches them works on a fresh run of the module body (the
`ph` fixture).
"""

import contextlib
import importlib
import inspect
import logging
import sys
import typing
from types import SimpleNamespace

import pydantic
import pytest

import vorn_core.utils
import zarn_core
from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog
from vorn_pipeline.pipeline.pipeline import Pipeline
from zarn_core.plugin.handler import PluginHandler

MODULE = "vorn_plugin.pipeline.pipeline_handler"


# ---- support shared with test_pipeline_handler_plugins -------------------------------


class Chatbot:
    """The host's chatbot record: the handler reads only `pipeline`."""

    def __init__(self, pipeline):
        self.pipeline = pipeline


class Unreadable:
    """A chatbot record that must never be read."""

    @property
    def pipeline(self):
        raise AssertionError("this chatbot must not be read")


def section(type_="T1", preset="preset-1", models=("openai/gpt-4o",), *, prompts=None, lmrps=None, **config):
    """A chatbot's pipeline section with its pipeline configuration mapping."""
    return {
        "type": type_,
        "config": {"pipeline_preset_id": preset, "supported_models": {m: {} for m in models}, **config},
        "prompt_builder_catalogs": prompts,
        "lmrp_catalogs": lmrps,
    }


def app_config(ph, **chatbots):
    return ph.AppConfig(chatbots={k: Chatbot(v) for k, v in chatbots.items()}, user_chatbots={})


def registries(ph):
    """The four class-level registries, as (name, copy) pairs."""
    cls = ph.PipelineHandler
    return {name: dict(getattr(cls, name)) for name in REGISTRIES}


REGISTRIES = ("_activated_configs", "_chatbot_configs", "_builders", "_pipeline_cache")


def logged(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == MODULE]


@pytest.fixture
def ph(caplog):
    """A fresh run of the module body (new, empty registries); the previous module is restored afterwards."""
    package = importlib.import_module("vorn_plugin.pipeline")
    previous = sys.modules.pop(MODULE, None)
    previous_attr = package.__dict__.get("pipeline_handler")
    module = importlib.import_module(MODULE)
    caplog.set_level(logging.INFO, logger=MODULE)
    yield module
    sys.modules.pop(MODULE, None)
    if previous is not None:
        sys.modules[MODULE] = previous
    if previous_attr is not None:
        package.pipeline_handler = previous_attr
    else:
        package.__dict__.pop("pipeline_handler", None)


# ---- the module --------------------------------------------------------------------


def test_module_namespace_in_order(ph):
    from pydantic import BaseModel, ConfigDict
    from vorn_plugin.config.app_config import AppConfig
    from vorn_plugin.storage.base_chat_history_storage import BaseChatHistoryStorage
    from vorn_plugin.supported_models import MODEL_KEY_MAP, ModelName

    own = [n for n in vars(ph) if not (n.startswith("__") and n.endswith("__"))]
    assert own == [
        "Any", "Type", "Plugin", "PluginHandler", "LoggerManager", "PromptBuilderCatalog",
        "LMRequestProcessorCatalog", "Pipeline", "BaseChatHistoryStorage", "BaseModel", "ConfigDict",
        "AppConfig", "MODEL_KEY_MAP", "ModelName", "ChatbotConfig", "PipelinePresetConfig",
        "ChatbotPresetMapping", "logger", "PipelineHandler",
    ]  # fmt: skip
    imported = {
        "Any": typing.Any, "Type": typing.Type, "Plugin": zarn_core.Plugin, "PluginHandler": PluginHandler,
        "LoggerManager": vorn_core.utils.LoggerManager, "PromptBuilderCatalog": PromptBuilderCatalog,
        "LMRequestProcessorCatalog": LMRequestProcessorCatalog, "Pipeline": Pipeline,
        "BaseChatHistoryStorage": BaseChatHistoryStorage, "BaseModel": BaseModel, "ConfigDict": ConfigDict,
        "AppConfig": AppConfig, "MODEL_KEY_MAP": MODEL_KEY_MAP, "ModelName": ModelName,
    }  # fmt: skip
    assert {name: getattr(ph, name) for name in imported} == imported
    assert all(getattr(ph, name) is value for name, value in imported.items())
    assert ph.__doc__ == (
        "Pipeline handler for pipeline builder plugins.\n\n"
        "This handler manages pipeline builder plugins and provides necessary services.\n"
    )
    assert ph.logger is logging.getLogger(MODULE)


def test_logger_is_requested_once_with_the_module_name(ph, monkeypatch):
    calls = []

    class RecordingManager:
        def __init__(self, *args, **kwargs):
            calls.append(("init", args, kwargs))

        def get_logger(self, *args, **kwargs):
            calls.append(("get_logger", args, kwargs))
            return "the logger"

    monkeypatch.setattr(vorn_core.utils, "LoggerManager", RecordingManager)
    sys.modules.pop(MODULE)
    module = importlib.import_module(MODULE)
    assert calls == [("init", (), {}), ("get_logger", (MODULE,), {})]
    assert module.logger == "the logger"


def test_a_missing_host_name_fails_the_import(ph, monkeypatch):
    monkeypatch.delattr(vorn_core.utils, "LoggerManager")
    sys.modules.pop(MODULE)
    with pytest.raises(ImportError, match="cannot import name 'LoggerManager' from 'vorn_core.utils'"):
        importlib.import_module(MODULE)
    assert MODULE not in sys.modules


# ---- the records ---------------------------------------------------------------------


def record_shapes(ph):
    return {
        "ChatbotConfig": (
            "Chatbot configuration class containing pipeline configs and metadata.",
            {
                "pipeline_type": str,
                "pipeline_config": dict[str, typing.Any],
                "prompt_builder_catalogs": dict[str, PromptBuilderCatalog] | None,
                "lmrp_catalogs": dict[str, LMRequestProcessorCatalog] | None,
            },
        ),
        "PipelinePresetConfig": (
            "Pipeline preset configuration class.",
            {"preset_id": str, "supported_models": list[str]},
        ),
        "ChatbotPresetMapping": (
            "Chatbot preset mapping.",
            {"pipeline_type": str, "chatbot_preset_map": dict[str, ph.PipelinePresetConfig]},
        ),
    }


@pytest.mark.parametrize("name", ["ChatbotConfig", "PipelinePresetConfig", "ChatbotPresetMapping"])
def test_record_class_shape(ph, name):
    summary, annotations = record_shapes(ph)[name]
    cls = getattr(ph, name)
    assert cls.__bases__ == (pydantic.BaseModel,)
    assert type(cls) is type(pydantic.BaseModel)
    assert (cls.__module__, cls.__qualname__) == (MODULE, name)
    assert cls.__doc__.startswith(summary + "\n\nAttributes:\n")
    assert list(cls.__annotations__.items()) == list(annotations.items())
    assert list(cls.model_fields) == list(annotations)
    assert all(field.is_required() for field in cls.model_fields.values())
    for field in annotations:
        assert f"\n    {field} (" in cls.__doc__
    assert [k for k in cls.__dict__ if k in ("__module__", "__doc__", "__annotations__")] == [
        "__module__", "__doc__", "__annotations__",
    ]  # fmt: skip
    expected_config = {"arbitrary_types_allowed": True} if name == "ChatbotConfig" else {}
    assert cls.model_config == expected_config


def test_chatbot_config_validation(ph):
    nested = {"depth": 1}
    config = {"use_tavrune": True, "nested": nested}
    prompts = {"p": PromptBuilderCatalog()}
    record = ph.ChatbotConfig(
        pipeline_type="T1", pipeline_config=config, prompt_builder_catalogs=prompts, lmrp_catalogs=None, extra=1
    )
    assert record.pipeline_config == config and record.pipeline_config is not config
    assert record.pipeline_config["nested"] is nested
    assert record.prompt_builder_catalogs == prompts and record.prompt_builder_catalogs is not prompts
    assert record.prompt_builder_catalogs["p"] is prompts["p"]
    assert record.lmrp_catalogs is None
    assert not hasattr(record, "extra")
    config["later"] = 1
    nested["depth"] = 2
    assert "later" not in record.pipeline_config and record.pipeline_config["nested"]["depth"] == 2


@pytest.mark.parametrize(
    "changes",
    [
        {"prompt_builder_catalogs": {"p": LMRequestProcessorCatalog()}},
        {"lmrp_catalogs": {"l": PromptBuilderCatalog()}},
        {"lmrp_catalogs": {"l": object()}},
        {"pipeline_config": {1: "not a str key"}},
        {"pipeline_config": ["not", "a", "mapping"]},
        {"pipeline_type": 3},
        {"lmrp_catalogs": ...},
    ],
)
def test_chatbot_config_rejects(ph, changes):
    fields = {"pipeline_type": "T1", "pipeline_config": {}, "prompt_builder_catalogs": None, "lmrp_catalogs": None}
    fields.update(changes)
    fields = {k: v for k, v in fields.items() if v is not ...}
    with pytest.raises(pydantic.ValidationError):
        ph.ChatbotConfig(**fields)


def test_preset_records_share_presets_not_maps(ph):
    models = ["openai/gpt-4o", "openai/o1"]
    preset = ph.PipelinePresetConfig(preset_id="p", supported_models=models)
    assert preset.supported_models == models and preset.supported_models is not models
    with pytest.raises(pydantic.ValidationError):
        ph.PipelinePresetConfig(preset_id="p", supported_models=["ok", 3])
    presets = {"a": preset}
    first = ph.ChatbotPresetMapping(pipeline_type="T1", chatbot_preset_map=presets)
    second = ph.ChatbotPresetMapping(pipeline_type="T2", chatbot_preset_map=presets)
    assert first.chatbot_preset_map is not second.chatbot_preset_map
    assert first.chatbot_preset_map["a"] is second.chatbot_preset_map["a"] is preset


# ---- the handler class ----------------------------------------------------------------

METHODS = [
    # name, kind, parameters with annotations, return annotation (inspect.Signature.empty: none), summary line
    ("__init__", "function", [("self", None), ("app_config", "AppConfig"), ("chat_history_storage", "BaseChatHistoryStorage")], inspect.Signature.empty, "Initialize the pipeline handler."),
    ("create_injections", "classmethod", [("cls", None), ("instance", "'PipelineHandler'")], "dict[Type[Any], Any]", "Create injection mappings for pipeline builder plugins."),
    ("initialize_plugin", "classmethod", [("cls", None), ("instance", "'PipelineHandler'"), ("plugin", "Plugin")], "None", "Initialize plugin-specific resources."),
    ("get_pipeline_builder", "function", [("self", None), ("chatbot_id", "str")], "Plugin", "Get a pipeline builder instance for the given chatbot."),
    ("get_pipeline", "function", [("self", None), ("chatbot_id", "str"), ("model_name", "ModelName")], "Pipeline", "Get a pipeline instance for the given chatbot and model name."),
    ("get_pipeline_config", "function", [("self", None), ("chatbot_id", "str")], "dict[str, Any]", "Get the pipeline configuration by chatbot ID."),
    ("get_pipeline_type", "function", [("self", None), ("chatbot_id", "str")], "str", "Get the pipeline type for the given chatbot."),
    ("get_use_tavrune", "function", [("self", None), ("chatbot_id", "str")], "bool", "Get whether Tavrune should be used for this chatbot."),
    ("get_max_file_size", "function", [("self", None), ("chatbot_id", "str")], "int | None", "Get maximum file size for the given chatbot."),
    ("_prepare_pipelines", "function", [("self", None)], "None", "Build pipeline configurations from the chatbots configuration."),
    ("_validate_pipeline", "function", [("self", None), ("chatbot_id", "str")], "None", "Validate the pipeline configuration exists."),
]  # fmt: skip


def test_handler_class_namespace(ph):
    cls = ph.PipelineHandler
    assert cls.__bases__ == (PluginHandler,)
    assert (cls.__module__, cls.__qualname__) == (MODULE, "PipelineHandler")
    assert cls.__doc__.startswith("Handler for pipeline builder plugins.\n\n")
    for documented in ("app_config (AppConfig)", *(f"{name} (" for name in REGISTRIES)):
        assert documented in cls.__doc__
    assert list(cls.__dict__)[:8] == ["__module__", "__doc__", "__annotations__", *REGISTRIES, "__init__"]
    assert [k for k in cls.__dict__ if k in {m[0] for m in METHODS}] == [m[0] for m in METHODS]
    assert list(cls.__annotations__.items()) == [
        ("app_config", ph.AppConfig),
        ("_activated_configs", dict[str, ph.ChatbotPresetMapping]),
        ("_chatbot_configs", dict[str, ph.ChatbotConfig]),
        ("_builders", dict[str, ph.Plugin]),
        ("_pipeline_cache", dict[tuple[str, str], Pipeline]),
    ]
    assert "app_config" not in cls.__dict__ and "chat_history_storage" not in cls.__annotations__
    assert all(type(cls.__dict__[name]) is dict and not cls.__dict__[name] for name in REGISTRIES)
    assert len({id(cls.__dict__[name]) for name in REGISTRIES}) == 4


def test_each_run_of_the_body_makes_new_registries(ph):
    ph.PipelineHandler(app_config(ph, a=section()), None)
    sys.modules.pop(MODULE)
    again = importlib.import_module(MODULE)
    assert again.PipelineHandler is not ph.PipelineHandler
    assert all(getattr(again.PipelineHandler, name) == {} for name in REGISTRIES)
    assert list(ph.PipelineHandler._chatbot_configs) == ["a"]


def test_a_fresh_import_brings_its_dependencies(fresh):
    out = fresh(
        """
        import sys
        import vorn_plugin.pipeline.pipeline_handler as ph
        deps = ["vorn_plugin.storage.base_chat_history_storage", "vorn_plugin.config.app_config",
                "vorn_plugin.supported_models", "vorn_plugin.pipeline.pipeline_plugin"]
        print([name in sys.modules for name in deps])
        print(ph.logger.name, ph.ChatbotConfig.__module__)
        """
    )
    assert out.splitlines() == ["[True, True, True, False]", f"{MODULE} {MODULE}"]


@pytest.mark.parametrize("name, kind, params, returns, summary", METHODS, ids=[m[0] for m in METHODS])
def test_handler_operation_shape(ph, name, kind, params, returns, summary):
    member = ph.PipelineHandler.__dict__[name]
    assert type(member).__name__ == kind
    function = member.__func__ if kind == "classmethod" else member
    assert inspect.isfunction(function)
    assert (function.__qualname__, function.__module__) == (f"PipelineHandler.{name}", MODULE)
    assert function.__globals__ is vars(ph)
    assert function.__defaults__ is None and function.__kwdefaults__ is None
    signature = inspect.signature(function)
    names = {"Any": typing.Any, "Type": typing.Type, **vars(ph)}
    expected = [
        inspect.Parameter(
            p, inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=inspect.Parameter.empty if a is None else eval(a, names)
        )
        for p, a in params
    ]
    assert list(signature.parameters.values()) == expected
    expected_return = returns if returns is inspect.Signature.empty else eval(returns, names)
    assert signature.return_annotation == expected_return
    assert function.__doc__.split("\n")[0] == summary
    if name == "_prepare_pipelines":
        assert function.__doc__ == summary


def test_documented_sections(ph):
    cls = ph.PipelineHandler
    assert "Args:\n    instance (PipelineHandler): The handler instance providing injections." in cls.create_injections.__doc__
    assert "Returns:\n    dict[Type[Any], Any]: Dictionary mapping service types to their instances." in cls.create_injections.__doc__
    doc = cls.initialize_plugin.__doc__
    assert "This method is called after plugin creation and service injection." in doc
    assert "For each pipeline builder plugin, we build pipelines for all supported models and cache them." in doc
    assert "    instance (PipelineHandler): The handler instance.\n" in doc
    assert "    plugin (Plugin): The pipeline builder plugin instance.\n" in doc
    for name in ("get_pipeline_config", "get_use_tavrune", "get_max_file_size", "_validate_pipeline"):
        assert "\nRaises:\n    ValueError: " in getattr(cls, name).__doc__
    assert "Returns:" not in cls.get_pipeline_type.__doc__
    assert "model_name (ModelName): The model to use for inference." in cls.get_pipeline.__doc__


# ---- construction ---------------------------------------------------------------------


def test_construction_files_records_and_mappings(ph, caplog):
    storage = object()
    config = app_config(
        ph,
        a=section("T1", "p-a", ["openai/gpt-4o", "openai/o1", "anthropic/claude-3-opus"], use_tavrune=True),
        b=None,
        c=section("T2", "p-c", [], use_tavrune=False, max_file_size=0),
        d={},
    )
    handler = ph.PipelineHandler(config, storage)
    cls = ph.PipelineHandler

    assert handler.app_config is config and handler.chat_history_storage is storage
    assert "app_config" not in cls.__dict__
    assert logged(caplog) == [
        ("INFO", "Storing pipeline config for chatbot `a`"),
        ("WARNING", "Pipeline config not found for chatbot `b`"),
        ("INFO", "Storing pipeline config for chatbot `c`"),
        ("WARNING", "Pipeline config not found for chatbot `d`"),
    ]
    assert list(cls._chatbot_configs) == ["a", "c"]
    a = cls._chatbot_configs["a"]
    assert type(a) is ph.ChatbotConfig and a.pipeline_type == "T1"
    assert a.pipeline_config == config.chatbots["a"].pipeline["config"]
    assert cls._chatbot_configs["c"].pipeline_type == "T2"
    assert sorted(cls._activated_configs) == ["T1", "T2"]
    t1, t2 = cls._activated_configs["T1"], cls._activated_configs["T2"]
    assert (type(t1), t1.pipeline_type, t2.pipeline_type) == (ph.ChatbotPresetMapping, "T1", "T2")
    assert list(t1.chatbot_preset_map) == list(t2.chatbot_preset_map) == ["a", "c"]
    assert t1.chatbot_preset_map is not t2.chatbot_preset_map
    assert t1.chatbot_preset_map["a"] is t2.chatbot_preset_map["a"]
    preset = t1.chatbot_preset_map["a"]
    assert (preset.preset_id, preset.supported_models) == ("p-a", ["openai/gpt-4o", "openai/o1", "anthropic/claude-3-opus"])
    assert t1.chatbot_preset_map["c"].supported_models == []
    assert cls._builders == {} and cls._pipeline_cache == {}
    assert vars(handler) == {"app_config": config, "chat_history_storage": storage}


def test_an_empty_configuration_logs_and_changes_nothing(ph, caplog):
    ph.PipelineHandler(app_config(ph, a=section()), None)
    before = registries(ph)
    caplog.clear()
    ph.PipelineHandler(ph.AppConfig(chatbots={}, user_chatbots={}), None)
    assert logged(caplog) == []
    assert registries(ph) == before


def test_the_base_constructor_is_never_called(ph, monkeypatch):
    def refuse(self, *args, **kwargs):
        raise AssertionError("PluginHandler.__init__ called")

    monkeypatch.setattr(PluginHandler, "__init__", refuse, raising=False)
    handler = ph.PipelineHandler(app_config(ph, a=section()), None)
    assert handler.get_pipeline_type("a") == "T1"


# ---- queries ---------------------------------------------------------------------------


class Build:
    """A plugin of one pipeline type whose pipelines remember their configuration."""

    def __init__(self, name):
        self.name = name

    def build(self, pipeline_config):
        return Pipeline(pipeline_config)


def not_found(chatbot_id):
    return ValueError, f"Pipeline configuration for chatbot `{chatbot_id}` not found"


@pytest.fixture
def three_states(ph):
    """`built` has pipelines, `stored` has a record but no pipelines, `missing` was never configured."""
    handler = ph.PipelineHandler(
        app_config(
            ph,
            built=section("T1", models=["openai/gpt-4o"], use_tavrune="yes", max_file_size=10),
            stored=section("T1", models=[], use_tavrune=False),
            skipped=None,
        ),
        None,
    )
    plugin = Build("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    return handler, plugin


QUERY_CASES = [
    # query, chatbot, expected: a value name, or (exception type, argument)
    ("get_pipeline_config", "missing", not_found("missing")),
    ("get_pipeline_config", "skipped", not_found("skipped")),
    ("get_pipeline_config", "stored", "config"),
    ("get_pipeline_config", "built", "config"),
    ("get_use_tavrune", "missing", not_found("missing")),
    ("get_use_tavrune", "stored", False),
    ("get_use_tavrune", "built", "yes"),
    ("get_max_file_size", "missing", not_found("missing")),
    ("get_max_file_size", "stored", None),
    ("get_max_file_size", "built", 10),
    ("get_pipeline_type", "missing", (KeyError, "missing")),
    ("get_pipeline_type", "skipped", (KeyError, "skipped")),
    ("get_pipeline_type", "stored", "T1"),
    ("get_pipeline_type", "built", "T1"),
    ("get_pipeline_builder", "missing", (KeyError, "missing")),
    ("get_pipeline_builder", "stored", (KeyError, "stored")),
    ("get_pipeline_builder", "built", "plugin"),
]


@pytest.mark.parametrize("query, chatbot, expected", QUERY_CASES)
def test_query_by_state(ph, three_states, query, chatbot, expected):
    handler, plugin = three_states
    call = lambda: getattr(handler, query)(chatbot)  # noqa: E731
    if isinstance(expected, tuple):
        error, argument = expected
        with pytest.raises(error) as info:
            call()
        assert type(info.value) is error and info.value.args == (argument,)
    elif expected == "config":
        assert call() is ph.PipelineHandler._chatbot_configs[chatbot].pipeline_config
    elif expected == "plugin":
        assert call() is plugin
    else:
        result = call()
        assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "chatbot, model, found",
    [
        ("built", "openai/gpt-4o", True),
        ("built", "model", True),
        ("built", "openai/o1", False),
        ("stored", "model", False),
        ("missing", "model", False),
        ("built", 5, False),
    ],
)
def test_get_pipeline(ph, three_states, chatbot, model, found):
    handler, _ = three_states
    model_name = ph.ModelName.from_string("openai/gpt-4o") if model == "model" else model
    if found:
        pipeline = handler.get_pipeline(chatbot, model_name)
        assert pipeline is ph.PipelineHandler._pipeline_cache[("built", "openai/gpt-4o")]
        assert pipeline.config["model_name"] == ph.ModelName.from_string("openai/gpt-4o")
    else:
        with pytest.raises(KeyError) as info:
            handler.get_pipeline(chatbot, model_name)
        assert info.value.args == ((chatbot, str(model_name)),)


def test_pipeline_config_is_the_stored_mapping(ph, three_states):
    handler, _ = three_states
    config = handler.get_pipeline_config("stored")
    assert handler.get_pipeline_config("stored") is config
    config["use_tavrune"] = "changed"
    config["max_file_size"] = 0
    assert handler.get_use_tavrune("stored") == "changed"
    assert handler.get_max_file_size("stored") == 0
    del config["use_tavrune"]
    with pytest.raises(KeyError) as info:
        handler.get_use_tavrune("stored")
    assert info.value.args == ("use_tavrune",)


# ---- registries shared by every handler -------------------------------------------------


def test_registries_are_shared_and_never_cleared(ph, caplog):
    first = ph.PipelineHandler(app_config(ph, a=section("T1", "p1"), b=section("T1", "p1")), None)
    records = dict(ph.PipelineHandler._chatbot_configs)
    t1 = ph.PipelineHandler._activated_configs["T1"]
    caplog.clear()
    second = ph.PipelineHandler(app_config(ph, a=None, b=section("T2", "p2"), c=section("T2", "p3")), "storage")

    assert logged(caplog) == [
        ("WARNING", "Pipeline config not found for chatbot `a`"),
        ("INFO", "Storing pipeline config for chatbot `b`"),
        ("INFO", "Storing pipeline config for chatbot `c`"),
    ]
    for handler in (first, second):
        assert handler.get_pipeline_config("a") is records["a"].pipeline_config
        assert handler.get_pipeline_type("b") == "T2"
        assert handler.get_pipeline_type("c") == "T2"
    assert ph.PipelineHandler._chatbot_configs["a"] is records["a"]
    assert ph.PipelineHandler._activated_configs["T1"] is t1
    assert list(ph.PipelineHandler._activated_configs["T2"].chatbot_preset_map) == ["b", "c"]
    assert all(name not in vars(second) for name in REGISTRIES)
    assert (first.chat_history_storage, second.chat_history_storage) == (None, "storage")


def test_a_failing_construction_keeps_what_it_stored(ph, caplog):
    ph.PipelineHandler(app_config(ph, old=section("T0")), None)
    activated = dict(ph.PipelineHandler._activated_configs)
    caplog.clear()
    broken = section("T1")
    del broken["lmrp_catalogs"]
    config = ph.AppConfig(
        chatbots={"first": Chatbot(section("T1")), "second": Chatbot(broken), "third": Unreadable()},
        user_chatbots={},
    )
    with pytest.raises(KeyError) as info:
        ph.PipelineHandler(config, None)
    assert info.value.args == ("lmrp_catalogs",)
    assert logged(caplog) == [
        ("INFO", "Storing pipeline config for chatbot `first`"),
        ("INFO", "Storing pipeline config for chatbot `second`"),
    ]
    assert list(ph.PipelineHandler._chatbot_configs) == ["old", "first"]
    assert ph.PipelineHandler._activated_configs == activated
    assert all(ph.PipelineHandler._activated_configs[k] is v for k, v in activated.items())


# ---- broken configurations ----------------------------------------------------------------


def without(key, inside_config=False):
    value = section()
    del (value["config"] if inside_config else value)[key]
    return value


def replaced(key, new, inside_config=False):
    value = section()
    (value["config"] if inside_config else value)[key] = new
    return value


BROKEN = [
    # id, app_config factory, error, KeyError argument (or None)
    ("no chatbots", lambda ph: SimpleNamespace(), AttributeError, None),
    ("chatbots without items", lambda ph: SimpleNamespace(chatbots=[("a", Chatbot(section()))]), AttributeError, None),
    ("record without pipeline", lambda ph: SimpleNamespace(chatbots={"a": object()}), AttributeError, None),
    ("no type", lambda ph: app_config(ph, a=without("type")), KeyError, "type"),
    ("no config", lambda ph: app_config(ph, a=without("config")), KeyError, "config"),
    ("no prompt catalogs", lambda ph: app_config(ph, a=without("prompt_builder_catalogs")), KeyError, "prompt_builder_catalogs"),
    ("no lmrp catalogs", lambda ph: app_config(ph, a=without("lmrp_catalogs")), KeyError, "lmrp_catalogs"),
    ("no preset id", lambda ph: app_config(ph, a=without("pipeline_preset_id", True)), KeyError, "pipeline_preset_id"),
    ("no supported models", lambda ph: app_config(ph, a=without("supported_models", True)), KeyError, "supported_models"),
    ("models as a list", lambda ph: app_config(ph, a=replaced("supported_models", ["openai/gpt-4o"], True)), AttributeError, None),
    ("type not a str", lambda ph: app_config(ph, a=replaced("type", 7)), pydantic.ValidationError, None),
    ("preset id not a str", lambda ph: app_config(ph, a=replaced("pipeline_preset_id", None, True)), pydantic.ValidationError, None),
    ("model key not a str", lambda ph: app_config(ph, a=replaced("supported_models", {1: {}}, True)), pydantic.ValidationError, None),
    ("wrong catalog type", lambda ph: app_config(ph, a=replaced("lmrp_catalogs", {"x": PromptBuilderCatalog()})), pydantic.ValidationError, None),
    ("catalogs not a map", lambda ph: app_config(ph, a=replaced("prompt_builder_catalogs", [PromptBuilderCatalog()])), pydantic.ValidationError, None),
    ("config not a mapping", lambda ph: app_config(ph, a={"type": "T1", "config": "text"}), TypeError, None),
    ("section not a mapping", lambda ph: app_config(ph, a="a section"), TypeError, None),
    ("items not pairs", lambda ph: SimpleNamespace(chatbots=SimpleNamespace(items=lambda: [("a",)])), ValueError, None),
]  # fmt: skip


@pytest.mark.parametrize("make, error, key", [b[1:] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_broken_configuration(ph, make, error, key):
    ph.PipelineHandler(app_config(ph, earlier=section("T0")), None)
    before = registries(ph)
    with pytest.raises(error) as info:
        ph.PipelineHandler(make(ph), None)
    if key is not None:
        assert type(info.value) is KeyError and info.value.args == (key,)
    after = registries(ph)
    assert after["_activated_configs"] == before["_activated_configs"]
    assert after["_builders"] == before["_builders"] and after["_pipeline_cache"] == before["_pipeline_cache"]
    assert list(after["_chatbot_configs"]) == ["earlier"]


def test_a_chatbot_record_is_read_in_order(ph):
    """Section and "config" reads are subscripts in a fixed order; "pipeline" is read twice."""
    reads = []

    class Tracing(dict):
        def __init__(self, label, *args):
            super().__init__(*args)
            self.label = label

        def __getitem__(self, key):
            reads.append((self.label, key))
            return super().__getitem__(key)

    class Record:
        @property
        def pipeline(self):
            reads.append(("record", "pipeline"))
            return self.section

    record = Record()
    config = Tracing("config", {"pipeline_preset_id": "p", "supported_models": {"openai/gpt-4o": {}}})
    record.section = Tracing(
        "section", {"type": "T1", "config": config, "prompt_builder_catalogs": None, "lmrp_catalogs": None}
    )
    ph.PipelineHandler(SimpleNamespace(chatbots={"a": record}), None)
    assert reads == [
        ("record", "pipeline"), ("record", "pipeline"), ("section", "type"),
        ("section", "config"), ("config", "pipeline_preset_id"),
        ("section", "config"), ("config", "supported_models"),
        ("section", "config"), ("section", "prompt_builder_catalogs"), ("section", "lmrp_catalogs"),
    ]  # fmt: skip


# ---- identifiers of any type ----------------------------------------------------------------


class Formatted:
    def __format__(self, format_spec):
        return f"<formatted {format_spec!r}>"

    def __hash__(self):
        return 1


IDENTIFIERS = [
    ("int", 7, "7"),
    ("none", None, "None"),
    ("tuple", ("x", 1), "('x', 1)"),
    ("nul and surrogate", "a\x00b\udcff", "a\x00b\udcff"),
    ("format hook", Formatted(), "<formatted ''>"),
]


@pytest.mark.parametrize("identifier, text", [i[1:] for i in IDENTIFIERS], ids=[i[0] for i in IDENTIFIERS])
def test_identifiers_of_any_type(ph, caplog, identifier, text):
    handler = ph.PipelineHandler(SimpleNamespace(chatbots={identifier: Chatbot(None)}), None)
    assert logged(caplog) == [("WARNING", f"Pipeline config not found for chatbot `{text}`")]
    for query in ("get_pipeline_config", "get_use_tavrune", "get_max_file_size"):
        with pytest.raises(ValueError) as info:
            getattr(handler, query)(identifier)
        assert info.value.args == (f"Pipeline configuration for chatbot `{text}` not found",)
    for query in ("get_pipeline_type", "get_pipeline_builder"):
        with pytest.raises(KeyError) as info:
            getattr(handler, query)(identifier)
        assert info.value.args == (identifier,)
    with pytest.raises(KeyError) as info:
        handler.get_pipeline(identifier, identifier)
    assert info.value.args == ((identifier, str(identifier)),)

    # The record is stored; a preset mapping keyed by anything but a str does not validate.
    caplog.clear()
    filing = pytest.raises(pydantic.ValidationError) if not isinstance(identifier, str) else contextlib.nullcontext()
    with filing:
        ph.PipelineHandler(SimpleNamespace(chatbots={identifier: Chatbot(section())}), None)
    assert logged(caplog) == [("INFO", f"Storing pipeline config for chatbot `{text}`")]
    assert handler.get_pipeline_type(identifier) == "T1"
    assert handler.get_pipeline_config(identifier)["pipeline_preset_id"] == "preset-1"


def test_an_unhashable_identifier_is_the_interpreters_type_error(ph):
    handler = ph.PipelineHandler(app_config(ph, a=section()), None)
    for query in ("get_pipeline_config", "get_pipeline_type", "get_pipeline_builder"):
        with pytest.raises(TypeError, match="unhashable type: 'list'"):
            getattr(handler, query)(["a"])


# ---- run-time name lookup and overrides ---------------------------------------------------------


def test_module_names_are_looked_up_when_used(ph, monkeypatch):
    messages = []
    monkeypatch.setattr(ph, "logger", SimpleNamespace(info=messages.append, warning=messages.append))
    ph.PipelineHandler(app_config(ph, a=section(), b=None), None)
    assert messages == ["Storing pipeline config for chatbot `a`", "Pipeline config not found for chatbot `b`"]

    for name in ("PipelinePresetConfig", "ChatbotConfig", "ChatbotPresetMapping", "logger"):
        with monkeypatch.context() as patch:
            patch.delattr(ph, name)
            with pytest.raises(NameError) as info:
                ph.PipelineHandler(app_config(ph, a=section()), None)
            assert str(info.value) == f"name '{name}' is not defined"


def test_calls_between_operations_go_through_the_instance(ph):
    calls = []

    class Handler(ph.PipelineHandler):
        def _prepare_pipelines(self):
            calls.append("prepare")

        def _validate_pipeline(self, chatbot_id):
            calls.append(("validate", chatbot_id))

    handler = Handler(app_config(ph, a=section()), None)
    assert calls == ["prepare"] and ph.PipelineHandler._chatbot_configs == {}
    ph.PipelineHandler(app_config(ph, a=section(max_file_size=3)), None)
    assert handler.get_max_file_size("a") == 3
    with pytest.raises(KeyError):
        handler.get_pipeline_config("unknown")
    assert calls[1:] == [("validate", "a"), ("validate", "unknown")]
