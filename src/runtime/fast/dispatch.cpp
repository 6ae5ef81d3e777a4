#include "runtime/fast/dispatch.hpp"

#include <iterator>

#include "runtime/fast/guards.hpp"
#include "runtime/fast/memo.hpp"

namespace vorn::fast {

using namespace rt::literals;

namespace {

struct Registered {
    const PyMethodDef* body;
    PlainForm form;
    int positional;
};

// Few bodies have a plain form; a linear search over them is the fastest map.
Registered registered[16];
std::size_t registered_count = 0;

const Registered* registered_form(const PyMethodDef* body) {
    for (std::size_t i = 0; i < registered_count; ++i)
        if (registered[i].body == body) return &registered[i];
    return nullptr;
}

// The code takes exactly `nargs` positional parameters and nothing else.
bool takes_exactly(const PyCodeObject* code, std::size_t nargs) {
    return static_cast<std::size_t>(code->co_argcount) == nargs && code->co_kwonlyargcount == 0 &&
           (code->co_flags & (CO_VARARGS | CO_VARKEYWORDS)) == 0;
}

}  // namespace

void set_plain_form(const PyMethodDef* body, PlainForm form, int positional) {
    for (std::size_t i = 0; i < registered_count; ++i)
        if (registered[i].body == body) {
            registered[i] = {body, form, positional};
            return;
        }
    if (registered_count == std::size(registered)) rt::raise(PyExc_SystemError, "too many plain forms");
    registered[registered_count++] = {body, form, positional};
}

Plain::Plain(py::handle function, std::size_t nargs) {
    if (!PyFunction_Check(function.ptr())) return;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()));
    if (!takes_exactly(code, nargs) || PyTuple_GET_SIZE(code->co_consts) < 1) return;
    PyObject* native = PyTuple_GET_ITEM(code->co_consts, 0);
    if (!PyCFunction_Check(native)) return;
    const Registered* found = registered_form(reinterpret_cast<PyCFunctionObject*>(native)->m_ml);
    if (found == nullptr || static_cast<std::size_t>(found->positional) != nargs || tracing()) return;
    function_ = py::reinterpret_borrow<py::object>(function);
    form_ = found->form;
    ns_ = rt::Namespace::of_function(function.ptr());
}

py::object Plain::run(PyObject* const* args) const {
    if (Py_EnterRecursiveCall("") != 0) rt::throw_error();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    return form_(ns_, args);
}

Method::Method(py::handle object, py::handle name) : object_(object) {
    // A plain function on the class, unshadowed: what the lookup finds, read
    // without making the bound method.
    if (py::object function = PlainObject(object).method(name)) {
        callable_ = std::move(function);
        unbound_ = true;
        return;
    }
    PyObject* callable = nullptr;
    unbound_ = _PyObject_GetMethod(object.ptr(), name.ptr(), &callable) == 1;
    callable_ = rt::steal(callable);
    // A method bound to the object is its function called with the object first.
    if (!unbound_ && PyMethod_Check(callable) && PyMethod_GET_SELF(callable) == object.ptr()) {
        callable_ = rt::borrow(PyMethod_GET_FUNCTION(callable));
        unbound_ = true;
    }
}

namespace {

// The plain answer of the __str__ that `type` finds, an exact str; empty when
// there is none.
py::object plain_str(PyTypeObject* type, PyObject* object) {
    PyObject* dunder = _PyType_Lookup(type, "__str__"_n.ptr());
    if (dunder == nullptr) return {};
    const Plain plain{dunder, 1};
    if (!plain) return {};
    py::object text = plain(py::handle(object));
    return text && PyUnicode_CheckExact(text.ptr()) ? text : py::object();
}

// The interpreter's str slot of heap types with a __str__ function, taken from
// the first class given the plain one.
reprfunc interpreter_str = nullptr;

PyObject* str_slot(PyObject* object) noexcept {
    try {
        if (py::object text = plain_str(Py_TYPE(object), object)) return text.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    } catch (...) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in __str__");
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
        if (py::object text = plain_str(type, o)) return text;
    return rt::steal(PyObject_Str(o));
}

// That `str` read with exact-dict namespaces gives the builtin is remembered
// while both dicts are unchanged.
py::object call_str(const rt::Namespace& ns, py::handle value) {
    using Remembered = Memo<bool, 2, 2>;
    static Remembered builtin_str;
    const Remembered::Sources sources{ns.globals, ns.builtins};
    if (builtin_str.find(sources)) return str(value);
    py::object str_type = ns.lookup("str"_n);
    if (str_type.ptr() == reinterpret_cast<PyObject*>(&PyUnicode_Type)) {
        if (PyDict_CheckExact(ns.globals) && PyDict_CheckExact(ns.builtins)) builtin_str.remember(sources, true);
        return str(value);
    }
    PyObject* args[] = {value.ptr()};
    return rt::steal(PyObject_Vectorcall(str_type.ptr(), args, 1, nullptr));
}

void use_plain_str(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* dunder = PyType_Check(cls.ptr()) ? _PyType_Lookup(type, "__str__"_n.ptr()) : nullptr;
    if (dunder == nullptr || !PyFunction_Check(dunder) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE))
        rt::raise(PyExc_SystemError, "use_plain_str: not a class with a __str__ function");
    if (type->tp_str == str_slot) return;
    if (interpreter_str == nullptr) interpreter_str = type->tp_str;
    if (type->tp_str != interpreter_str) rt::raise(PyExc_SystemError, "use_plain_str: an unknown str slot");
    type->tp_str = str_slot;
}

}  // namespace vorn::fast
