"""vorn_plugin.pipeline.pipeline_plugin: the abstract base of pipeline builder plugins."""

import abc
import inspect
import typing
from typing import Any, Generic, Optional, Type

import pytest
from pydantic import BaseModel, ValidationError

from vorn_inference.catalog.catalog import BaseCatalog
from vorn_pipeline.pipeline.pipeline import Pipeline
from zarn_core.plugin.plugin import Plugin

import vorn_plugin.pipeline.pipeline_plugin as module
from vorn_plugin.pipeline.base_pipeline_preset_config import BasePipelinePresetConfig
from vorn_plugin.pipeline.pipeline_handler import PipelineHandler
from vorn_plugin.pipeline.pipeline_plugin import PipelineBuilderPlugin

PipelineState = module.PipelineState
PipelinePresetConfig = module.PipelinePresetConfig
PipelineRuntimeConfig = module.PipelineRuntimeConfig


class Echo(PipelineBuilderPlugin):
    """A complete plugin: builds a pipeline over the mapping it gets."""

    name = "echo"

    def build(self, pipeline_config):
        return Pipeline(pipeline_config)

    def build_initial_state(self, request_config, pipeline_config, **kwargs):
        return {"request": request_config, "pipeline": pipeline_config, **kwargs}


class Preset(BaseModel):
    preset_id: str = "default"
    temperature: float | None = None


class Runtime(BaseModel):
    limit: int
    note: str | None = None


def plugin_class(**attributes):
    return type("Custom", (Echo,), {"__module__": __name__, **attributes})


def test_module_namespace(fresh):
    out = fresh(
        """
import vorn_plugin.pipeline.pipeline_plugin as m
print([n for n in vars(m) if not n.startswith("__")])
print(m.__doc__.splitlines()[0])
"""
    )
    assert out.splitlines() == [
        "['ABC', 'abstractmethod', 'Any', 'Generic', 'Type', 'TypeVar', 'Plugin', 'BaseCatalog', 'Pipeline', "
        "'PipelineHandler', 'PipelineState', 'PipelinePresetConfig', 'PipelineRuntimeConfig', 'PipelineBuilderPlugin']",
        "Base Pipeline Builder Plugin.",
    ]
    assert module.ABC is abc.ABC and module.abstractmethod is abc.abstractmethod
    assert (module.Any, module.Generic, module.Type, module.TypeVar) == (Any, Generic, Type, typing.TypeVar)
    assert module.Plugin is Plugin and module.BaseCatalog is BaseCatalog and module.Pipeline is Pipeline
    assert module.PipelineHandler is PipelineHandler


@pytest.mark.parametrize(
    "variable, name, bound",
    [
        (PipelineState, "PipelineState", None),
        (PipelinePresetConfig, "PipelinePresetConfig", "BasePipelinePresetConfig"),
        (PipelineRuntimeConfig, "PipelineRuntimeConfig", "BaseModel"),
    ],
)
def test_type_variables(variable, name, bound):
    assert isinstance(variable, typing.TypeVar)
    assert variable.__name__ == name
    assert variable.__module__ == "vorn_plugin.pipeline.pipeline_plugin"
    assert variable.__constraints__ == ()
    assert not variable.__covariant__ and not variable.__contravariant__
    if bound is None:
        assert variable.__bound__ is None
    else:
        assert variable.__bound__ == typing.ForwardRef(bound)


def test_preset_type_variable_is_not_the_handlers_record():
    import vorn_plugin.pipeline.pipeline_handler as handler

    assert isinstance(module.PipelinePresetConfig, typing.TypeVar)
    assert isinstance(handler.PipelinePresetConfig, type)


def test_bases_metaclass_and_generic_parameters():
    assert PipelineBuilderPlugin.__bases__ == (Plugin, Generic, abc.ABC)
    assert PipelineBuilderPlugin.__orig_bases__ == (Plugin, Generic[PipelineState, PipelinePresetConfig], abc.ABC)
    assert PipelineBuilderPlugin.__parameters__ == (PipelineState, PipelinePresetConfig)
    assert type(PipelineBuilderPlugin) is abc.ABCMeta
    assert PipelineBuilderPlugin.__module__ == "vorn_plugin.pipeline.pipeline_plugin"
    assert PipelineBuilderPlugin.__qualname__ == "PipelineBuilderPlugin"
    assert PipelineBuilderPlugin.__doc__.splitlines()[0] == "Base class for pipeline builder plugins."
    assert "__orig_bases__" in vars(PipelineBuilderPlugin)


@pytest.mark.parametrize("arguments", [(dict, Preset), (PipelineState, PipelinePresetConfig), (int, Any)])
def test_subscripting_with_two_arguments(arguments):
    alias = PipelineBuilderPlugin[arguments]
    assert typing.get_origin(alias) is PipelineBuilderPlugin
    assert typing.get_args(alias) == arguments

    class Concrete(Echo, PipelineBuilderPlugin[arguments]):
        pass

    assert Concrete.__orig_bases__ == (Echo, alias)
    assert isinstance(Concrete(), PipelineBuilderPlugin)


@pytest.mark.parametrize("arguments", [int, (int, str, float)])
def test_subscripting_with_another_count_fails(arguments):
    with pytest.raises(TypeError, match="Too (few|many) arguments"):
        PipelineBuilderPlugin[arguments]


def test_registered_for_the_handler():
    assert Plugin.handler_of(PipelineBuilderPlugin) is PipelineHandler
    assert Plugin.handler_of(Echo) is PipelineHandler


def test_for_handler_is_called_once_before_the_class_and_applied_after(fresh):
    out = fresh(
        """
import sys
from zarn_core.plugin.plugin import Plugin
events = []
original = Plugin.for_handler.__func__
def for_handler(cls, handler_class):
    namespace = vars(sys.modules["vorn_plugin.pipeline.pipeline_plugin"])
    events.append(("for_handler", handler_class.__qualname__, "PipelineRuntimeConfig" in namespace))
    register = original(cls, handler_class)
    def apply(plugin_class):
        events.append(("apply", plugin_class.__qualname__, register(plugin_class) is plugin_class))
        return "what the decorator returned"
    return apply
Plugin.for_handler = classmethod(for_handler)
Plugin.__init_subclass__ = classmethod(lambda cls, **kw: events.append(("class made", cls.__qualname__)))
from typing import Generic
from vorn_inference.catalog.catalog import BaseCatalog
def class_getitem(cls, item):  # BaseCatalog[Any] is evaluated by the class body
    events.append(("class body", repr(item)))
    return Generic.__class_getitem__.__func__(cls, item)
BaseCatalog.__class_getitem__ = classmethod(class_getitem)
import vorn_plugin.pipeline.pipeline_plugin as m
print(events)
print(m.PipelineBuilderPlugin)
"""
    )
    lines = out.splitlines()
    assert eval(lines[0]) == [
        ("for_handler", "PipelineHandler", True),
        ("class body", "typing.Any"),
        ("class made", "PipelineBuilderPlugin"),
        ("apply", "PipelineBuilderPlugin", True),
    ]
    assert lines[1:] == ["what the decorator returned"]


def test_failing_for_handler_fails_the_import(fresh):
    out = fresh(
        """
import sys
from zarn_core.plugin.plugin import Plugin
def for_handler(cls, handler_class):
    raise LookupError("no registry")
Plugin.for_handler = classmethod(for_handler)
try:
    import vorn_plugin.pipeline.pipeline_plugin
except LookupError as e:
    print("LookupError", e)
print("vorn_plugin.pipeline.pipeline_plugin" in sys.modules, "vorn_plugin.pipeline.pipeline_handler" in sys.modules)
"""
    )
    assert out.splitlines() == ["LookupError no registry", "False True"]


def test_class_attributes_annotations_and_values():
    annotations = vars(PipelineBuilderPlugin)["__annotations__"]
    assert list(annotations.items()) == [
        ("name", str),
        ("description", str),
        ("version", str),
        ("catalog", BaseCatalog[Any]),
        ("additional_config_class", Optional[Type[PipelineRuntimeConfig]]),
        ("preset_config_class", Optional[Type[PipelinePresetConfig]]),
    ]
    assert annotations["additional_config_class"] == Type[PipelineRuntimeConfig] | None
    namespace = [n for n in vars(PipelineBuilderPlugin) if not n.startswith("_")]
    assert namespace == [
        "description",
        "version",
        "additional_config_class",
        "preset_config_class",
        "get_preset_config_class",
        "build_initial_state",
        "build",
        "build_additional_runtime_config",
        "get_config",
    ]
    assert PipelineBuilderPlugin.description == "Pipeline builder plugin"
    assert PipelineBuilderPlugin.version == "0.0.0"
    assert PipelineBuilderPlugin.additional_config_class is None
    assert PipelineBuilderPlugin.preset_config_class is None
    assert not hasattr(PipelineBuilderPlugin, "name") and not hasattr(PipelineBuilderPlugin, "catalog")


@pytest.mark.parametrize(
    "name, kind, signature, summary",
    [
        ("get_preset_config_class", classmethod, "(cls) -> Type[~PipelinePresetConfig]", "Get the preset_config_class."),
        (
            "build_initial_state",
            "abstract",
            "(self, request_config: dict[str, Any], pipeline_config: dict[str, Any], **kwargs: Any) -> ~PipelineState",
            "Build the initial pipeline state.",
        ),
        ("build", "abstract", "(self, pipeline_config: dict[str, Any]) -> Pipeline", "Build a pipeline instance."),
        (
            "build_additional_runtime_config",
            "plain",
            "(self, pipeline_config: dict[str, Any]) -> dict[str, Any]",
            "Build additional runtime configuration.",
        ),
        ("get_config", "plain", "(self) -> dict[str, Any]", "Get the pipeline configuration."),
    ],
)
def test_operations(name, kind, signature, summary):
    member = vars(PipelineBuilderPlugin)[name]
    function = member.__func__ if kind is classmethod else member
    assert isinstance(member, classmethod) is (kind is classmethod)
    assert inspect.isfunction(function)
    assert getattr(function, "__isabstractmethod__", False) is (kind == "abstract")
    text = str(inspect.signature(function))
    for prefix in ("typing.", "vorn_pipeline.pipeline.pipeline."):
        text = text.replace(prefix, "")
    assert text == signature
    assert function.__qualname__ == "PipelineBuilderPlugin." + name
    assert function.__module__ == "vorn_plugin.pipeline.pipeline_plugin"
    assert function.__defaults__ is None and function.__kwdefaults__ is None
    assert function.__doc__.splitlines()[0] == summary
    assert function.__doc__.splitlines()[1] == ""
    assert list(function.__annotations__)[-1] == "return"


def test_abstract_operations_are_the_two_builders():
    assert PipelineBuilderPlugin.__abstractmethods__ == frozenset({"build", "build_initial_state"})
    assert Echo.__abstractmethods__ == frozenset()


@pytest.mark.parametrize(
    "members, missing",
    [
        ({}, "build, build_initial_state"),
        ({"build": lambda self, pipeline_config: None}, "build_initial_state"),
        ({"build_initial_state": lambda self, request_config, pipeline_config, **kwargs: None}, "build"),
    ],
)
def test_incomplete_plugins_cannot_be_instantiated(members, missing):
    incomplete = type("Incomplete", (PipelineBuilderPlugin,), {"__module__": __name__, **members})
    with pytest.raises(TypeError) as info:
        incomplete()
    assert str(info.value) == (
        f"Can't instantiate abstract class Incomplete with abstract method{'s' if ',' in missing else ''} {missing}"
    )


def test_base_class_itself_cannot_be_instantiated():
    with pytest.raises(TypeError, match="^Can't instantiate abstract class PipelineBuilderPlugin"):
        PipelineBuilderPlugin()


def test_abstract_operations_reached_through_super_return_none():
    class Delegating(PipelineBuilderPlugin):
        name = "delegating"

        def build(self, pipeline_config):
            return super().build(pipeline_config)

        def build_initial_state(self, request_config, pipeline_config, **kwargs):
            return super().build_initial_state(request_config, pipeline_config, extra=1, **kwargs)

    plugin = Delegating()
    assert plugin.build({"model_name": "x"}) is None
    assert plugin.build_initial_state({}, {}, user="u") is None
    assert PipelineBuilderPlugin.build(plugin, {}) is None


def test_get_preset_config_class_without_a_preset_class():
    custom = plugin_class()
    for subject in (custom, custom()):
        with pytest.raises(NotImplementedError) as info:
            subject.get_preset_config_class()
        assert str(info.value) == "Custom must define a `preset_config_class` attribute."
    with pytest.raises(NotImplementedError, match="^PipelineBuilderPlugin must define"):
        PipelineBuilderPlugin.get_preset_config_class()


@pytest.mark.parametrize("preset", [Preset, BasePipelinePresetConfig, 0, ""])
def test_get_preset_config_class_returns_any_non_none_value(preset):
    custom = plugin_class(preset_config_class=preset)
    assert custom.get_preset_config_class() is preset
    assert custom().get_preset_config_class() is preset


def test_only_class_attributes_count_for_get_preset_config_class():
    plugin = plugin_class()()
    plugin.preset_config_class = Preset
    with pytest.raises(NotImplementedError, match="^Custom must define"):
        plugin.get_preset_config_class()
    assert plugin.get_config() == {"preset_id": "default", "temperature": None}
    other = plugin_class(preset_config_class=Preset)()
    other.preset_config_class = None
    assert other.get_preset_config_class() is Preset
    assert other.get_config() == {}


@pytest.mark.parametrize("preset", [None, 0, "", False])
def test_get_config_without_a_preset_class_returns_a_new_empty_dict(preset):
    plugin = plugin_class(preset_config_class=preset)()
    first = plugin.get_config()
    assert first == {} and type(first) is dict
    first["x"] = 1
    assert plugin.get_config() == {}


def test_get_config_dumps_a_preset_made_without_arguments():
    plugin = plugin_class(preset_config_class=Preset)()
    assert plugin.get_config() == {"preset_id": "default", "temperature": None}
    assert plugin.get_config() is not plugin.get_config()


def test_get_config_with_required_fields_fails_validation():
    plugin = plugin_class(preset_config_class=BasePipelinePresetConfig)()
    with pytest.raises(ValidationError) as info:
        plugin.get_config()
    assert info.value.error_count() == 7


@pytest.mark.parametrize("given", [{"limit": 3}, 42, None, "not a mapping", {1: 2}])
def test_runtime_config_without_a_class_returns_a_new_empty_dict(given):
    plugin = Echo()
    first = plugin.build_additional_runtime_config(given)
    assert first == {} and type(first) is dict
    first["x"] = 1
    assert plugin.build_additional_runtime_config(given) == {}


@pytest.mark.parametrize(
    "given, expected",
    [
        ({"limit": 3}, {"limit": 3}),
        ({"limit": "4", "note": None}, {"limit": 4}),
        ({"limit": 5, "note": "n", "ignored": True}, {"limit": 5, "note": "n"}),
    ],
)
def test_runtime_config_drops_none_fields(given, expected):
    plugin = plugin_class(additional_config_class=Runtime)()
    result = plugin.build_additional_runtime_config(given)
    assert result == expected and list(result) == list(expected)


def test_runtime_config_reads_the_class_through_the_instance():
    plugin = Echo()
    plugin.additional_config_class = Runtime
    assert plugin.build_additional_runtime_config({"limit": 1}) == {"limit": 1}
    assert Echo().build_additional_runtime_config({"limit": 1}) == {}


class Keys:
    """A mapping by protocol only: keys() and subscripting."""

    def keys(self):
        return ["limit"]

    def __getitem__(self, key):
        return 9


@pytest.mark.parametrize(
    "given, error, message",
    [
        ([("limit", 1)], TypeError, r"argument after \*\* must be a mapping, not list"),
        (42, TypeError, r"argument after \*\* must be a mapping, not int"),
        ({1: 2}, TypeError, "keywords must be strings"),
        ({}, ValidationError, "limit"),
        ({"limit": "many"}, ValidationError, "limit"),
    ],
)
def test_runtime_config_failures(given, error, message):
    plugin = plugin_class(additional_config_class=Runtime)()
    with pytest.raises(error, match=message):
        plugin.build_additional_runtime_config(given)


def test_runtime_config_accepts_any_mapping_protocol():
    plugin = plugin_class(additional_config_class=Runtime)()
    assert plugin.build_additional_runtime_config(Keys()) == {"limit": 9}


def test_runtime_config_error_names_the_class_like_the_interpreter():
    plugin = plugin_class(additional_config_class=Runtime)()
    with pytest.raises(TypeError) as ours:
        plugin.build_additional_runtime_config(42)
    with pytest.raises(TypeError) as interpreters:
        Runtime(**42)
    assert str(ours.value) == str(interpreters.value)


def test_a_concrete_plugin_builds_and_makes_states():
    plugin = Echo()
    pipeline = plugin.build({"model_name": "m"})
    assert isinstance(pipeline, Pipeline) and pipeline.config == {"model_name": "m"}
    assert plugin.build_initial_state({"q": 1}, {"p": 2}, user="u") == {"request": {"q": 1}, "pipeline": {"p": 2}, "user": "u"}
    assert isinstance(plugin, Plugin)
