"""vorn_plugin.tools and vorn_plugin.tools.decorators: marking tool classes as tool plugins."""

import abc
import inspect
import logging
from typing import Any, Callable, Type

import pytest
from langchain_core.tools import BaseTool

import vorn_plugin.tools as tools
import vorn_plugin.tools.decorators as decorators
from vorn_plugin.tools import get_plugin_metadata, is_tool_plugin, tool_plugin


def make_tool(class_name="EchoTool"):
    """A new concrete BaseTool subclass, defined in this module."""

    def _run(self, text: str = "") -> str:
        return text

    return type(
        class_name,
        (BaseTool,),
        {
            "__module__": __name__,
            "__annotations__": {"name": str, "description": str},
            "name": class_name.lower(),
            "description": "Echoes its input",
            "_run": _run,
        },
    )


class Plain:
    pass


class Raising:
    def info(self, message):
        raise RuntimeError("log backend down")


@pytest.fixture
def logger_name():
    return decorators.logger.name


def test_default_decoration_marks_and_returns_the_class_itself():
    tool = make_tool()
    result = tool_plugin()(tool)
    assert result is tool
    assert list(tool.__dict__["_plugin_metadata"].items()) == [
        ("version", "1.0.0"),
        ("tool_class", "EchoTool"),
        ("module", __name__),
    ]
    assert tool.__dict__["_is_tool_plugin"] is True
    assert is_tool_plugin(tool) is True
    assert get_plugin_metadata(tool) is tool._plugin_metadata
    assert tool().invoke({"text": "hi"}) == "hi"


@pytest.mark.parametrize(
    "make_decorator, expected, logged",
    [
        (lambda: tool_plugin(), "1.0.0", "1.0.0"),
        (lambda: tool_plugin("2.5.0"), "2.5.0", "2.5.0"),
        (lambda: tool_plugin(version="0.1.0-rc1"), "0.1.0-rc1", "0.1.0-rc1"),
        (lambda: tool_plugin(3), 3, "3"),
        (lambda: tool_plugin(None), None, "None"),
        (lambda: tool_plugin("\udcff\0"), "\udcff\0", "\udcff\0"),
    ],
)
def test_version_is_recorded_as_given_and_logged_as_text(caplog, logger_name, make_decorator, expected, logged):
    tool = make_tool("VersionedTool")
    with caplog.at_level(logging.INFO, logger=logger_name):
        make_decorator()(tool)
    assert tool._plugin_metadata["version"] is expected or tool._plugin_metadata["version"] == expected
    assert type(tool._plugin_metadata["version"]) is type(expected)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        (logger_name, logging.INFO, f"Marked tool class VersionedTool as plugin with version {logged}")
    ]


def test_version_object_is_kept_not_copied():
    version = object()
    tool = tool_plugin(version)(make_tool())
    assert tool._plugin_metadata["version"] is version


def test_decorating_again_replaces_the_metadata():
    tool = tool_plugin("1.0.0")(make_tool())
    first = tool._plugin_metadata
    tool_plugin("2.0.0")(tool)
    assert tool._plugin_metadata is not first
    assert tool._plugin_metadata == {"version": "2.0.0", "tool_class": "EchoTool", "module": __name__}
    assert first["version"] == "1.0.0"


def test_non_base_tool_class_is_rejected_and_left_unmarked(caplog, logger_name):
    with caplog.at_level(logging.INFO, logger=logger_name):
        with pytest.raises(TypeError) as info:
            tool_plugin()(Plain)
    assert str(info.value) == "Plain is not a subclass of BaseTool"
    assert "_plugin_metadata" not in Plain.__dict__ and "_is_tool_plugin" not in Plain.__dict__
    assert caplog.records == []


@pytest.mark.parametrize("value", [make_tool, make_tool()(), 42, "EchoTool", None])
def test_non_class_gets_the_interpreters_subclass_error(value):
    with pytest.raises(TypeError) as info:
        tool_plugin()(value)
    assert str(info.value) == "issubclass() arg 1 must be a class"


def test_subclass_test_honours_the_metaclass(monkeypatch):
    # BaseTool's own metaclass admits no virtual subclasses; an ABC in its place shows
    # that the interpreter's subclass test, with __subclasscheck__, is the one used.
    class AbstractTool(abc.ABC):
        pass

    class Virtual:
        pass

    AbstractTool.register(Virtual)
    monkeypatch.setattr(decorators, "BaseTool", AbstractTool)
    assert tool_plugin("9")(Virtual) is Virtual
    assert is_tool_plugin(Virtual) is True
    assert get_plugin_metadata(Virtual) == {"version": "9", "tool_class": "Virtual", "module": __name__}
    with pytest.raises(TypeError, match="^Plain is not a subclass of BaseTool$"):
        tool_plugin()(Plain)


def test_base_tool_itself_can_be_marked_and_its_subclasses_inherit_it():
    assert "_is_tool_plugin" not in BaseTool.__dict__
    try:
        assert tool_plugin()(BaseTool) is BaseTool
        tool = make_tool()
        assert is_tool_plugin(tool) is True
        assert get_plugin_metadata(tool) is BaseTool._plugin_metadata
        assert get_plugin_metadata(tool)["tool_class"] == "BaseTool"
    finally:
        del BaseTool._plugin_metadata
        del BaseTool._is_tool_plugin


def test_tool_plugin_applied_bare_returns_a_decorator_over_the_class(caplog, logger_name):
    with caplog.at_level(logging.INFO, logger=logger_name):

        @tool_plugin
        class Bare(BaseTool):
            name: str = "bare"
            description: str = "Applied without a call"

            def _run(self) -> str:
                return ""

    assert inspect.isfunction(Bare)
    assert Bare.__qualname__ == "tool_plugin.<locals>.decorator"
    tool_class = Bare.__closure__[0].cell_contents
    assert tool_class.__name__ == "Bare"
    assert "_is_tool_plugin" not in tool_class.__dict__ and is_tool_plugin(tool_class) is False
    assert caplog.records == []


def test_each_call_makes_a_new_closure_over_the_version():
    version = "4.2.0"
    first, second = tool_plugin(version), tool_plugin(version)
    assert first is not second
    # As compiled code keeps nested code in its parent's constants: one code object.
    assert first.__code__ is second.__code__
    assert first.__code__.co_freevars == ("version",)
    assert first.__closure__[0].cell_contents is version
    assert first.__closure__[0] is not second.__closure__[0]
    first.__closure__[0].cell_contents = "5.0.0"
    assert first(make_tool())._plugin_metadata["version"] == "5.0.0"
    assert second(make_tool())._plugin_metadata["version"] == "4.2.0"


@pytest.mark.parametrize(
    "value, expected",
    [
        (lambda: tool_plugin()(make_tool()), True),
        (lambda: tool_plugin()(make_tool())(), False),  # an instance sees the mark but is no class
        (lambda: type("Sub", (tool_plugin()(make_tool()),), {"__module__": __name__}), True),
        (lambda: make_tool(), False),
        (lambda: Plain, False),
        (lambda: type("One", (), {"_is_tool_plugin": 1}), False),
        (lambda: type("Yes", (), {"_is_tool_plugin": "yes"}), False),
        (lambda: type("Hand", (), {"_is_tool_plugin": True}), True),
        (lambda: 42, False),
        (lambda: None, False),
        (lambda: tool_plugin, False),
    ],
)
def test_is_tool_plugin(value, expected):
    assert is_tool_plugin(value()) is expected


def test_metadata_of_an_unmarked_subclass_is_the_base_classes_dict():
    base = tool_plugin("1.1.0")(make_tool("BaseEcho"))
    sub = type("SubEcho", (base,), {"__module__": "elsewhere"})
    metadata = get_plugin_metadata(sub)
    assert metadata is base._plugin_metadata
    assert metadata == {"version": "1.1.0", "tool_class": "BaseEcho", "module": __name__}
    metadata["extra"] = 1
    assert base._plugin_metadata["extra"] == 1


def test_metadata_defaults_to_a_new_empty_dict():
    hand = type("Hand", (), {"_is_tool_plugin": True})
    first = get_plugin_metadata(hand)
    assert first == {}
    first["x"] = 1
    assert get_plugin_metadata(hand) == {}
    assert not hasattr(hand, "_plugin_metadata")


@pytest.mark.parametrize(
    "value, error, message",
    [
        (Plain, ValueError, "Plain is not a decorated tool plugin"),
        (type("One", (), {"_is_tool_plugin": 1}), ValueError, "One is not a decorated tool plugin"),
        (len, ValueError, "len is not a decorated tool plugin"),
        (42, AttributeError, None),
        (Plain(), AttributeError, None),
    ],
)
def test_get_plugin_metadata_errors(value, error, message):
    with pytest.raises(error) as info:
        get_plugin_metadata(value)
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message


def test_get_plugin_metadata_asks_the_modules_current_is_tool_plugin(monkeypatch):
    monkeypatch.setattr(decorators, "is_tool_plugin", lambda obj: "truthy")
    assert get_plugin_metadata(Plain) == {}

    class Undecidable:
        def __bool__(self):
            raise ZeroDivisionError("no verdict")

    monkeypatch.setattr(decorators, "is_tool_plugin", lambda obj: Undecidable())
    with pytest.raises(ZeroDivisionError, match="no verdict"):
        get_plugin_metadata(Plain)
    monkeypatch.delattr(decorators, "is_tool_plugin")
    with pytest.raises(NameError, match="^name 'is_tool_plugin' is not defined$"):
        get_plugin_metadata(Plain)


def test_module_names_are_looked_up_when_the_functions_run(monkeypatch):
    monkeypatch.setattr(decorators, "BaseTool", Plain)
    decorator = tool_plugin()
    assert decorator.__annotations__ == {"tool_class": Type[Plain], "return": Type[Plain]}
    assert decorator(Plain) is Plain and Plain._is_tool_plugin is True
    del Plain._plugin_metadata, Plain._is_tool_plugin
    monkeypatch.delattr(decorators, "BaseTool")
    with pytest.raises(NameError, match="^name 'BaseTool' is not defined$"):
        tool_plugin()
    monkeypatch.setattr(decorators, "inspect", type("FakeInspect", (), {"isclass": staticmethod(lambda obj: [])}))
    assert is_tool_plugin(type("Hand", (), {"_is_tool_plugin": True})) is False


class BadFormat:
    def __format__(self, spec):
        raise ValueError("unprintable")


@pytest.mark.parametrize(
    "logger, version",
    [
        (None, "1.0.0"),  # the module's logger deleted
        (Raising(), "1.0.0"),  # info raises
        (object(), "1.0.0"),  # no info at all
        ("keep", BadFormat()),  # the message cannot be built
    ],
)
def test_failing_log_step_leaves_decoration_silent(monkeypatch, caplog, logger_name, logger, version):
    if logger is None:
        monkeypatch.delattr(decorators, "logger")
    elif logger != "keep":
        monkeypatch.setattr(decorators, "logger", logger)
    tool = make_tool()
    with caplog.at_level(logging.INFO, logger=logger_name):
        assert tool_plugin(version)(tool) is tool
    assert is_tool_plugin(tool) is True
    assert tool._plugin_metadata["version"] is version
    assert caplog.records == []


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_base_exception_from_the_logger_propagates(monkeypatch, error):
    class Interrupting:
        def info(self, message):
            raise error(message)

    monkeypatch.setattr(decorators, "logger", Interrupting())
    tool = make_tool()
    with pytest.raises(error) as info:
        tool_plugin("7")(tool)
    assert info.value.args == ("Marked tool class EchoTool as plugin with version 7",)
    assert is_tool_plugin(tool) is True


def test_package_reexports():
    assert tools.__all__ == ["tool_plugin", "is_tool_plugin", "get_plugin_metadata"]
    for name in tools.__all__:
        assert getattr(tools, name) is getattr(decorators, name)
    assert not hasattr(decorators, "__all__")
    assert tools.__doc__.splitlines()[0] == "Tool plugin system for VORN Agents."
    assert decorators.__doc__.splitlines()[0] == "Tool Plugin Decorators for External Use."


def test_module_namespace_and_its_logger(fresh):
    out = fresh(
        """
import inspect, logging, typing
import vorn_core.utils as utils
from langchain_core.tools import BaseTool
calls = []
original = utils.LoggerManager.get_logger
def get_logger(self, *args, **kwargs):
    calls.append((args, kwargs))
    return original(self, *args, **kwargs)
utils.LoggerManager.get_logger = get_logger
import vorn_plugin.tools.decorators as d
print([n for n in vars(d) if not n.startswith("__")])
print(calls, d.logger is original(utils.LoggerManager()), isinstance(d.logger, logging.Logger))
print(d.inspect is inspect, d.BaseTool is BaseTool, d.LoggerManager is utils.LoggerManager,
      (d.Any, d.Callable, d.Type) == (typing.Any, typing.Callable, typing.Type))
"""
    )
    assert out.splitlines() == [
        "['inspect', 'Any', 'Callable', 'Type', 'BaseTool', 'LoggerManager', 'logger', "
        "'tool_plugin', 'is_tool_plugin', 'get_plugin_metadata']",
        "[((), {})] True True",
        "True True True True",
    ]


@pytest.mark.parametrize(
    "function, signature, annotations, qualname, summary",
    [
        (
            tool_plugin,
            "(version: str = '1.0.0') -> Callable[[Type[BaseTool]], Type[BaseTool]]",
            {"version": str, "return": Callable[[Type[BaseTool]], Type[BaseTool]]},
            "tool_plugin",
            "Decorator to mark a BaseTool class as a tool plugin.",
        ),
        (
            tool_plugin(),
            "(tool_class: Type[BaseTool]) -> Type[BaseTool]",
            {"tool_class": Type[BaseTool], "return": Type[BaseTool]},
            "tool_plugin.<locals>.decorator",
            "Marks a BaseTool class as a plugin by adding metadata for discovery.",
        ),
        (
            is_tool_plugin,
            "(obj: Any) -> bool",
            {"obj": Any, "return": bool},
            "is_tool_plugin",
            "Check if an object is a tool plugin.",
        ),
        (
            get_plugin_metadata,
            "(tool_class: Type[BaseTool]) -> dict[str, Any]",
            {"tool_class": Type[BaseTool], "return": dict[str, Any]},
            "get_plugin_metadata",
            "Get the plugin metadata from a decorated tool class.",
        ),
    ],
)
def test_function_attributes(function, signature, annotations, qualname, summary):
    assert inspect.isfunction(function)
    text = str(inspect.signature(function)).replace("langchain_core.tools.base.", "").replace("typing.", "")
    assert text == signature
    assert function.__annotations__ == annotations
    assert list(function.__annotations__) == list(annotations)
    assert function.__qualname__ == qualname
    assert function.__name__ == qualname.rpartition(".")[2]
    assert function.__module__ == "vorn_plugin.tools.decorators"
    assert function.__globals__ is vars(decorators)
    assert function.__kwdefaults__ is None
    lines = function.__doc__.splitlines()
    assert lines[0] == summary and lines[1] == ""
    assert "Args:" in lines and "Returns:" in lines


def test_documented_raises_sections():
    assert "Raises:" in tool_plugin().__doc__ and "TypeError" in tool_plugin().__doc__
    assert "Raises:" in get_plugin_metadata.__doc__ and "ValueError" in get_plugin_metadata.__doc__
    assert '@tool_plugin(version="1.0.0")' in tool_plugin.__doc__
