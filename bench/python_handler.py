"""The pipeline handler's preparation, plugin initialisation and queries, written in Python.

A reference for the native handler: the same steps over the package's own
records, `ModelName` and `MODEL_KEY_MAP`, with registries of its own. The
reference rows of the benchmark time both, so a ratio shows what the native
bodies cost against the same work done by the interpreter.
"""

from __future__ import annotations

from typing import Any

from vorn_core.utils import LoggerManager
from vorn_plugin.pipeline.pipeline_handler import ChatbotConfig, ChatbotPresetMapping, PipelinePresetConfig
from vorn_plugin.supported_models import MODEL_KEY_MAP, ModelName

logger = LoggerManager().get_logger(__name__)


class PythonPipelineHandler:
    _activated_configs: dict[str, ChatbotPresetMapping] = {}
    _chatbot_configs: dict[str, ChatbotConfig] = {}
    _builders: dict[str, Any] = {}
    _pipeline_cache: dict[tuple[str, str], Any] = {}

    def __init__(self, app_config, chat_history_storage):
        self.app_config = app_config
        self.chat_history_storage = chat_history_storage
        self._prepare_pipelines()

    @classmethod
    def initialize_plugin(cls, instance, plugin) -> None:
        pipeline_type = plugin.name
        if pipeline_type not in instance._activated_configs:
            return
        active_config = instance._activated_configs[pipeline_type]
        for chatbot_id, preset in active_config.chatbot_preset_map.items():
            if pipeline_type != instance._chatbot_configs[chatbot_id].pipeline_type:
                continue
            for model_name_str in preset.supported_models:
                model_name = ModelName.from_string(model_name_str)
                pipeline_config = instance._chatbot_configs[chatbot_id].pipeline_config.copy()
                pipeline_config["model_name"] = model_name
                api_key = MODEL_KEY_MAP.get(model_name.provider)
                if api_key:
                    pipeline_config["api_key"] = api_key
                plugin.prompt_builder_catalogs = instance._chatbot_configs[chatbot_id].prompt_builder_catalogs
                plugin.lmrp_catalogs = instance._chatbot_configs[chatbot_id].lmrp_catalogs
                pipeline = plugin.build(pipeline_config)
                instance._builders[chatbot_id] = plugin
                instance._pipeline_cache[(chatbot_id, str(model_name))] = pipeline

    def get_pipeline(self, chatbot_id: str, model_name: ModelName):
        return self._pipeline_cache[(chatbot_id, str(model_name))]

    def get_pipeline_config(self, chatbot_id: str) -> dict[str, Any]:
        self._validate_pipeline(chatbot_id)
        return self._chatbot_configs[chatbot_id].pipeline_config

    def get_use_tavrune(self, chatbot_id: str) -> bool:
        self._validate_pipeline(chatbot_id)
        return self._chatbot_configs[chatbot_id].pipeline_config["use_tavrune"]

    def get_max_file_size(self, chatbot_id: str) -> int | None:
        self._validate_pipeline(chatbot_id)
        return self._chatbot_configs[chatbot_id].pipeline_config.get("max_file_size")

    def _prepare_pipelines(self) -> None:
        pipeline_types: set[str] = set()
        chatbot_preset_map: dict[str, PipelinePresetConfig] = {}
        for chatbot_id, chatbot_info in self.app_config.chatbots.items():
            if not chatbot_info.pipeline:
                logger.warning(f"Pipeline config not found for chatbot `{chatbot_id}`")
                continue
            pipeline_info = chatbot_info.pipeline
            pipeline_type = pipeline_info["type"]
            chatbot_preset_map[chatbot_id] = PipelinePresetConfig(
                preset_id=pipeline_info["config"]["pipeline_preset_id"],
                supported_models=list(pipeline_info["config"]["supported_models"].keys()),
            )
            logger.info(f"Storing pipeline config for chatbot `{chatbot_id}`")
            self._chatbot_configs[chatbot_id] = ChatbotConfig(
                pipeline_type=pipeline_type,
                pipeline_config=pipeline_info["config"],
                prompt_builder_catalogs=pipeline_info["prompt_builder_catalogs"],
                lmrp_catalogs=pipeline_info["lmrp_catalogs"],
            )
            pipeline_types.add(pipeline_type)
        for pipeline_type in pipeline_types:
            self._activated_configs[pipeline_type] = ChatbotPresetMapping(
                pipeline_type=pipeline_type, chatbot_preset_map=chatbot_preset_map
            )

    def _validate_pipeline(self, chatbot_id: str) -> None:
        if chatbot_id not in self._chatbot_configs:
            raise ValueError(f"Pipeline configuration for chatbot `{chatbot_id}` not found")
