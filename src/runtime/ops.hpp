// The object protocol in one place: attribute and item access, truth tests,
// calls, unpacking and iteration, each one C API call with its error checked.
#pragma once

#include <initializer_list>
#include <utility>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

// `object.name`.
inline py::object attr(py::handle object, py::handle name) { return steal(PyObject_GetAttr(object.ptr(), name.ptr())); }

inline void set_attr(py::handle object, py::handle name, py::handle value) {
    check(PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()));
}

inline py::object item(py::handle object, py::handle key) { return steal(PyObject_GetItem(object.ptr(), key.ptr())); }

inline void set_item(py::handle object, py::handle key, py::handle value) {
    check(PyObject_SetItem(object.ptr(), key.ptr(), value.ptr()));
}

// The interpreter's truth test (`if value:`).
inline bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    check(result);
    return result != 0;
}

// `a == b` as an if statement tests it (no identity shortcut).
inline bool equals(py::handle a, py::handle b) { return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ))); }

// callable(args...)
template <class... Args>
py::object call(py::handle callable, Args... args) {
    PyObject* vector[] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(callable.ptr(), vector + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr));
}

// callable(args...) for a failure that is common input: empty, with the
// Python error set, when the call fails (see rt::fail in errors.hpp).
template <class... Args>
py::object try_call(py::handle callable, Args... args) {
    PyObject* vector[] = {nullptr, py::handle(args).ptr()...};
    return py::reinterpret_steal<py::object>(PyObject_Vectorcall(
        callable.ptr(), vector + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// object.name(args...), looked up as a method call looks it up.
template <class... Args>
py::object call_method(py::handle object, py::handle name, Args... args) {
    PyObject* vector[] = {object.ptr(), py::handle(args).ptr()...};
    return steal(PyObject_VectorcallMethod(name.ptr(), vector, (1 + sizeof...(Args)) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

// The tuple of keyword names of a call site, made once per process. Not a
// function-local static with a guard: allocating the tuple may run the
// garbage collector, and with it other threads that reach the same call site.
template <Literal... Names>
PyObject* keywords() {
    static PyObject* names = nullptr;
    if (names == nullptr) {
        PyObject* made = check(PyTuple_Pack(sizeof...(Names), interned<Names>()...));
        if (names == nullptr) names = made;
        else Py_DECREF(made);
    }
    return names;
}

// callable(*positional, **dict(zip(kwnames, rest))): `args` holds the
// positional arguments, then one value per name of `kwnames`.
inline py::object vectorcall(py::handle callable, std::initializer_list<PyObject*> args, std::size_t positional,
                             PyObject* kwnames) {
    return steal(PyObject_Vectorcall(callable.ptr(), args.begin(), positional, kwnames));
}

// callable(Name=value, ...)
template <Literal... Names, class... Values>
py::object call_keywords(py::handle callable, Values... values) {
    static_assert(sizeof...(Names) == sizeof...(Values));
    PyObject* vector[] = {nullptr, py::handle(values).ptr()...};
    return steal(PyObject_Vectorcall(callable.ptr(), vector + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, keywords<Names...>()));
}

// callable(Name=value, ...), reporting failure as try_call does.
template <Literal... Names, class... Values>
py::object try_call_keywords(py::handle callable, Values... values) {
    static_assert(sizeof...(Names) == sizeof...(Values));
    PyObject* vector[] = {nullptr, py::handle(values).ptr()...};
    return py::reinterpret_steal<py::object>(
        PyObject_Vectorcall(callable.ptr(), vector + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, keywords<Names...>()));
}

// `first, second = value`, with the interpreter's unpacking errors.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// `for item in iterable: step(item)`
template <class Step>
void for_each(py::handle iterable, Step&& step) {
    py::object iterator = steal(PyObject_GetIter(iterable.ptr()));
    while (PyObject* next = PyIter_Next(iterator.ptr())) step(py::reinterpret_steal<py::object>(next));
    if (PyErr_Occurred()) throw_error();
}

// generic[a] or generic[a, b, ...]
py::object subscript(py::handle generic, std::initializer_list<py::handle> arguments);

// a | b
inline py::object union_of(py::handle a, py::handle b) { return steal(PyNumber_Or(a.ptr(), b.ptr())); }

}  // namespace vorn::rt
