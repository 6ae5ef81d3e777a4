// Making objects with checked C API calls. A failure (a failed allocation
// among them) raises the interpreter's own error, never a message of a helper:
// pybind11's allocating constructors (py::dict(), py::list(), py::tuple(n),
// py::str(const char*), py::bytes(...), py::make_tuple) report a failed
// allocation as a SystemError of their own, so the runtime and the bodies make
// their objects here.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "runtime/errors.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

// {}
inline py::dict new_dict() { return py::reinterpret_steal<py::dict>(check(PyDict_New())); }

// []
inline py::list new_list() { return py::reinterpret_steal<py::list>(check(PyList_New(0))); }

// A tuple of `size` empty slots, each to be filled (PyTuple_SET_ITEM, which
// takes a new reference) before the tuple is used.
inline py::tuple new_tuple(std::size_t size) {
    return py::reinterpret_steal<py::tuple>(check(PyTuple_New(static_cast<Py_ssize_t>(size))));
}

// [items...]
py::list list_of(std::initializer_list<py::handle> items);

// (items...)
py::tuple tuple_of(std::initializer_list<py::handle> items);

// The str of UTF-8 text.
inline py::str text(std::string_view utf8) {
    return py::reinterpret_steal<py::str>(
        check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()))));
}

// The bytes of `data`.
inline py::bytes bytes(std::string_view data) {
    return py::reinterpret_steal<py::bytes>(
        check(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()))));
}

// True or False.
inline py::object boolean(bool value) { return py::reinterpret_borrow<py::object>(value ? Py_True : Py_False); }

// list.append(item)
inline void append(py::handle list, py::handle item) { check(PyList_Append(list.ptr(), item.ptr())); }

// The UTF-8 text of the str `text`, valid while `text` lives; TypeError for
// anything else.
std::string_view utf8(py::handle text);

}  // namespace vorn::rt
