#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void pipeline_pipeline_handler(Module& module) { module.prologue("Pipeline handler for pipeline builder plugins."); }

}  // namespace vorn::bodies
