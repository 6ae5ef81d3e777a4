// Common include for the runtime: the interpreter's C API and pybind11's object layer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

namespace vorn {
namespace py = pybind11;
}  // namespace vorn
