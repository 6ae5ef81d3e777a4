// vorn_plugin.pipeline.pipeline_handler: the records of the handler, and the
// handler that prepares chatbot configurations, has plugins build their
// pipelines, caches them and answers per-chatbot queries.
#include <initializer_list>
#include <utility>
#include <vector>

#include "loader/module.hpp"
#include "runtime/classes.hpp"
#include "runtime/declarations.hpp"
#include "runtime/fast/dispatch.hpp"
#include "runtime/fast/guards.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kModuleDoc = R"(Pipeline handler for pipeline builder plugins.

This handler manages pipeline builder plugins and provides necessary services.
)";

constexpr const char* kChatbotConfigDoc = R"(Chatbot configuration class containing pipeline configs and metadata.

Attributes:
    pipeline_type (str): Type of pipeline to use.
    pipeline_config (dict[str, Any]): Pipeline configuration dictionary.
    prompt_builder_catalogs (dict[str, PromptBuilderCatalog] | None): Mapping of prompt builder catalogs.
    lmrp_catalogs (dict[str, LMRequestProcessorCatalog] | None): Mapping of LM request processor catalogs.
)";

constexpr const char* kPipelinePresetConfigDoc = R"(Pipeline preset configuration class.

Attributes:
    preset_id (str): Unique identifier for the pipeline preset.
    supported_models (list[str]): List of model names supported by this preset.
)";

constexpr const char* kChatbotPresetMappingDoc = R"(Chatbot preset mapping.

Attributes:
    pipeline_type (str): Type of pipeline.
    chatbot_preset_map (dict[str, PipelinePresetConfig]): Mapping of chatbot IDs to their pipeline preset configurations.
)";

constexpr const char* kPipelineHandlerDoc = R"(Handler for pipeline builder plugins.

This handler manages pipeline builder plugins and caches built pipelines.

Attributes:
    app_config (AppConfig): Application configuration.
    _activated_configs (dict[str, ChatbotPresetMapping]): Mapping of pipeline types to their chatbot preset mappings.
    _chatbot_configs (dict[str, ChatbotConfig]): Mapping of chatbot IDs to their configurations.
    _builders (dict[str, Plugin]): Mapping of chatbot IDs to their pipeline builder plugins.
    _pipeline_cache (dict[tuple[str, str], Pipeline]): Cache of built pipelines by chatbot ID and model name.
)";

constexpr const char* kInitDoc = R"(Initialize the pipeline handler.

Args:
    app_config (AppConfig): Application configuration.
    chat_history_storage (BaseChatHistoryStorage): Chat history storage.
)";

constexpr const char* kCreateInjectionsDoc = R"(Create injection mappings for pipeline builder plugins.

Args:
    instance (PipelineHandler): The handler instance providing injections.

Returns:
    dict[Type[Any], Any]: Dictionary mapping service types to their instances.
)";

constexpr const char* kInitializePluginDoc = R"(Initialize plugin-specific resources.

This method is called after plugin creation and service injection.
For each pipeline builder plugin, we build pipelines for all supported models and cache them.

Args:
    instance (PipelineHandler): The handler instance.
    plugin (Plugin): The pipeline builder plugin instance.
)";

constexpr const char* kGetPipelineBuilderDoc = R"(Get a pipeline builder instance for the given chatbot.

Args:
    chatbot_id (str): The chatbot ID.

Returns:
    Plugin: The pipeline builder plugin instance.
)";

constexpr const char* kGetPipelineDoc = R"(Get a pipeline instance for the given chatbot and model name.

Args:
    chatbot_id (str): The chatbot ID.
    model_name (ModelName): The model to use for inference.

Returns:
    Pipeline: The pipeline instance.
)";

constexpr const char* kGetPipelineConfigDoc = R"(Get the pipeline configuration by chatbot ID.

Args:
    chatbot_id (str): The chatbot ID.

Returns:
    dict[str, Any]: The pipeline configuration.

Raises:
    ValueError: If the chatbot has no pipeline configuration.
)";

constexpr const char* kGetPipelineTypeDoc = R"(Get the pipeline type for the given chatbot.

Args:
    chatbot_id (str): The chatbot ID.
)";

constexpr const char* kGetUseTavruneDoc = R"(Get whether Tavrune should be used for this chatbot.

Args:
    chatbot_id (str): The chatbot ID.

Returns:
    bool: Whether Tavrune should be used.

Raises:
    ValueError: If the chatbot has no pipeline configuration.
)";

constexpr const char* kGetMaxFileSizeDoc = R"(Get maximum file size for the given chatbot.

Args:
    chatbot_id (str): The chatbot ID.

Returns:
    int | None: The maximum file size if provided.

Raises:
    ValueError: If the chatbot has no pipeline configuration.
)";

constexpr const char* kPreparePipelinesDoc = "Build pipeline configurations from the chatbots configuration.";

constexpr const char* kValidatePipelineDoc = R"(Validate the pipeline configuration exists.

Args:
    chatbot_id (str): The chatbot ID.

Raises:
    ValueError: If the pipeline configuration for the chatbot is not found.
)";


// ---- the records -----------------------------------------------------------

std::vector<rt::Field> chatbot_config_fields(const rt::Scope& body) {
    // The lookups run while the class body executes, so Any and both catalog classes must already
    // be imported into the module, or building the class ends in NameError.
    py::object str = body.lookup("str"_n);
    py::object dict = body.lookup("dict"_n);
    py::object none = py::none();
    // The catalog fields become dict[str, ...] | None: None is an accepted value, but no default
    // is given in this list.
    return {
        {"pipeline_type", str},
        {"pipeline_config", rt::subscript(dict, {str, body.lookup("Any"_n)})},
        {"prompt_builder_catalogs", rt::union_of(rt::subscript(dict, {str, body.lookup("PromptBuilderCatalog"_n)}), none)},
        {"lmrp_catalogs", rt::union_of(rt::subscript(dict, {str, body.lookup("LMRequestProcessorCatalog"_n)}), none)},
    };
}

// ChatbotConfig holds catalog objects, so its model allows arbitrary types.
void fill_chatbot_config(const rt::Scope& body) {
    rt::annotate(body, chatbot_config_fields(body));
    body.bind("model_config"_n, rt::call_keywords<"arbitrary_types_allowed">(body.lookup("ConfigDict"_n), Py_True));
}

std::vector<rt::Field> pipeline_preset_config_fields(const rt::Scope& body) {
    py::object str = body.lookup("str"_n);
    // The models are a list of names here, while a chatbot's config keeps them as a mapping;
    // store_chatbot converts by taking the keys.
    return {
        {"preset_id", str},
        {"supported_models", rt::subscript(body.lookup("list"_n), {str})},
    };
}

std::vector<rt::Field> chatbot_preset_mapping_fields(const rt::Scope& body) {
    py::object str = body.lookup("str"_n);
    // PipelinePresetConfig is itself a class of this module, so it must be bound before the class
    // with these fields is built.
    return {
        {"pipeline_type", str},
        {"chatbot_preset_map", rt::subscript(body.lookup("dict"_n), {str, body.lookup("PipelinePresetConfig"_n)})},
    };
}

// ---- PipelineHandler ---------------------------------------------------------

// "Pipeline configuration for chatbot `<id>` not found"
[[noreturn]] void raise_not_found(py::handle chatbot_id) {
    rt::raise(PyExc_ValueError,
              rt::concat({"Pipeline configuration for chatbot `"_n, rt::format(chatbot_id), "` not found"_n}));
}

void log(const rt::Call& call, py::handle level, py::handle prefix, py::handle chatbot_id) {
    // The logger is looked up by name at each use, so it need not exist when the functions are
    // created. The prefix brings the opening backquote and the closing one is added here: id a1
    // after "chatbot `" ends as "chatbot `a1`".
    py::object logger = call.lookup("logger"_n);
    rt::call_method(logger, level, rt::concat({prefix, rt::format(chatbot_id), "`"_n}));
}

// The chatbot's record: self._chatbot_configs[chatbot_id].
py::object chatbot_record(py::handle self, py::handle chatbot_id) {
    return rt::item(fast::attr(self, "_chatbot_configs"_n), chatbot_id);
}

py::object init(const rt::Call& call) {
    py::handle self = call[0];
    // Both attributes must be set before the preparation call, which reads app_config;
    // create_injections reads both of them later.
    rt::set_attr(self, "app_config"_n, call[1]);
    rt::set_attr(self, "chat_history_storage"_n, call[2]);
    // Going through the attribute rather than calling prepare_pipelines directly lets a subclass's
    // override run.
    rt::call_method(self, "_prepare_pipelines"_n);
    return py::none();
}

// Files one chatbot that has a pipeline section; returns its pipeline type.
py::object store_chatbot(const rt::Call& call, py::handle self, py::handle chatbot_id, py::handle pipeline_info,
                         py::handle chatbot_preset_map) {
    py::object pipeline_type = rt::item(pipeline_info, "type"_n);

    py::object preset_class = call.lookup("PipelinePresetConfig"_n);
    py::object preset_id = rt::item(rt::item(pipeline_info, "config"_n), "pipeline_preset_id"_n);
    py::object models = rt::item(rt::item(pipeline_info, "config"_n), "supported_models"_n);
    py::object model_list = rt::steal(PySequence_List(rt::call_method(models, "keys"_n).ptr()));
    py::object preset = rt::call_keywords<"preset_id", "supported_models">(preset_class, preset_id, model_list);
    rt::set_item(chatbot_preset_map, chatbot_id, preset);

    log(call, "info"_n, "Storing pipeline config for chatbot `"_n, chatbot_id);

    py::object config_class = call.lookup("ChatbotConfig"_n);
    py::object pipeline_config = rt::item(pipeline_info, "config"_n);
    py::object prompt_builder_catalogs = rt::item(pipeline_info, "prompt_builder_catalogs"_n);
    py::object lmrp_catalogs = rt::item(pipeline_info, "lmrp_catalogs"_n);
    py::object record = rt::call_keywords<"pipeline_type", "pipeline_config", "prompt_builder_catalogs", "lmrp_catalogs">(
        config_class, pipeline_type, pipeline_config, prompt_builder_catalogs, lmrp_catalogs);
    rt::set_item(fast::attr(self, "_chatbot_configs"_n), chatbot_id, record);
    return pipeline_type;
}

py::object prepare_pipelines(const rt::Call& call) {
    py::handle self = call[0];
    py::object pipeline_types = rt::steal(PySet_New(nullptr));
    py::dict chatbot_preset_map = rt::new_dict();

    py::object chatbots = fast::attr(fast::attr(self, "app_config"_n), "chatbots"_n);
    rt::for_each(rt::call_method(chatbots, "items"_n), [&](py::object item) {
        auto [chatbot_id, chatbot_info] = rt::unpack_pair(item);
        if (!rt::truth(fast::attr(chatbot_info, "pipeline"_n))) {
            log(call, "warning"_n, "Pipeline config not found for chatbot `"_n, chatbot_id);
            return;
        }
        py::object pipeline_info = fast::attr(chatbot_info, "pipeline"_n);
        py::object pipeline_type = store_chatbot(call, self, chatbot_id, pipeline_info, chatbot_preset_map);
        rt::check(PySet_Add(pipeline_types.ptr(), pipeline_type.ptr()));
    });

    rt::for_each(pipeline_types, [&](py::object pipeline_type) {
        py::object mapping = rt::call_keywords<"pipeline_type", "chatbot_preset_map">(
            call.lookup("ChatbotPresetMapping"_n), pipeline_type, chatbot_preset_map);
        rt::set_item(fast::attr(self, "_activated_configs"_n), pipeline_type, mapping);
    });
    return py::none();
}

py::object validate_pipeline(const rt::Call& call) {
    py::handle chatbot_id = call[1];
    const int found = PySequence_Contains(fast::attr(call[0], "_chatbot_configs"_n).ptr(), chatbot_id.ptr());
    rt::check(found);
    if (!found) raise_not_found(chatbot_id);
    return py::none();
}

// self._chatbot_configs[chatbot_id] when reading it runs no Python code (a
// plain read of the registry, an exact dict whose keys are strings, a str
// identifier) and finds the record; empty otherwise.
py::object plain_record(py::handle self, PyObject* chatbot_id) {
    py::object configs = fast::PlainObject(self).attr("_chatbot_configs"_n);
    if (!configs || !PyDict_CheckExact(configs.ptr()) || !fast::str_semantics(chatbot_id) ||
        !fast::str_keyed(configs.ptr()))
        return {};
    PyObject* record = PyDict_GetItemWithError(configs.ptr(), chatbot_id);
    if (record == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_borrow<py::object>(record);
}

// _validate_pipeline(self, chatbot_id) when it returns without running Python
// code; empty otherwise (the call then raises, or runs as written).
py::object validate_pipeline_plain(const rt::Namespace&, PyObject* const* args) {
    return plain_record(args[0], args[1]) ? py::none() : py::object();
}

// self._validate_pipeline(chatbot_id), then self._chatbot_configs[chatbot_id].
// When the check is our own and its plain form holds, both are the same plain
// lookup, made once.
py::object validated_record(py::handle self, py::handle chatbot_id) {
    fast::Method check(self, "_validate_pipeline"_n);
    if (check.plain(1).is(validate_pipeline_plain))
        if (py::object record = plain_record(self, chatbot_id.ptr())) return record;
    check(chatbot_id);
    return chatbot_record(self, chatbot_id);
}

py::object create_injections(const rt::Call& call) {
    py::handle instance = call[1];
    py::object app_config_class = call.lookup("AppConfig"_n);
    py::object app_config = fast::attr(instance, "app_config"_n);
    py::dict injections = rt::new_dict();
    rt::set_item(injections, app_config_class, app_config);
    py::object storage_class = call.lookup("BaseChatHistoryStorage"_n);
    rt::set_item(injections, storage_class, fast::attr(instance, "chat_history_storage"_n));
    return injections;
}

// Builds one pipeline of `plugin` for the chatbot and model string, and files it.
void build_for_model(const rt::Call& call, py::handle instance, py::handle plugin, py::handle chatbot_id,
                     py::handle model) {
    py::object model_name = rt::call_method(call.lookup("ModelName"_n), "from_string"_n, model);
    py::object model_config = rt::call_method(fast::attr(chatbot_record(instance, chatbot_id), "pipeline_config"_n), "copy"_n);
    rt::set_item(model_config, "model_name"_n, model_name);
    py::object key_name =
        rt::call_method(call.lookup("MODEL_KEY_MAP"_n), "get"_n, fast::attr(model_name, "provider"_n));
    if (rt::truth(key_name)) rt::set_item(model_config, "api_key"_n, key_name);

    rt::set_attr(plugin, "prompt_builder_catalogs"_n,
             fast::attr(chatbot_record(instance, chatbot_id), "prompt_builder_catalogs"_n));
    rt::set_attr(plugin, "lmrp_catalogs"_n, fast::attr(chatbot_record(instance, chatbot_id), "lmrp_catalogs"_n));
    py::object pipeline = rt::call_method(plugin, "build"_n, model_config);

    rt::set_item(fast::attr(instance, "_builders"_n), chatbot_id, plugin);
    py::object cache = fast::attr(instance, "_pipeline_cache"_n);
    py::object key = rt::steal(PyTuple_Pack(2, chatbot_id.ptr(), fast::call_str(call.namespaces(), model_name).ptr()));
    rt::set_item(cache, key, pipeline);
}

py::object initialize_plugin(const rt::Call& call) {
    py::handle instance = call[1];
    py::handle plugin = call[2];
    py::object pipeline_type = fast::attr(plugin, "name"_n);
    const int active = PySequence_Contains(fast::attr(instance, "_activated_configs"_n).ptr(), pipeline_type.ptr());
    rt::check(active);
    if (!active) return py::none();

    py::object mapping = rt::item(fast::attr(instance, "_activated_configs"_n), pipeline_type);
    rt::for_each(rt::call_method(fast::attr(mapping, "chatbot_preset_map"_n), "items"_n), [&](py::object item) {
        auto [chatbot_id, preset] = rt::unpack_pair(item);
        py::object chatbot_type = fast::attr(chatbot_record(instance, chatbot_id), "pipeline_type"_n);
        if (rt::truth(rt::steal(PyObject_RichCompare(pipeline_type.ptr(), chatbot_type.ptr(), Py_NE)))) return;
        rt::for_each(fast::attr(preset, "supported_models"_n),
                 [&](py::object model) { build_for_model(call, instance, plugin, chatbot_id, model); });
    });
    return py::none();
}

py::object get_pipeline_builder(const rt::Call& call) { return rt::item(fast::attr(call[0], "_builders"_n), call[1]); }

py::object get_pipeline(const rt::Call& call) {
    py::object key = rt::steal(PyTuple_Pack(2, call[1].ptr(), fast::call_str(call.namespaces(), call[2]).ptr()));
    return rt::item(fast::attr(call[0], "_pipeline_cache"_n), key);
}

py::object get_pipeline_config(const rt::Call& call) {
    return fast::attr(validated_record(call[0], call[1]), "pipeline_config"_n);
}

py::object get_pipeline_type(const rt::Call& call) {
    return fast::attr(chatbot_record(call[0], call[1]), "pipeline_type"_n);
}

py::object get_use_tavrune(const rt::Call& call) {
    return rt::item(fast::attr(validated_record(call[0], call[1]), "pipeline_config"_n), "use_tavrune"_n);
}

py::object get_max_file_size(const rt::Call& call) {
    py::object config = fast::attr(validated_record(call[0], call[1]), "pipeline_config"_n);
    if (PyDict_CheckExact(config.ptr())) {  // dict.get, which a dict cannot override
        PyObject* value = PyDict_GetItemWithError(config.ptr(), "max_file_size"_n.ptr());
        if (value == nullptr && PyErr_Occurred()) rt::throw_error();
        return value ? rt::borrow(value) : py::none();
    }
    return rt::call_method(config, "get"_n, "max_file_size"_n);
}

void fill_pipeline_handler(const rt::Scope& body) {
    py::object str = body.lookup("str"_n);
    py::object dict = body.lookup("dict"_n);
    py::object any = body.lookup("Any"_n);
    py::object none = py::none();

    py::dict annotations = rt::new_dict();
    rt::set_item(annotations, "app_config"_n, body.lookup("AppConfig"_n));
    rt::set_item(annotations, "_activated_configs"_n, rt::subscript(dict, {str, body.lookup("ChatbotPresetMapping"_n)}));
    rt::set_item(annotations, "_chatbot_configs"_n, rt::subscript(dict, {str, body.lookup("ChatbotConfig"_n)}));
    rt::set_item(annotations, "_builders"_n, rt::subscript(dict, {str, body.lookup("Plugin"_n)}));
    rt::set_item(annotations, "_pipeline_cache"_n,
             rt::subscript(dict, {rt::subscript(body.lookup("tuple"_n), {str, str}), body.lookup("Pipeline"_n)}));
    body.bind("__annotations__"_n, annotations);
    for (py::handle registry : {"_activated_configs"_n, "_chatbot_configs"_n, "_builders"_n, "_pipeline_cache"_n})
        body.bind(registry, rt::new_dict());

    auto method = [&](py::handle name, rt::FunctionDef def) { body.bind(name, body.function(def)); };
    auto class_method = [&](py::handle name, rt::FunctionDef def) {
        py::object function = body.function(def);
        body.bind(name, rt::steal(PyObject_CallOneArg(body.lookup("classmethod"_n).ptr(), function.ptr())));
    };
    py::str self_type = rt::text("PipelineHandler");

    method("__init__"_n, {.name = "__init__",
                          .params = {{"self"},
                                     {"app_config", body.lookup("AppConfig"_n)},
                                     {"chat_history_storage", body.lookup("BaseChatHistoryStorage"_n)}},
                          .doc = kInitDoc,
                          .body = rt::native<init>()});
    class_method("create_injections"_n,
                 {.name = "create_injections",
                  .params = {{"cls"}, {"instance", self_type}},
                  .returns = rt::subscript(dict, {rt::subscript(body.lookup("Type"_n), {any}), any}),
                  .doc = kCreateInjectionsDoc,
                  .body = rt::native<create_injections>()});
    class_method("initialize_plugin"_n,
                 {.name = "initialize_plugin",
                  .params = {{"cls"}, {"instance", self_type}, {"plugin", body.lookup("Plugin"_n)}},
                  .returns = none,
                  .doc = kInitializePluginDoc,
                  .body = rt::native<initialize_plugin>()});
    method("get_pipeline_builder"_n, {.name = "get_pipeline_builder",
                                      .params = {{"self"}, {"chatbot_id", str}},
                                      .returns = body.lookup("Plugin"_n),
                                      .doc = kGetPipelineBuilderDoc,
                                      .body = rt::native<get_pipeline_builder>()});
    method("get_pipeline"_n, {.name = "get_pipeline",
                              .params = {{"self"}, {"chatbot_id", str}, {"model_name", body.lookup("ModelName"_n)}},
                              .returns = body.lookup("Pipeline"_n),
                              .doc = kGetPipelineDoc,
                              .body = rt::native<get_pipeline>()});
    method("get_pipeline_config"_n, {.name = "get_pipeline_config",
                                     .params = {{"self"}, {"chatbot_id", str}},
                                     .returns = rt::subscript(dict, {str, any}),
                                     .doc = kGetPipelineConfigDoc,
                                     .body = rt::native<get_pipeline_config>()});
    method("get_pipeline_type"_n, {.name = "get_pipeline_type",
                                   .params = {{"self"}, {"chatbot_id", str}},
                                   .returns = str,
                                   .doc = kGetPipelineTypeDoc,
                                   .body = rt::native<get_pipeline_type>()});
    method("get_use_tavrune"_n, {.name = "get_use_tavrune",
                                 .params = {{"self"}, {"chatbot_id", str}},
                                 .returns = body.lookup("bool"_n),
                                 .doc = kGetUseTavruneDoc,
                                 .body = rt::native<get_use_tavrune>()});
    method("get_max_file_size"_n, {.name = "get_max_file_size",
                                   .params = {{"self"}, {"chatbot_id", str}},
                                   .returns = rt::union_of(body.lookup("int"_n), none),
                                   .doc = kGetMaxFileSizeDoc,
                                   .body = rt::native<get_max_file_size>()});
    method("_prepare_pipelines"_n, {.name = "_prepare_pipelines",
                                    .params = {{"self"}},
                                    .returns = none,
                                    .doc = kPreparePipelinesDoc,
                                    .body = rt::native<prepare_pipelines>()});
    method("_validate_pipeline"_n, {.name = "_validate_pipeline",
                                    .params = {{"self"}, {"chatbot_id", str}},
                                    .returns = none,
                                    .doc = kValidatePipelineDoc,
                                    .body = rt::native<validate_pipeline>()});
}

}  // namespace

void pipeline_pipeline_handler(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("typing", {"Any", "Type"});
    m.import_from("zarn_core", {"Plugin"});
    m.import_from("zarn_core.plugin.handler", {"PluginHandler"});
    m.import_from("vorn_core.utils", {"LoggerManager"});
    m.import_from("vorn_inference.catalog", {"PromptBuilderCatalog", "LMRequestProcessorCatalog"});
    m.import_from("vorn_pipeline.pipeline.pipeline", {"Pipeline"});
    m.import_from("vorn_plugin.storage.base_chat_history_storage", {"BaseChatHistoryStorage"});
    m.import_from("pydantic", {"BaseModel", "ConfigDict"});
    m.import_from("vorn_plugin.config.app_config", {"AppConfig"});
    m.import_from("vorn_plugin.supported_models", {"MODEL_KEY_MAP", "ModelName"});

    m.bind("ChatbotConfig"_n, rt::make_class(m, {"ChatbotConfig", nullptr, kChatbotConfigDoc},
                                             rt::tuple_of({m.lookup("BaseModel"_n)}), fill_chatbot_config));
    m.bind("PipelinePresetConfig"_n,
           rt::make_annotated_class(m, {"PipelinePresetConfig", nullptr, kPipelinePresetConfigDoc},
                                    rt::tuple_of({m.lookup("BaseModel"_n)}), pipeline_preset_config_fields));
    m.bind("ChatbotPresetMapping"_n,
           rt::make_annotated_class(m, {"ChatbotPresetMapping", nullptr, kChatbotPresetMappingDoc},
                                    rt::tuple_of({m.lookup("BaseModel"_n)}), chatbot_preset_mapping_fields));
    m.bind("logger"_n, rt::call_method(rt::call(m.lookup("LoggerManager"_n)), "get_logger"_n, m.lookup("__name__"_n)));

    fast::set_plain_form(rt::native<validate_pipeline>(), validate_pipeline_plain, 2);
    py::tuple bases = rt::tuple_of({m.lookup("PluginHandler"_n)});
    m.bind("PipelineHandler"_n,
           rt::make_class(m, {"PipelineHandler", nullptr, kPipelineHandlerDoc}, bases, fill_pipeline_handler));
}

}  // namespace vorn::bodies
