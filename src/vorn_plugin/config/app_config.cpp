#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void config_app_config(Module& module) { module.prologue("Configuration schema for the VORN backend."); }

}  // namespace vorn::bodies
