#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void pipeline_base_pipeline_preset_config(Module& module) { module.prologue("Base Pipeline Preset Config."); }

}  // namespace vorn::bodies
