"""PipelineHandler's framework hooks: the injections, plugin initialisation and the pipeline cache."""

import pytest

from test_pipeline_handler import REGISTRIES, Chatbot, app_config, logged, ph, registries, section  # noqa: F401
from vorn_inference.catalog import LMRequestProcessorCatalog, PromptBuilderCatalog
from vorn_pipeline.pipeline.pipeline import Pipeline
from zarn_core import Plugin
from zarn_core.plugin.lifecycle import load_plugin


class Recorder:
    """A pipeline builder plugin that records what each build saw."""

    def __init__(self, name, fail=lambda pipeline_config: False):
        self.name = name
        self.fail = fail
        self.builds = []

    def build(self, pipeline_config):
        self.builds.append((pipeline_config, self.prompt_builder_catalogs, self.lmrp_catalogs))
        if self.fail(pipeline_config):
            raise RuntimeError("build failed")
        return Pipeline(pipeline_config)


def cache(ph):
    return ph.PipelineHandler._pipeline_cache


def builders(ph):
    return ph.PipelineHandler._builders


# ---- create_injections ------------------------------------------------------------------


@pytest.mark.parametrize("storage", [object(), None])
def test_create_injections(ph, storage):
    handler = ph.PipelineHandler(app_config(ph, a=section()), storage)
    first = ph.PipelineHandler.create_injections(handler)
    second = handler.create_injections(handler)
    assert first == second and first is not second
    assert list(first) == [ph.AppConfig, ph.BaseChatHistoryStorage]
    assert first[ph.AppConfig] is handler.app_config
    assert first[ph.BaseChatHistoryStorage] is storage
    first.clear()
    assert len(handler.create_injections(handler)) == 2


def test_create_injections_needs_both_services(ph):
    class OnlyConfig:
        app_config = "config"

    with pytest.raises(AttributeError, match="chat_history_storage"):
        ph.PipelineHandler.create_injections(OnlyConfig())
    with pytest.raises(AttributeError, match="app_config"):
        ph.PipelineHandler.create_injections(object())


# ---- initialize_plugin --------------------------------------------------------------------


def test_a_type_without_mapping_changes_nothing(ph, caplog):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1")), None)
    before = registries(ph)
    plugin = Recorder("T9")
    caplog.clear()
    assert ph.PipelineHandler.initialize_plugin(handler, plugin) is None
    assert registries(ph) == before
    assert vars(plugin) == {"name": "T9", "fail": plugin.fail, "builds": []}
    assert logged(caplog) == []


@pytest.mark.parametrize(
    "plugin, error",
    [(object(), AttributeError), (Recorder(["T1"]), TypeError)],
    ids=["no name", "unhashable name"],
)
def test_a_plugin_name_that_cannot_be_looked_up(ph, plugin, error):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1")), None)
    before = registries(ph)
    with pytest.raises(error):
        ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert registries(ph) == before


def test_each_plugin_builds_only_its_own_type(ph):
    handler = ph.PipelineHandler(
        app_config(ph, a=section("T1", models=["openai/gpt-4o"]), b=section("T2", models=["openai/o1"])), None
    )
    assert list(ph.PipelineHandler._activated_configs["T1"].chatbot_preset_map) == ["a", "b"]
    first, second = Recorder("T1"), Recorder("T2")
    ph.PipelineHandler.initialize_plugin(handler, first)
    assert len(first.builds) == 1
    assert list(cache(ph)) == [("a", "openai/gpt-4o")] and builders(ph) == {"a": first}
    handler.initialize_plugin(handler, second)  # through an instance: the same hook
    assert len(second.builds) == 1
    assert list(cache(ph)) == [("a", "openai/gpt-4o"), ("b", "openai/o1")]
    assert builders(ph) == {"a": first, "b": second}
    assert handler.get_pipeline_builder("b") is second
    assert handler.get_pipeline("b", ph.ModelName.from_string("openai/o1")).config["model_name"] == (
        ph.ModelName.from_string("openai/o1")
    )


def test_one_pipeline_per_model_with_the_catalogs_set_before_each_build(ph):
    prompts = {"p": PromptBuilderCatalog()}
    lmrps = {"l": LMRequestProcessorCatalog()}
    handler = ph.PipelineHandler(
        app_config(
            ph,
            a=section("T1", models=["openai/gpt-4o", "anthropic/claude-3-opus"], prompts=prompts, lmrps=lmrps, x=1),
            b=section("T1", models=["google/gemini-2.0-flash"]),
            c=section("T1", models=[]),
        ),
        None,
    )
    plugin = Recorder("T1")
    record = ph.PipelineHandler._chatbot_configs["a"]
    assert ph.PipelineHandler.initialize_plugin(handler, plugin) is None

    assert [list(config) for config, _, _ in plugin.builds] == [
        ["pipeline_preset_id", "supported_models", "x", "model_name", "api_key"],
        ["pipeline_preset_id", "supported_models", "x", "model_name", "api_key"],
        ["pipeline_preset_id", "supported_models", "model_name", "api_key"],
    ]
    names = [config["model_name"] for config, _, _ in plugin.builds]
    assert all(type(name) is ph.ModelName for name in names)
    assert [str(name) for name in names] == [
        "openai/gpt-4o", "anthropic/claude-3-opus-latest", "google/gemini-2.0-flash-latest",
    ]  # fmt: skip
    assert [config["api_key"] for config, _, _ in plugin.builds] == [
        "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_VERTEX_CREDENTIAL_PATH",
    ]  # fmt: skip
    seen = [(p, l) for _, p, l in plugin.builds]
    assert seen[0][0] is record.prompt_builder_catalogs and seen[0][1] is record.lmrp_catalogs
    assert seen[1] == seen[0] and seen[2] == (None, None)
    assert (plugin.prompt_builder_catalogs, plugin.lmrp_catalogs) == (None, None)  # the last chatbot built for

    assert list(cache(ph)) == [
        ("a", "openai/gpt-4o"), ("a", "anthropic/claude-3-opus-latest"), ("b", "google/gemini-2.0-flash-latest"),
    ]  # fmt: skip
    assert [p.config for p in cache(ph).values()] == [config for config, _, _ in plugin.builds]
    assert builders(ph) == {"a": plugin, "b": plugin}
    with pytest.raises(KeyError):
        handler.get_pipeline_builder("c")
    assert handler.get_pipeline("a", "anthropic/claude-3-opus-latest") is cache(ph)[("a", "anthropic/claude-3-opus-latest")]


def test_two_strings_of_one_canonical_form_the_later_wins(ph):
    handler = ph.PipelineHandler(
        app_config(ph, a=section("T1", models=["openai/gpt-4o-preview", "openai/gpt-4o---preview"])), None
    )
    plugin = Recorder("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert len(plugin.builds) == 2
    assert list(cache(ph)) == [("a", "openai/gpt-4o-preview")]
    assert cache(ph)[("a", "openai/gpt-4o-preview")].config is plugin.builds[1][0]


@pytest.mark.parametrize(
    "model, own, expected",
    [
        ("routable/__default__", {}, None),
        ("routable/gpt", {"api_key": "mine"}, "mine"),
        ("openai/gpt-4o", {"api_key": "mine"}, "OPENAI_API_KEY"),
    ],
)
def test_api_key_only_for_a_credential_setting(ph, model, own, expected):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1", models=[model], **own)), None)
    plugin = Recorder("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    (config, _, _), = plugin.builds
    assert config.get("api_key", None) == expected
    if own:
        assert list(config)[2] == "api_key"  # a replaced key keeps its place
    else:
        assert "api_key" not in config


def test_module_names_are_looked_up_for_each_model(ph, monkeypatch):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1", models=["openai/gpt-4o", "openai/o1"])), None)
    seen = []

    class Table:
        def get(self, provider):
            seen.append(provider)
            return "" if len(seen) == 1 else "KEY"

    monkeypatch.setattr(ph, "MODEL_KEY_MAP", Table())
    plugin = Recorder("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert seen == [ph.ModelName.from_string("openai/gpt-4o").provider] * 2
    assert ["api_key" in config for config, _, _ in plugin.builds] == [False, True]
    monkeypatch.delattr(ph, "ModelName")
    with pytest.raises(NameError, match="name 'ModelName' is not defined"):
        ph.PipelineHandler.initialize_plugin(handler, plugin)


def test_a_failing_build_keeps_earlier_entries(ph):
    prompts = {"p": PromptBuilderCatalog()}
    handler = ph.PipelineHandler(
        app_config(
            ph,
            a=section("T1", models=["openai/gpt-4o", "openai/o1"]),
            b=section("T1", models=["openai/o3"], prompts=prompts),
            c=section("T1", models=["openai/o3-mini"]),
        ),
        None,
    )
    plugin = Recorder("T1", fail=lambda config: str(config["model_name"]) == "openai/o3")
    with pytest.raises(RuntimeError, match="build failed"):
        ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert list(cache(ph)) == [("a", "openai/gpt-4o"), ("a", "openai/o1")]
    assert builders(ph) == {"a": plugin}
    assert plugin.prompt_builder_catalogs is ph.PipelineHandler._chatbot_configs["b"].prompt_builder_catalogs
    assert len(plugin.builds) == 3


def test_a_model_string_that_does_not_parse(ph):
    prompts = {"p": PromptBuilderCatalog()}
    handler = ph.PipelineHandler(
        app_config(ph, a=section("T1", models=["openai/gpt-4o", "nope/x", "openai/o1"], prompts=prompts)), None
    )
    plugin = Recorder("T1")
    with pytest.raises(ValueError, match="Invalid provider 'nope'"):
        ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert list(cache(ph)) == [("a", "openai/gpt-4o")]
    assert len(plugin.builds) == 1
    assert plugin.prompt_builder_catalogs is ph.PipelineHandler._chatbot_configs["a"].prompt_builder_catalogs


def test_per_model_copies_never_write_back(ph):
    handler = ph.PipelineHandler(
        app_config(ph, a=section("T1", models=["openai/gpt-4o", "openai/o1"], model_name="own", nested={"seen": []})),
        None,
    )
    stored = ph.PipelineHandler._chatbot_configs["a"].pipeline_config

    class Mutating(Recorder):
        def build(self, pipeline_config):
            pipeline = super().build(pipeline_config)
            pipeline_config["nested"]["seen"].append(str(pipeline_config["model_name"]))
            pipeline_config["added"] = True
            return pipeline

    plugin = Mutating("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    first, second = (config for config, _, _ in plugin.builds)
    assert first is not second and stored not in (first, second)
    assert stored["model_name"] == "own" and "added" not in stored
    assert list(first)[:5] == ["pipeline_preset_id", "supported_models", "model_name", "nested", "api_key"]
    assert first["nested"] is second["nested"] is stored["nested"]
    assert handler.get_pipeline_config("a")["nested"] == {"seen": ["openai/gpt-4o", "openai/o1"]}


def test_the_record_is_read_again_for_every_model(ph):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1", models=["openai/gpt-4o", "openai/o1"], step=1)), None)
    replacement = ph.ChatbotConfig(
        pipeline_type="T1", pipeline_config={"step": 2}, prompt_builder_catalogs={}, lmrp_catalogs=None
    )

    class Swapping(Recorder):
        def build(self, pipeline_config):
            ph.PipelineHandler._chatbot_configs["a"] = replacement
            return super().build(pipeline_config)

    plugin = Swapping("T1")
    ph.PipelineHandler.initialize_plugin(handler, plugin)
    assert [(config["step"], catalogs) for config, catalogs, _ in plugin.builds] == [(1, None), (2, {})]


def test_a_later_plugin_of_the_same_type_replaces_the_earlier(ph):
    handler = ph.PipelineHandler(app_config(ph, a=section("T1", models=["openai/gpt-4o"])), None)
    first, second = Recorder("T1"), Recorder("T1")
    ph.PipelineHandler.initialize_plugin(handler, first)
    earlier = cache(ph)[("a", "openai/gpt-4o")]
    ph.PipelineHandler.initialize_plugin(handler, second)
    assert handler.get_pipeline_builder("a") is second
    assert handler.get_pipeline("a", "openai/gpt-4o") is not earlier
    assert len(cache(ph)) == 1


# ---- the host plugin life cycle ---------------------------------------------------------------


def test_the_plugin_life_cycle_of_the_host_framework(ph):
    @Plugin.for_handler(ph.PipelineHandler)
    class BuilderBase(Plugin):
        pass

    class MyPlugin(BuilderBase):
        name = "T1"

        def build(self, pipeline_config):
            return Pipeline({"config": pipeline_config, "app_config": self.get_service(ph.AppConfig)})

    storage = object()
    handler = ph.PipelineHandler(app_config(ph, a=section("T1", models=["openai/gpt-4o"])), storage)
    plugin = load_plugin(handler, MyPlugin)
    assert Plugin.handler_of(MyPlugin) is ph.PipelineHandler
    assert plugin.get_service(ph.BaseChatHistoryStorage) is storage
    assert handler.get_pipeline_builder("a") is plugin
    pipeline = handler.get_pipeline("a", ph.ModelName.from_string("openai/gpt-4o"))
    assert pipeline.config["app_config"] is handler.app_config

    class Unlinked(Plugin):
        name = "T1"

    with pytest.raises(TypeError, match="Unlinked is not handled by PipelineHandler"):
        load_plugin(handler, Unlinked)

    class Failing(BuilderBase):
        name = "T1"

        def build(self, pipeline_config):
            raise RuntimeError("no pipeline")

    with pytest.raises(RuntimeError, match="no pipeline"):
        load_plugin(handler, Failing)
    assert handler.get_pipeline_builder("a") is plugin
