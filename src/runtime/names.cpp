#include "runtime/names.hpp"

#include "runtime/errors.hpp"

namespace vorn::rt {

using namespace literals;

PyObject* intern(const char* text) {
    return check(PyUnicode_InternFromString(text));
}

py::str identifier(const char* text) { return py::reinterpret_steal<py::str>(intern(text)); }

void raise_name_error(py::handle name) {
    py::handle attribute = "name"_n;
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    // As the interpreter does, the NameError is raised even when its `name`
    // cannot be set.
    if (PyErr_GivenExceptionMatches(value, PyExc_NameError) && PyObject_SetAttr(value, attribute.ptr(), name.ptr()) < 0)
        PyErr_Clear();
    PyErr_Restore(type, value, tb);
    throw_error();
}

namespace {

// Borrowed lookup in a dict; nullptr on a miss, throws on an error.
PyObject* dict_find(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && PyErr_Occurred()) throw_error();
    return value;
}

// The builtins' value for `name`; empty on a miss.
py::object find_builtin(PyObject* globals, py::handle name) {
    PyObject* builtins = builtins_of(globals);
    if (builtins == nullptr) return {};
    if (PyDict_Check(builtins)) {
        if (PyObject* value = dict_find(builtins, name.ptr())) return py::reinterpret_borrow<py::object>(value);
        return {};
    }
    PyObject* value = PyObject_GetItem(builtins, name.ptr());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_error();
        PyErr_Clear();
        return {};
    }
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace

PyObject* builtins_of(py::handle globals) {
    PyObject* builtins = PyDict_Check(globals.ptr()) ? dict_find(globals.ptr(), "__builtins__"_n.ptr()) : nullptr;
    if (builtins == nullptr) return PyEval_GetBuiltins();
    if (PyModule_Check(builtins)) return PyModule_GetDict(builtins);
    return builtins;
}

py::object find_global(py::handle globals, py::handle name) {
    if (PyObject* value = dict_find(globals.ptr(), name.ptr())) return py::reinterpret_borrow<py::object>(value);
    return find_builtin(globals.ptr(), name);
}

py::object lookup_global(py::handle globals, py::handle name) {
    py::object value = find_global(globals, name);
    if (!value) raise_name_error(name);
    return value;
}

py::object lookup_in(py::handle class_namespace, py::handle globals, py::handle name) {
    if (PyDict_CheckExact(class_namespace.ptr())) {
        if (PyObject* value = dict_find(class_namespace.ptr(), name.ptr()))
            return py::reinterpret_borrow<py::object>(value);
    } else if (PyObject* value = PyObject_GetItem(class_namespace.ptr(), name.ptr())) {
        return py::reinterpret_steal<py::object>(value);
    } else if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
        throw_error();
    } else {
        PyErr_Clear();
    }
    return lookup_global(globals, name);
}

}  // namespace vorn::rt
