#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void pipeline_pipeline_plugin(Module& module) { module.prologue("Base Pipeline Builder Plugin."); }

}  // namespace vorn::bodies
