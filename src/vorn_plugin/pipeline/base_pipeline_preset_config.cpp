// vorn_plugin.pipeline.base_pipeline_preset_config: the preset settings every pipeline shares.
#include "loader/module.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kModuleDoc = R"(Base Pipeline Preset Config.

This module defines the preset settings model that every pipeline's preset
configuration derives from.
)";

// The handler in pipeline_handler.cpp reads keys spelled pipeline_preset_id, supported_models and
// use_tavrune from a chatbot's config, so renaming such a field here calls for a look there.
constexpr const char* kPresetConfigDoc = R"(A Pydantic model representing the base preset configuration of all pipelines.

Attributes:
    pipeline_preset_id (str): The pipeline preset id.
    supported_models (dict[str, Any]): The supported models.
    supported_agents (list[str]): The supported agents.
    support_pii_anonymization (bool): Whether the pipeline supports PII anonymization.
    support_multimodal (bool): Whether the pipeline supports multimodality.
    use_tavrune (bool): Whether to use the document processor.
    search_types (list[SearchType]): The supported search types.
)";

}  // namespace

void pipeline_base_pipeline_preset_config(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("typing", {"Any"});
    m.import_from("pydantic", {"BaseModel"});
    m.import_from("vorn_plugin.config.constant", {"SearchType"});
    m.bind("BasePipelinePresetConfig"_n,
           rt::make_annotated_class(
               m, {"BasePipelinePresetConfig", nullptr, kPresetConfigDoc}, rt::tuple_of({m.lookup("BaseModel"_n)}),
               [](const rt::Scope& c) {
                   py::object str = c.lookup("str"_n);
                   py::object list = c.lookup("list"_n);
                   py::object boolean = c.lookup("bool"_n);
                   return std::vector<rt::Field>{
                       {"pipeline_preset_id", str},
                       {"supported_models", rt::subscript(c.lookup("dict"_n), {str, c.lookup("Any"_n)})},
                       {"supported_agents", rt::item(list, str)},
                       {"support_pii_anonymization", boolean},
                       {"support_multimodal", boolean},
                       {"use_tavrune", boolean},
                       {"search_types", rt::item(list, c.lookup("SearchType"_n))},
                   };
               }));
}

}  // namespace vorn::bodies
