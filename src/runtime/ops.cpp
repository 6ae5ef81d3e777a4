#include "runtime/ops.hpp"

#include "runtime/objects.hpp"

namespace vorn::rt {

std::pair<py::object, py::object> unpack_pair(py::handle value) {
    PyObject* s = value.ptr();
    if (PyTuple_CheckExact(s) && PyTuple_GET_SIZE(s) == 2)
        return {borrow(PyTuple_GET_ITEM(s, 0)), borrow(PyTuple_GET_ITEM(s, 1))};
    if (PyList_CheckExact(s) && PyList_GET_SIZE(s) == 2)
        return {borrow(PyList_GET_ITEM(s, 0)), borrow(PyList_GET_ITEM(s, 1))};
    PyObject* it = PyObject_GetIter(s);
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(s)->tp_iter == nullptr && !PySequence_Check(s)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(s)->tp_name);
        }
        throw_error();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* next = PyIter_Next(it);
        if (next == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw_error();
        }
        items[i] = py::reinterpret_steal<py::object>(next);
    }
    if (PyObject* extra = PyIter_Next(it)) {
        Py_DECREF(extra);
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) throw_error();
    return {std::move(items[0]), std::move(items[1])};
}

py::object subscript(py::handle generic, std::initializer_list<py::handle> arguments) {
    if (arguments.size() == 1) return item(generic, *arguments.begin());
    py::tuple items = new_tuple(arguments.size());
    Py_ssize_t i = 0;
    for (py::handle argument : arguments) PyTuple_SET_ITEM(items.ptr(), i++, argument.inc_ref().ptr());
    return item(generic, items);
}

}  // namespace vorn::rt
