#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void config_constant(Module& module) { module.prologue("Constants for the API."); }

}  // namespace vorn::bodies
