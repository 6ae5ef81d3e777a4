#include "runtime/objects.hpp"

namespace vorn::rt {

py::list list_of(std::initializer_list<py::handle> items) {
    py::list list = py::reinterpret_steal<py::list>(check(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    Py_ssize_t i = 0;
    for (py::handle item : items) PyList_SET_ITEM(list.ptr(), i++, Py_NewRef(item.ptr()));
    return list;
}

py::tuple tuple_of(std::initializer_list<py::handle> items) {
    py::tuple tuple = new_tuple(items.size());
    Py_ssize_t i = 0;
    for (py::handle item : items) PyTuple_SET_ITEM(tuple.ptr(), i++, Py_NewRef(item.ptr()));
    return tuple;
}

std::string_view utf8(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "expected str, not %.200s", Py_TYPE(text.ptr())->tp_name);
        throw_error();
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw_error();
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace vorn::rt
