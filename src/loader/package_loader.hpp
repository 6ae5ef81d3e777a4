// The package loader: meta-path finder, loader and path-entry finder for the
// module table, as one static type.
#pragma once

#include "loader/module_table.hpp"

namespace vorn::loader {

// A new loader instance carrying `entry` (nullptr: none).
py::object new_package_loader(ModuleEntry* entry);

// Inserts a loader without an entry at sys.meta_path[2] (or at the end) and
// its path hook at sys.path_hooks[0].
void register_package_loader();

}  // namespace vorn::loader
