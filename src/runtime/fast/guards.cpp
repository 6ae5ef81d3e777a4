#include "runtime/fast/guards.hpp"

#include <cstring>
#include <optional>

#include "runtime/errors.hpp"
#include "runtime/fast/memo.hpp"

namespace vorn::fast {

using namespace rt::literals;

namespace {

// Marks a lookup that found nothing, so it is not repeated.
const PyMethodDef kMissing{};

// The method table entry `name` of the builtins module's definition (a guard
// raises nothing: without it, nothing is the builtin).
const PyMethodDef* builtin_def(const char* name) {
    PyObject* module = PyImport_ImportModule("builtins");
    if (module == nullptr) {
        PyErr_Clear();
        return &kMissing;
    }
    PyModuleDef* def = PyModule_GetDef(module);
    Py_DECREF(module);
    if (def == nullptr) {
        PyErr_Clear();
        return &kMissing;
    }
    for (const PyMethodDef* entry = def->m_methods; entry && entry->ml_name; ++entry)
        if (std::strcmp(entry->ml_name, name) == 0) return entry;
    return &kMissing;
}

// `descr` is the slot wrapper of the C function `function`.
bool wraps(PyObject* descr, void* function) {
    return descr != nullptr && Py_IS_TYPE(descr, &PyWrapperDescr_Type) &&
           reinterpret_cast<PyWrapperDescrObject*>(descr)->d_wrapped == function;
}

bool heap_type(PyTypeObject* type) { return PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE); }

// The generic attribute read without __getattr__: a new reference, empty on a
// miss (an AttributeError the read itself raises is a miss too).
py::object generic_read(PyObject* object, PyObject* name) {
    PyObject* value = _PyObject_GenericGetAttrWithDict(object, name, nullptr, 1);
    if (value == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace

bool is_builtin_function(py::handle object, const char* name, const PyMethodDef*& cache) {
    if (!PyCFunction_Check(object.ptr())) return false;
    if (cache == nullptr) cache = builtin_def(name);
    if (cache == &kMissing) return false;
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(object.ptr())->m_ml;
    return def == cache || (def->ml_meth == cache->ml_meth && def->ml_flags == cache->ml_flags);
}

// A heap type's attribute slot is derived from its __getattribute__ and
// __getattr__; when __getattribute__ resolves to the wrapper of a C function,
// that function (or the hook around it for __getattr__) is what runs.
bool generic_getattribute(PyTypeObject* type) {
    if (type->tp_getattro == PyObject_GenericGetAttr) return true;
    if (!heap_type(type)) return false;
    // The finding for the last few classes, while each is unchanged.
    using Remembered = Memo<bool, 1, 4>;
    static Remembered memo;
    const Remembered::Sources sources{reinterpret_cast<PyObject*>(type)};
    if (std::optional<bool> found = memo.find(sources)) return *found;
    const bool generic =
        wraps(_PyType_Lookup(type, "__getattribute__"_n.ptr()), reinterpret_cast<void*>(PyObject_GenericGetAttr));
    memo.remember(sources, generic);
    return generic;
}

bool type_getattribute(PyTypeObject* metatype) {
    if (metatype->tp_getattro == PyType_Type.tp_getattro) return true;
    return heap_type(metatype) && wraps(_PyType_Lookup(metatype, "__getattribute__"_n.ptr()),
                                        reinterpret_cast<void*>(PyType_Type.tp_getattro));
}

bool str_semantics(PyObject* object) {
    if (PyUnicode_CheckExact(object)) return true;
    PyTypeObject* type = Py_TYPE(object);
    return PyUnicode_Check(object) && type->tp_hash == PyUnicode_Type.tp_hash &&
           type->tp_richcompare == PyUnicode_Type.tp_richcompare;
}

bool str_keyed(PyObject* dict) {
    // Dicts found to have only exact str keys are remembered: an exact str
    // cannot change its type, so an unchanged dict still has only those.
    using Remembered = Memo<bool, 1, 8>;
    static Remembered exact_keyed;
    const Remembered::Sources sources{dict};
    if (exact_keyed.find(sources)) return true;
    bool exact = true;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!str_semantics(key)) return false;
        exact = exact && PyUnicode_CheckExact(key);
    }
    if (exact) exact_keyed.remember(sources, true);
    return true;
}

// The instance dict of `object` (made from the attributes the interpreter keeps
// inline, as a read of __dict__ makes it), held; empty when it has none.
py::object instance_dict(PyObject* object) {
    PyObject** slot = _PyObject_GetDictPtr(object);
    return slot == nullptr ? py::object() : py::reinterpret_borrow<py::object>(*slot);
}

PlainObject::PlainObject(py::handle object) : object_(object), generic_(generic_getattribute(Py_TYPE(object.ptr()))) {
    if (generic_) dict_ = instance_dict(object.ptr());
}

py::object PlainObject::instance_value(py::handle name) const {
    if (!dict_ || !PyDict_CheckExact(dict_.ptr())) return {};
    PyObject* value = PyDict_GetItemWithError(dict_.ptr(), name.ptr());
    if (value == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_borrow<py::object>(value);
}

// As object.__getattribute__ reads: a data descriptor of the class first (we
// step aside for any descriptor but a function), then the instance dict, then
// the class attribute, bound when it is a function.
py::object PlainObject::attr(py::handle name) const {
    if (!generic_) return {};
    PyObject* found = _PyType_Lookup(Py_TYPE(object_.ptr()), name.ptr());
    if (found != nullptr && Py_TYPE(found)->tp_descr_get != nullptr && !PyFunction_Check(found)) return {};
    if (!dict_ || !PyDict_CheckExact(dict_.ptr())) return generic_read(object_.ptr(), name.ptr());
    py::object descr = py::reinterpret_borrow<py::object>(found);
    if (py::object value = instance_value(name)) return value;
    if (!descr) return {};
    if (PyFunction_Check(descr.ptr())) return rt::steal(PyMethod_New(descr.ptr(), object_.ptr()));
    return descr;
}

py::object PlainObject::method(py::handle name) const {
    if (!generic_) return {};
    PyObject* found = _PyType_Lookup(Py_TYPE(object_.ptr()), name.ptr());
    if (found == nullptr || !PyFunction_Check(found)) return {};
    py::object function = rt::borrow(found);
    if (dict_ && PyDict_CheckExact(dict_.ptr())) return instance_value(name) ? py::object() : function;
    // Without a dict we may read: for the generic slot itself the method
    // lookup tells without binding; otherwise the read binds.
    if (Py_TYPE(object_.ptr())->tp_getattro == PyObject_GenericGetAttr) {
        PyObject* callable = nullptr;
        const int unbound = _PyObject_GetMethod(object_.ptr(), name.ptr(), &callable);
        py::object held = py::reinterpret_steal<py::object>(callable);
        if (callable == nullptr) rt::throw_error();
        return unbound == 1 && held.is(function) ? function : py::object();
    }
    py::object bound = generic_read(object_.ptr(), name.ptr());
    const bool binds = bound && PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == function.ptr() &&
                       PyMethod_GET_SELF(bound.ptr()) == object_.ptr();
    return binds ? function : py::object();
}

py::object attr(py::handle object, py::handle name) {
    if (py::object value = PlainObject(object).attr(name)) return value;
    return rt::steal(PyObject_GetAttr(object.ptr(), name.ptr()));
}

PlainClass::PlainClass(py::handle cls) {
    if (PyType_Check(cls.ptr()) && type_getattribute(Py_TYPE(cls.ptr())))
        cls_ = reinterpret_cast<PyTypeObject*>(cls.ptr());
}

py::object PlainClass::attr(py::handle name) const {
    if (cls_ == nullptr || _PyType_Lookup(Py_TYPE(cls_), name.ptr()) != nullptr) return {};
    PyObject* attribute = _PyType_Lookup(cls_, name.ptr());
    if (attribute == nullptr || Py_TYPE(attribute)->tp_descr_get != nullptr) return {};
    return rt::borrow(attribute);
}

py::object plain_global(const rt::Namespace& ns, py::handle name) {
    if (!PyDict_CheckExact(ns.globals) || !PyDict_CheckExact(ns.builtins)) return {};
    return ns.find(name);
}

bool StandardFunction::is(PyObject* found) const {
    return found == function.ptr() && PyFunction_GET_CODE(found) == code.ptr();
}

std::optional<StandardFunction> standard_function(py::handle function, const char* qualname, py::handle filename) {
    if (!function || !PyFunction_Check(function.ptr())) return std::nullopt;
    py::object code = rt::borrow(PyFunction_GET_CODE(function.ptr()));
    auto* c = reinterpret_cast<PyCodeObject*>(code.ptr());
    if (PyUnicode_CompareWithASCIIString(c->co_qualname, qualname) != 0) return std::nullopt;
    if (!filename || PyUnicode_Compare(c->co_filename, filename.ptr()) != 0) {
        if (PyErr_Occurred()) rt::throw_error();
        return std::nullopt;
    }
    return StandardFunction{py::reinterpret_borrow<py::object>(function), std::move(code)};
}

// An exact module's attribute read finds nothing on the module type (its
// instances have no descriptors but __dict__, __class__ and the like), then
// the module dict.
py::object module_entry(py::handle module, py::handle name) {
    if (!PyModule_CheckExact(module.ptr()) || _PyType_Lookup(&PyModule_Type, name.ptr()) != nullptr) return {};
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name.ptr());
    if (value == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace vorn::fast
