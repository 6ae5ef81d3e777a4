// Synthesised code objects whose only work is to forward their frame's
// locals to one native callable.
#pragma once

#include <span>

#include "runtime/python.hpp"

namespace vorn::rt {

struct CodeShape {
    std::span<const char* const> varnames;  // parameters in code order: positional, keyword-only, *args, **kwargs
    int argcount = 0;                       // positional-or-keyword parameters
    int kwonlyargcount = 0;
    bool varargs = false;
    bool varkeywords = false;
    std::span<const char* const> freevars;  // closure variables, passed after the locals
    bool nested = false;                    // defined inside a function
};

// A function's code: loads every local and free variable, in order, calls
// `native` with them and returns its result. Every unit maps to line 1.
py::object forwarding_code(py::handle native, const CodeShape& shape, py::handle filename, py::handle name,
                           py::handle qualname);

// A module's code, run with the module's namespace as globals and locals:
// calls `native(argument)` and returns its result.
py::object module_code(py::handle native, py::handle argument, py::handle filename);

}  // namespace vorn::rt
