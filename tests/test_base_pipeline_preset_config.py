"""vorn_plugin.pipeline and its preset settings model BasePipelinePresetConfig."""

from typing import Any

import pytest
from pydantic import BaseModel, ValidationError

from vorn_plugin.config.constant import SearchType
from vorn_plugin.pipeline import base_pipeline_preset_config as module
from vorn_plugin.pipeline.base_pipeline_preset_config import BasePipelinePresetConfig

FIELDS = [
    ("pipeline_preset_id", str),
    ("supported_models", dict[str, Any]),
    ("supported_agents", list[str]),
    ("support_pii_anonymization", bool),
    ("support_multimodal", bool),
    ("use_tavrune", bool),
    ("search_types", list[SearchType]),
]


def valid_data(**changes):
    data = {
        "pipeline_preset_id": "preset",
        "supported_models": {"openai/gpt-4o": {"label": "GPT"}},
        "supported_agents": ["search"],
        "support_pii_anonymization": False,
        "support_multimodal": True,
        "use_tavrune": False,
        "search_types": ["normal"],
    }
    data.update(changes)
    return data


def test_package_imports_none_of_its_modules(fresh):
    out = fresh(
        """
import sys
import vorn_plugin.pipeline as pipeline
print(sorted(n for n in sys.modules if n.startswith("vorn_plugin")))
print([n for n in vars(pipeline) if not n.startswith("__")], pipeline.__doc__)
import vorn_plugin.pipeline.base_pipeline_preset_config
print(sorted(n for n in sys.modules if n.startswith("vorn_plugin")))
"""
    )
    assert out.splitlines() == [
        "['vorn_plugin', 'vorn_plugin.pipeline']",
        "[] Module for vorn_plugin pipeline.",
        "['vorn_plugin', 'vorn_plugin.config', 'vorn_plugin.config.constant', 'vorn_plugin.pipeline', "
        "'vorn_plugin.pipeline.base_pipeline_preset_config']",
    ]


def test_module_namespace_in_order():
    assert [name for name in vars(module) if not name.startswith("__")] == [
        "Any",
        "BaseModel",
        "SearchType",
        "BasePipelinePresetConfig",
    ]
    assert module.__doc__.splitlines()[0] == "Base Pipeline Preset Config."
    assert module.Any is Any and module.BaseModel is BaseModel and module.SearchType is SearchType


def test_class():
    cls = BasePipelinePresetConfig
    assert cls.__bases__ == (BaseModel,)
    assert cls.__module__ == "vorn_plugin.pipeline.base_pipeline_preset_config"
    assert cls.__qualname__ == "BasePipelinePresetConfig"
    assert cls.__doc__.splitlines()[0] == "A Pydantic model representing the base preset configuration of all pipelines."
    assert list(cls.__annotations__.items()) == FIELDS
    assert list(cls.model_fields) == [name for name, _ in FIELDS]
    assert all(field.is_required() for field in cls.model_fields.values())
    assert cls.model_config == {}


def test_validation_and_dump_order():
    models = {"openai/gpt-4o": {"label": "GPT"}}
    config = BasePipelinePresetConfig(
        **valid_data(supported_models=models, search_types=["smart", SearchType.WEB], max_file_size=10)
    )
    assert config.search_types == [SearchType.SMART, SearchType.WEB]
    assert all(isinstance(kind, SearchType) for kind in config.search_types)
    assert config.supported_models == models and config.supported_models is not models
    assert config.supported_models["openai/gpt-4o"] is models["openai/gpt-4o"]
    dump = config.model_dump()
    assert list(dump) == [name for name, _ in FIELDS]
    assert "max_file_size" not in dump and not hasattr(config, "max_file_size")
    assert BasePipelinePresetConfig.model_validate(valid_data()) == BasePipelinePresetConfig(**valid_data())


def test_no_arguments_names_every_field():
    with pytest.raises(ValidationError) as info:
        BasePipelinePresetConfig()
    assert [error["loc"] for error in info.value.errors()] == [(name,) for name, _ in FIELDS]
    assert {error["type"] for error in info.value.errors()} == {"missing"}


@pytest.mark.parametrize("missing", [name for name, _ in FIELDS])
def test_each_field_is_required(missing):
    data = valid_data()
    del data[missing]
    with pytest.raises(ValidationError) as info:
        BasePipelinePresetConfig.model_validate(data)
    assert [(error["loc"], error["type"]) for error in info.value.errors()] == [((missing,), "missing")]


@pytest.mark.parametrize(
    "changes, loc",
    [
        ({"search_types": ["SMART"]}, ("search_types", 0)),
        ({"search_types": ["normal", "deep"]}, ("search_types", 1)),
        ({"search_types": "smart"}, ("search_types",)),
        ({"supported_models": ["openai/gpt-4o"]}, ("supported_models",)),
        ({"supported_agents": [1]}, ("supported_agents", 0)),
        ({"use_tavrune": "maybe"}, ("use_tavrune",)),
        ({"pipeline_preset_id": None}, ("pipeline_preset_id",)),
    ],
)
def test_invalid_values(changes, loc):
    with pytest.raises(ValidationError) as info:
        BasePipelinePresetConfig(**valid_data(**changes))
    assert [error["loc"] for error in info.value.errors()] == [loc]
