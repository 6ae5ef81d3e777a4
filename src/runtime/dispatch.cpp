#include "runtime/dispatch.hpp"

#include "runtime/guards.hpp"
#include "runtime/names.hpp"

namespace vorn::rt {

using namespace literals;

namespace {

struct Registered {
    const PyMethodDef* body;
    PlainForm form;
};

// Few bodies have a plain form; a linear search over them is the fastest map.
Registered registered[16];
std::size_t registered_count = 0;

PlainForm registered_form(const PyMethodDef* body) {
    for (std::size_t i = 0; i < registered_count; ++i)
        if (registered[i].body == body) return registered[i].form;
    return nullptr;
}

}  // namespace

void set_plain_form(const PyMethodDef* body, PlainForm form) {
    for (std::size_t i = 0; i < registered_count; ++i)
        if (registered[i].body == body) {
            registered[i].form = form;
            return;
        }
    if (registered_count == std::size(registered)) raise(PyExc_SystemError, "too many plain forms");
    registered[registered_count++] = {body, form};
}

Plain plain_form(PyObject* function) {
    if (!PyFunction_Check(function)) return {};
    PyObject* consts = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function))->co_consts;
    if (PyTuple_GET_SIZE(consts) < 1) return {};
    PyObject* native = PyTuple_GET_ITEM(consts, 0);
    if (!PyCFunction_Check(native)) return {};
    PlainForm form = registered_form(reinterpret_cast<PyCFunctionObject*>(native)->m_ml);
    if (form == nullptr || tracing()) return {};
    return {form, PyFunction_GET_GLOBALS(function)};
}

Method::Method(py::handle object, py::handle name) : object_(object) {
    // A plain function on the class, unshadowed: what the lookup finds, read
    // without making the bound method.
    if (PyObject* function = PlainObject(object).method(name)) {
        callable_ = py::reinterpret_borrow<py::object>(function);
        unbound_ = true;
        plain_ = plain_form(function);
        return;
    }
    PyObject* callable = nullptr;
    unbound_ = _PyObject_GetMethod(object.ptr(), name.ptr(), &callable) == 1;
    callable_ = steal(callable);
    if (unbound_) plain_ = plain_form(callable);
    else if (PyMethod_Check(callable) && PyMethod_GET_SELF(callable) == object.ptr())
        plain_ = plain_form(PyMethod_GET_FUNCTION(callable));
}

namespace {

// The plain answer of the __str__ that `type` finds, an exact str; nullptr
// when there is none.
PyObject* plain_str(PyTypeObject* type, PyObject* object) {
    PyObject* dunder = _PyType_Lookup(type, "__str__"_n.ptr());
    if (dunder == nullptr) return nullptr;
    Plain plain = plain_form(dunder);
    if (!plain) return nullptr;
    py::object text = plain(py::handle(object));
    return text && PyUnicode_CheckExact(text.ptr()) ? text.release().ptr() : nullptr;
}

// The interpreter's str slot of heap types with a __str__ function, taken from
// the first class given the plain one.
reprfunc interpreter_str = nullptr;

PyObject* str_slot(PyObject* object) {
    try {
        if (PyObject* text = plain_str(Py_TYPE(object), object)) return text;
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
    return interpreter_str(object);
}

}  // namespace

py::object str(py::handle object) {
    PyObject* o = object.ptr();
    PyTypeObject* type = Py_TYPE(o);
    // A heap type whose __str__ is a function has the slot that calls it.
    if (!PyUnicode_CheckExact(o) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE))
        if (PyObject* text = plain_str(type, o)) return steal(text);
    return steal(PyObject_Str(o));
}

void use_plain_str(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* dunder = PyType_Check(cls.ptr()) ? _PyType_Lookup(type, "__str__"_n.ptr()) : nullptr;
    if (dunder == nullptr || !PyFunction_Check(dunder) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE))
        raise(PyExc_SystemError, "use_plain_str: not a class with a __str__ function");
    if (type->tp_str == str_slot) return;
    if (interpreter_str == nullptr) interpreter_str = type->tp_str;
    if (type->tp_str != interpreter_str) raise(PyExc_SystemError, "use_plain_str: an unknown str slot");
    type->tp_str = str_slot;
}

}  // namespace vorn::rt
