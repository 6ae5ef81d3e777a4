#include "runtime/errors.hpp"

namespace vorn::rt {

namespace {

py::object instantiate(PyObject* type, py::handle message) {
    return steal(PyObject_CallOneArg(type, message.ptr()));
}

[[noreturn]] void throw_instance(const py::object& exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

}  // namespace

void raise(PyObject* type, py::handle message) { throw_instance(instantiate(type, message)); }

void raise(PyObject* type, const char* message) { raise(type, py::str(message)); }

void raise_from(PyObject* type, py::handle message, const py::error_already_set& cause) {
    py::object exc = instantiate(type, message);
    PyException_SetContext(exc.ptr(), cause.value().inc_ref().ptr());
    PyException_SetCause(exc.ptr(), cause.value().inc_ref().ptr());
    throw_instance(exc);
}

void raise_in_handler(PyObject* type, py::handle message, const py::error_already_set& handled) {
    py::object exc = instantiate(type, message);
    PyException_SetContext(exc.ptr(), handled.value().inc_ref().ptr());
    throw_instance(exc);
}

py::str format(py::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return py::reinterpret_borrow<py::str>(value);
    return py::reinterpret_steal<py::str>(check(PyObject_Format(value.ptr(), nullptr)));
}

py::str concat(std::initializer_list<py::handle> parts) {
    py::tuple items(parts.size());
    Py_ssize_t i = 0;
    for (py::handle part : parts) PyTuple_SET_ITEM(items.ptr(), i++, part.inc_ref().ptr());
    static PyObject* const empty = PyUnicode_FromStringAndSize("", 0);
    return py::reinterpret_steal<py::str>(check(PyUnicode_Join(empty, items.ptr())));
}

}  // namespace vorn::rt
