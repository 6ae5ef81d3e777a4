// Fast paths: work the interpreter would do through Python code of the
// standard library or of this package, done directly in C++.
//
// The contract every fast path keeps:
//  - It answers only when a guard shows that the written code would run
//    nothing but the machinery it stands in for (the standard functions,
//    unchanged; plain data; no tracer or profiler); otherwise it gives an
//    empty result, having done nothing observable, and the caller runs the
//    written code through the generic protocol (runtime/ops.hpp).
//  - It holds strong references to whatever it reads before anything that
//    can run code: an allocation can start a collection and with it any
//    finaliser or weakref callback, and a comparison, a hash or a dropped
//    reference can run Python code. After such a call it re-reads, or
//    re-checks that what its guard read is unchanged, before relying on it.
//  - A call it answers for one of this package's functions has exactly the
//    shape that function takes (see dispatch.hpp) and goes through the
//    interpreter's recursion check, so a loop of aliases ends in
//    RecursionError as it does in Python.
//  - An error it cannot avoid is the one the written code raises at the same
//    point; it never turns an error into a different answer.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::fast {

// A profile or trace function is set on this thread. Fast paths that leave out
// Python frames step aside then, so a tracer sees every frame. (Native bodies
// run with the interpreter held: there is a thread state.)
inline bool tracing() {
    PyThreadState* state = _PyThreadState_UncheckedGet();
    return state->c_tracefunc != nullptr || state->c_profilefunc != nullptr;
}

// `object` is the builtin function `name` of the interpreter's builtins
// module: the same C function, whatever name it is bound under.
bool is_builtin_function(py::handle object, const char* name, const PyMethodDef*& cache);

template <rt::Literal Name>
bool is_builtin(py::handle object) {
    static const PyMethodDef* cache = nullptr;
    return is_builtin_function(object, Name.text, cache);
}

// Attribute reads on instances of `type` are the generic ones
// (object.__getattribute__, with a __getattr__ only for misses).
bool generic_getattribute(PyTypeObject* type);

// Attribute reads on classes whose metaclass is `metatype` are type's own.
bool type_getattribute(PyTypeObject* metatype);

// hash() and == of `object` are those of str.
bool str_semantics(PyObject* object);

// Every key of the exact dict `dict` has str's hash and ==, so looking up a key
// with str semantics compares nothing but strings.
bool str_keyed(PyObject* dict);

// Reads of the attributes of one object that run no Python code: its type
// reads attributes generically, and the class attribute of the name is absent,
// no descriptor, or a plain function (which binds without code).
class PlainObject {
public:
    explicit PlainObject(py::handle object);

    // `object.name`; empty when the read is not plain, and on a miss (which
    // would run __getattr__ or raise).
    py::object attr(py::handle name) const;

    // The function that `object.name` binds to the object: a plain function
    // found on the class that no instance attribute shadows; empty otherwise.
    py::object method(py::handle name) const;

private:
    py::object instance_value(py::handle name) const;  // the instance attribute, or empty

    py::handle object_;  // the caller holds it
    bool generic_;
    py::object dict_;  // the instance dict, when it has one
};

// `object.name`: the plain read when it applies, else the generic one.
py::object attr(py::handle object, py::handle name);

// Reads of class attributes that run no Python code: the metaclass reads
// attributes as type does and has none of that name, and the class attribute
// is no descriptor.
class PlainClass {
public:
    explicit PlainClass(py::handle cls);

    // `cls.name`; empty when the read is not plain or misses.
    py::object attr(py::handle name) const;

private:
    PyTypeObject* cls_ = nullptr;  // borrowed from the caller; nullptr when reads of this class are not plain
};

// A module-level name read with `ns` when both namespaces are exact dicts, so
// that reading it runs no code; empty otherwise and on a miss.
py::object plain_global(const rt::Namespace& ns, py::handle name);

// The version the interpreter keeps of a class or a dict: a class gets a new
// version tag whenever it or one of its bases changes, a dict a new version
// whenever it changes, and no number is given twice. Zero when there is none
// (a class whose tag is not valid, or another kind of object).
inline std::uint64_t version_of(PyObject* class_or_dict) {
    if (class_or_dict == nullptr) return 0;
    if (PyType_Check(class_or_dict)) {
        auto* type = reinterpret_cast<PyTypeObject*>(class_or_dict);
        return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
    }
    if (PyDict_Check(class_or_dict)) return reinterpret_cast<PyDictObject*>(class_or_dict)->ma_version_tag;
    return 0;
}

// A function of a standard module and the code it had when it was taken
// (both held, so neither address can be reused by another object).
struct StandardFunction {
    py::object function;
    py::object code;

    // `found` is this function, still running its own code.
    bool is(PyObject* found) const;
    // The function still runs its own code.
    bool unchanged() const { return is(function.ptr()); }
};

// `function` when it is a function defined in the file `filename` under
// `qualname`; nullopt otherwise.
std::optional<StandardFunction> standard_function(py::handle function, const char* qualname, py::handle filename);

// The value of `name` in the dict of the module `module`, read as attribute
// access on an exact module reads it; empty otherwise.
py::object module_entry(py::handle module, py::handle name);

}  // namespace vorn::fast
