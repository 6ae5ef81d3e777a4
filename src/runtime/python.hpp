// Common include for the runtime: the interpreter's C API and pybind11's object layer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
// pybind11's error objects take the GIL with the interpreter's own
// PyGILState calls instead of through pybind11's internals, which are built
// (Python objects, a type) on first use, in a destructor that may not fail.
#define PYBIND11_SIMPLE_GIL_MANAGEMENT
#include <pybind11/pybind11.h>

namespace vorn {
namespace py = pybind11;
}  // namespace vorn
