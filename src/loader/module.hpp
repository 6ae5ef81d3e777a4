// Running a module body: a synthesised <module> frame around the native
// body, and the prologue every body starts with.
#pragma once

#include <optional>

#include "loader/module_table.hpp"
#include "runtime/scope.hpp"

namespace vorn::loader {

// What a module body receives: its module and table entry.
class Module {
public:
    Module(ModuleEntry& entry, py::handle module);

    // Sets the standard module attributes (__package__, __builtins__,
    // __loader__, __spec__, __doc__, __file__, __path__, __cached__) and
    // returns the scope over the module's namespace for the body's statements.
    const rt::Scope& prologue(const char* doc);

    py::handle object() const { return module_; }

private:
    ModuleEntry& entry_;
    py::handle module_;
    rt::Scope scope_;
};

// Executes `entry`'s body on `module` in a <module> frame whose globals are
// the module's namespace. Throws error_already_set when the body fails.
void run_module(ModuleEntry& entry, py::handle module);

}  // namespace vorn::loader
