#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void supported_models(Module& module) { module.prologue("Defines the supported models for the pipeline."); }

}  // namespace vorn::bodies
