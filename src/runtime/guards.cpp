/*
 * Decides whether a read of an attribute, global or builtin would run only the interpreter's own
 * machinery, and performs it directly when so. PlainObject and PlainClass judge the type once when
 * constructed, then resolve each name through the type's method resolution order. Refusal shows as
 * false, null or an empty object, while an error from a dict lookup is thrown. version_of supplies
 * the numbers by which a Memo notices change, and str_keyed keeps such a memo itself.
 */
#include "runtime/guards.hpp"

#include <cstdint>
#include <cstring>

#include "runtime/errors.hpp"

namespace vorn::rt {

using namespace literals;

// These are the C-level hooks, which sys.settrace and sys.setprofile fill as well, so tracers
// written in Python and in C both count.
bool tracing() {
    PyThreadState* state = PyThreadState_Get();
    return state->c_tracefunc != nullptr || state->c_profilefunc != nullptr;
}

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
    // The reference can go before the table is read, because the definition is static data of the
    // interpreter and not owned by the module object.
    Py_DECREF(module);
    if (def == nullptr) {
        // PyModule_GetDef sets an error when sys.modules holds something other than a module under
        // this name, and none for a module without a definition; clearing covers both.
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

}  // namespace

// The name matters only while the cache is empty, so each cache variable must serve a single name,
// as the static in is_builtin does.
bool is_builtin_function(py::handle object, const char* name, const PyMethodDef*& cache) {
    if (!PyCFunction_Check(object.ptr())) return false;
    if (cache == nullptr) cache = builtin_def(name);
    if (cache == &kMissing) return false;
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(object.ptr())->m_ml;
    // The second test accepts another table entry that runs the same C function with the same
    // calling convention.
    return def == cache || (def->ml_meth == cache->ml_meth && def->ml_flags == cache->ml_flags);
}

// A heap type's attribute slot is derived from its __getattribute__ and
// __getattr__; when __getattribute__ resolves to the wrapper of a C function,
// that function (or the hook around it for __getattr__) is what runs.
bool generic_getattribute(PyTypeObject* type) {
    if (type->tp_getattro == PyObject_GenericGetAttr) return true;
    return heap_type(type) &&
           wraps(_PyType_Lookup(type, "__getattribute__"_n.ptr()), reinterpret_cast<void*>(PyObject_GenericGetAttr));
}

// A metaclass that merely adds __getattr__ still passes, since its __getattribute__ resolves to
// type's wrapper. That hook matters only after a miss, which PlainClass::attr reports as nullptr.
bool type_getattribute(PyTypeObject* metatype) {
    if (metatype->tp_getattro == PyType_Type.tp_getattro) return true;
    return heap_type(metatype) && wraps(_PyType_Lookup(metatype, "__getattribute__"_n.ptr()),
                                        reinterpret_cast<void*>(PyType_Type.tp_getattro));
}

bool str_semantics(PyObject* object) {
    if (PyUnicode_CheckExact(object)) return true;
    PyTypeObject* type = Py_TYPE(object);
    // A str subclass passes while it inherits both slots; defining __eq__ or __hash__ in Python
    // replaces them and makes it fail.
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
    // A dict with a str subclass among its keys can still give true but is not remembered: that
    // class could gain its own __eq__ later without the dict's version changing.
    if (exact) exact_keyed.remember(sources, true);
    return true;
}

static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000, "3.11 managed dict layout");

// A 3.11 managed dict keeps the attributes as inline values (the pointer four
// words before the object) until something asks for __dict__, then in the
// dict whose pointer is three words before it.
PyObject* instance_dict(PyObject* object, bool& hidden) {
    hidden = false;
    if (!PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_MANAGED_DICT)) {
        // The type may have no dict slot at all, or a slot still empty because no attribute was
        // set; both give nullptr.
        PyObject** dict = _PyObject_GetDictPtr(object);
        return dict ? *dict : nullptr;
    }
    PyObject** words = reinterpret_cast<PyObject**>(object);
    hidden = words[-4] != nullptr;
    // With both words null, the result is nullptr with hidden false, which callers read as no
    // instance attributes.
    return hidden ? nullptr : words[-3];
}

// generic_ is computed from type_, so it relies on the members being declared in that order. The
// object is borrowed and its dict pointer read once here, so an instance should be used briefly,
// before the object's attribute storage can change.
PlainObject::PlainObject(py::handle object)
    : object_(object.ptr()), type_(Py_TYPE(object.ptr())), generic_(generic_getattribute(type_)) {
    if (generic_) dict_ = instance_dict(object_, hidden_);
}

py::object PlainObject::instance_value(py::handle name) const {
    if (dict_ == nullptr) return {};
    PyObject* value = PyDict_GetItemWithError(dict_, name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(value);
}

py::object PlainObject::attr(py::handle name) const {
    if (!generic_) return {};
    PyObject* descr = _PyType_Lookup(type_, name.ptr());
    const bool function = descr != nullptr && PyFunction_Check(descr);
    // This test precedes the instance read because a data descriptor such as a property wins over
    // an instance attribute. Functions are let through: they do not win, and binding them runs no
    // code.
    if (descr != nullptr && Py_TYPE(descr)->tp_descr_get != nullptr && !function) return {};
    if (hidden_) {
        // The null dict makes the call find the inline values itself, and the final 1 turns a
        // missing attribute into null without an error. It also binds functions, so the result
        // needs no further step.
        PyObject* value = _PyObject_GenericGetAttrWithDict(object_, name.ptr(), nullptr, 1);
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(value);
    }
    // An instance attribute shadows a function or plain value on the class, so it must be tried
    // before either is returned.
    if (py::object value = instance_value(name)) return value;
    if (descr == nullptr) return {};
    if (function) return steal(PyMethod_New(descr, object_));
    return py::reinterpret_borrow<py::object>(descr);
}

PyObject* PlainObject::method(py::handle name) const {
    if (!generic_) return nullptr;
    PyObject* descr = _PyType_Lookup(type_, name.ptr());
    if (descr == nullptr || !PyFunction_Check(descr)) return nullptr;
    if (hidden_) {
        // Instance attributes the interpreter keeps inline: for the generic
        // attribute slot itself, the method lookup reads them without binding.
        if (type_->tp_getattro == PyObject_GenericGetAttr) {
            PyObject* found = nullptr;
            // Returns 1 when it hands back an unbound function from the class, and 0 when it found
            // something else, such as a shadowing instance attribute.
            const int unbound = _PyObject_GetMethod(object_, name.ptr(), &found);
            if (found == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return nullptr;
            }
            Py_DECREF(found);
            return unbound == 1 && found == descr ? descr : nullptr;
        }
        // A type with a __getattr__ hook has another slot, so the attribute is read in full and
        // the bound method taken apart. Checking self as well rejects an instance attribute that
        // holds the same function bound to a different object.
        py::object bound = attr(name);
        const bool binds = bound && PyMethod_Check(bound.ptr()) && PyMethod_GET_FUNCTION(bound.ptr()) == descr &&
                           PyMethod_GET_SELF(bound.ptr()) == object_;
        return binds ? descr : nullptr;
    }
    // The test is for presence, not truth, so an instance attribute set to None still shadows the
    // method.
    return instance_value(name) ? nullptr : descr;
}

py::object plain_attr(py::handle object, py::handle name) { return PlainObject(object).attr(name); }

PlainClass::PlainClass(py::handle cls) {
    if (PyType_Check(cls.ptr()) && type_getattribute(Py_TYPE(cls.ptr())))
        cls_ = reinterpret_cast<PyTypeObject*>(cls.ptr());
}

PyObject* PlainClass::attr(py::handle name) const {
    // A name found on the metaclass might take precedence over the class attribute. For instance,
    // __name__ is a descriptor on type, so reading it is refused here.
    if (cls_ == nullptr || _PyType_Lookup(Py_TYPE(cls_), name.ptr()) != nullptr) return nullptr;
    PyObject* attribute = _PyType_Lookup(cls_, name.ptr());
    // Functions, staticmethod and classmethod objects all have a descriptor getter, so only plain
    // values get through.
    if (attribute == nullptr || Py_TYPE(attribute)->tp_descr_get != nullptr) return nullptr;
    return attribute;
}

PyObject* plain_class_attr(py::handle cls, py::handle name) { return PlainClass(cls).attr(name); }

py::object class_attr(py::handle cls, py::handle name) {
    if (PyObject* plain = plain_class_attr(cls, name)) return py::reinterpret_borrow<py::object>(plain);
    // nullptr above means either not plain or missing; the generic read settles which, and raises
    // for a missing name.
    return steal(PyObject_GetAttr(cls.ptr(), name.ptr()));
}

namespace {

PyObject* dict_value(PyObject* dict, PyObject* name) {
    if (!PyDict_CheckExact(dict)) return nullptr;
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

}  // namespace

PyObject* plain_global(PyObject* globals, py::handle name) {
    // dict_value gives nullptr for a non-dict just as for a miss. Without this check, such globals
    // would be skipped and a builtin returned in their place.
    if (!PyDict_CheckExact(globals)) return nullptr;
    if (PyObject* value = dict_value(globals, name.ptr())) return value;
    PyObject* builtins = builtins_of(globals);
    return builtins == nullptr ? nullptr : dict_value(builtins, name.ptr());
}

PyObject* function_global(PyObject* function, py::handle name) {
    if (!PyFunction_Check(function)) return nullptr;
    auto* f = reinterpret_cast<PyFunctionObject*>(function);
    if (!PyDict_CheckExact(f->func_globals)) return nullptr;
    if (PyObject* value = dict_value(f->func_globals, name.ptr())) return value;
    // Uses the builtins the function captured when it was created, so a later change of
    // __builtins__ in its globals has no effect here.
    return dict_value(f->func_builtins, name.ptr());
}

std::uint64_t version_of(PyObject* class_or_dict) {
    if (class_or_dict == nullptr) return 0;
    if (PyType_Check(class_or_dict)) {
        auto* type = reinterpret_cast<PyTypeObject*>(class_or_dict);
        // Changing a class invalidates its tag until a later lookup assigns a new one. The zero
        // given meanwhile cannot match a remembered version, since Memo::remember refuses zero.
        return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
    }
    if (PyDict_Check(class_or_dict)) return reinterpret_cast<PyDictObject*>(class_or_dict)->ma_version_tag;
    return 0;
}

bool runs_code(PyObject* function, PyObject* code) {
    return function != nullptr && PyFunction_Check(function) && PyFunction_GET_CODE(function) == code;
}

std::optional<StandardFunction> standard_function(PyObject* function, const char* qualname, py::handle filename) {
    if (function == nullptr || !PyFunction_Check(function)) return std::nullopt;
    // Name and file are read from the code object, so assigning to the function's writable
    // __qualname__ does not alter the outcome.
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
    if (PyUnicode_CompareWithASCIIString(code->co_qualname, qualname) != 0) return std::nullopt;
    if (!filename || PyUnicode_Compare(code->co_filename, filename.ptr()) != 0) return std::nullopt;
    if (PyErr_Occurred()) throw py::error_already_set();
    return StandardFunction{py::reinterpret_borrow<py::object>(function), reinterpret_cast<PyObject*>(code)};
}

// An exact module's attribute read finds nothing on the module type (its
// instances have no descriptors but __dict__, __class__ and the like), then
// the module dict.
PyObject* module_entry(PyObject* module, py::handle name) {
    if (!PyModule_CheckExact(module) || _PyType_Lookup(&PyModule_Type, name.ptr()) != nullptr) return nullptr;
    // A miss gives nullptr without trying a module-level __getattr__, so it does not prove that
    // the generic read would fail.
    return dict_value(PyModule_GetDict(module), name.ptr());
}

}  // namespace vorn::rt
