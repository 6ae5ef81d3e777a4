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

// mapping[name]; empty on a KeyError.
py::object mapping_item(PyObject* mapping, PyObject* name) {
    if (PyDict_CheckExact(mapping)) {
        PyObject* value = PyDict_GetItemWithError(mapping, name);
        if (value == nullptr && PyErr_Occurred()) throw_error();
        return py::reinterpret_borrow<py::object>(value);
    }
    PyObject* value = PyObject_GetItem(mapping, name);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw_error();
        PyErr_Clear();
    }
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace

Namespace Namespace::current() {
    PyObject* globals = PyEval_GetGlobals();
    if (globals == nullptr) raise(PyExc_SystemError, "no Python frame is running");
    return {globals, PyEval_GetBuiltins()};
}

Namespace Namespace::of_new_function(PyObject* globals) {
    PyObject* builtins = PyDict_GetItemWithError(globals, "__builtins__"_n.ptr());
    if (builtins == nullptr) {
        if (PyErr_Occurred()) throw_error();
        return {globals, PyEval_GetBuiltins()};
    }
    return {globals, PyModule_Check(builtins) ? PyModule_GetDict(builtins) : builtins};
}

py::object Namespace::find(py::handle name) const {
    if (py::object value = mapping_item(globals, name.ptr())) return value;
    return mapping_item(builtins, name.ptr());
}

py::object Namespace::lookup(py::handle name) const {
    py::object value = find(name);
    if (!value) raise_name_error(name);
    return value;
}

py::object lookup_in(py::handle class_namespace, const Namespace& ns, py::handle name) {
    if (py::object value = mapping_item(class_namespace.ptr(), name.ptr())) return value;
    return ns.lookup(name);
}

}  // namespace vorn::rt
