"""vorn_plugin.config: the application configuration schema and the search kinds."""

import pickle
import typing
from enum import StrEnum

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st
from pydantic import BaseModel, ValidationError

from vorn_plugin.config import app_config, constant
from vorn_plugin.config.app_config import AppConfig, Chatbot
from vorn_plugin.config.constant import SearchType


def own_names(module):
    return [name for name in vars(module) if not name.startswith("__")]


@pytest.mark.parametrize(
    "module, names, summary",
    [
        (app_config, ["TypeVar", "BaseModel", "Chatbot", "AppConfig"], "Configuration schema for the VORN backend."),
        (constant, ["StrEnum", "SearchType"], "Constants for the API."),
    ],
)
def test_module_namespace_in_order(module, names, summary):
    assert own_names(module) == names
    assert module.__doc__.splitlines()[0] == summary
    assert not hasattr(module, "__all__")


def test_package_imports_none_of_its_modules(fresh):
    out = fresh(
        """
import sys
import vorn_plugin.config as config
print(sorted(n for n in sys.modules if n.startswith("vorn_plugin")))
print([n for n in vars(config) if not n.startswith("__")], config.__doc__)
"""
    )
    assert out.splitlines() == ["['vorn_plugin', 'vorn_plugin.config']", "[] Module for vorn_plugin config."]


@pytest.mark.parametrize("name", ["AppConfig", "SearchType", "Chatbot"])
def test_package_reexports_nothing(name):
    with pytest.raises(ImportError):
        exec(f"from vorn_plugin.config import {name}", {})


def test_chatbot_type_variable():
    assert app_config.TypeVar is typing.TypeVar
    assert isinstance(Chatbot, typing.TypeVar)
    assert (Chatbot.__name__, Chatbot.__bound__, Chatbot.__constraints__) == ("Chatbot", None, ())
    assert not Chatbot.__covariant__ and not Chatbot.__contravariant__
    assert Chatbot.__module__ == "vorn_plugin.config.app_config"
    assert pickle.loads(pickle.dumps(Chatbot)) is Chatbot


def test_app_config_class():
    assert AppConfig.__bases__ == (BaseModel,)
    assert AppConfig.__module__ == "vorn_plugin.config.app_config"
    assert AppConfig.__qualname__ == "AppConfig"
    assert AppConfig.__doc__ == "Application configuration model."
    assert list(AppConfig.__annotations__.items()) == [
        ("chatbots", dict[str, Chatbot]),
        ("user_chatbots", dict[str, list[str]]),
    ]
    assert list(AppConfig.model_fields) == ["chatbots", "user_chatbots"]
    assert all(field.is_required() for field in AppConfig.model_fields.values())
    assert AppConfig.model_config == {}
    assert AppConfig.__pydantic_generic_metadata__["parameters"] == ()
    with pytest.raises(TypeError):
        AppConfig[int]


class HostChatbot:
    """A host record of the host's own type."""

    def __init__(self, pipeline):
        self.pipeline = pipeline


def test_validation_keeps_the_host_objects():
    records = {"a": HostChatbot({"type": "t"}), "b": 42, "c": None}
    users = {"u": ["a", "b"]}
    config = AppConfig(chatbots=records, user_chatbots=users, unknown="ignored")
    assert config.chatbots == records and config.chatbots is not records
    assert all(config.chatbots[key] is value for key, value in records.items())
    assert config.user_chatbots == users
    assert not hasattr(config, "unknown")
    assert list(config.model_dump()) == ["chatbots", "user_chatbots"]
    assert "unknown" not in config.model_dump()


def test_model_validate_and_empty_configuration():
    config = AppConfig.model_validate({"chatbots": {}, "user_chatbots": {}})
    assert config.chatbots == {} and config.user_chatbots == {}
    config.user_chatbots = "not validated again"
    assert config.user_chatbots == "not validated again"


@pytest.mark.parametrize(
    "data, failing",
    [
        ({"chatbots": {}}, {("user_chatbots",)}),
        ({"user_chatbots": {}}, {("chatbots",)}),
        ({}, {("chatbots",), ("user_chatbots",)}),
        ({"chatbots": {1: "x"}, "user_chatbots": {}}, {("chatbots", 1, "[key]")}),
        ({"chatbots": [], "user_chatbots": {}}, {("chatbots",)}),
        ({"chatbots": {}, "user_chatbots": {"u": "a"}}, {("user_chatbots", "u")}),
        ({"chatbots": {}, "user_chatbots": {"u": [1]}}, {("user_chatbots", "u", 0)}),
        ({"chatbots": {}, "user_chatbots": []}, {("user_chatbots",)}),
    ],
)
def test_invalid_configuration_names_each_failing_field(data, failing):
    with pytest.raises(ValidationError) as info:
        AppConfig.model_validate(data)
    assert {error["loc"] for error in info.value.errors()} == failing
    assert isinstance(info.value, ValueError)


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.text(max_size=5),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=5) | st.integers(), inner, max_size=3),
    max_leaves=10,
)


@settings(deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.dictionaries(st.sampled_from(["chatbots", "user_chatbots", "other"]), json_values))
def test_arbitrary_input_validates_or_raises_validation_error(data):
    try:
        config = AppConfig.model_validate(data)
    except ValidationError:
        return
    assert isinstance(config.chatbots, dict) and isinstance(config.user_chatbots, dict)


def test_search_type_members():
    assert issubclass(SearchType, StrEnum)
    assert SearchType.__module__ == "vorn_plugin.config.constant"
    assert SearchType.__qualname__ == "SearchType"
    assert SearchType.__doc__.splitlines()[0] == "The type of search to perform."
    assert [member.name for member in SearchType] == ["NORMAL", "SMART", "WEB"]
    assert [member.value for member in SearchType] == ["normal", "smart", "web"]


@pytest.mark.parametrize("member, value", [(SearchType.NORMAL, "normal"), (SearchType.SMART, "smart"), (SearchType.WEB, "web")])
def test_search_type_by_value_and_name(member, value):
    assert SearchType(value) is member
    assert SearchType[member.name] is member
    assert isinstance(member, str) and member == value
    assert str(member) == value and format(member) == value and f"{member}" == value
    assert hash(member) == hash(value)


@pytest.mark.parametrize("value", ["WEB", "Smart", "", "deep"])
def test_search_type_rejects_other_values(value):
    with pytest.raises(ValueError):
        SearchType(value)


def test_reload_makes_a_new_search_type(fresh):
    out = fresh(
        """
import importlib
import vorn_plugin.config.constant as constant
old = constant.SearchType
assert importlib.reload(constant) is constant
new = constant.SearchType
print(new is not old, new("web") is new.WEB, old.WEB is not new.WEB, old.WEB == new.WEB)
print([k for k in vars(constant) if not k.startswith("__")])
"""
    )
    assert out.splitlines() == ["True True True True", "['StrEnum', 'SearchType']"]
