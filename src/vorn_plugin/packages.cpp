// Bodies of the packages that hold only their docstrings.
#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void vorn_plugin(Module& module) { module.prologue("Main module for vorn_plugin."); }

void config(Module& module) { module.prologue("Module for vorn_plugin config."); }

void pipeline(Module& module) { module.prologue("Module for vorn_plugin pipeline."); }

void storage(Module& module) { module.prologue("Module for vorn_plugin storage interface."); }

}  // namespace vorn::bodies
