// Interned identifiers and run-time name lookup with the interpreter's NameError.
#pragma once

#include <algorithm>
#include <cstddef>

#include "runtime/python.hpp"

namespace vorn::rt {

// A string literal usable as a template argument, so every distinct identifier
// gets one interned str for the life of the process.
template <std::size_t N>
struct Literal {
    char text[N];
    constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// Returns the interned str for `text`; throws error_already_set on failure.
PyObject* intern(const char* text);

// The interned str for `text`, as the interpreter keeps identifiers.
py::str identifier(const char* text);

template <Literal S>
PyObject* interned() {
    static PyObject* const object = intern(S.text);
    return object;
}

namespace literals {
// "name"_n: a borrowed handle to the process-wide interned str "name".
template <Literal S>
py::handle operator""_n() {
    return interned<S>();
}
}  // namespace literals

// Raises NameError "name '...' is not defined" with its `name` attribute set,
// as the interpreter does.
[[noreturn]] void raise_name_error(py::handle name);

// The namespaces a module-level name is read from by code running with them:
// its globals, then its builtins (a function's own, taken when it was made;
// a frame's, for a module body).
struct Namespace {
    PyObject* globals;   // borrowed: the caller keeps them alive
    PyObject* builtins;

    // The namespaces of the running frame.
    static Namespace current();
    // The namespaces of the function object `function`.
    static Namespace of_function(PyObject* function) {
        auto* f = reinterpret_cast<PyFunctionObject*>(function);
        return {f->func_globals, f->func_builtins};
    }
    // The namespaces of a function made now over `globals`: its builtins are
    // what globals["__builtins__"] holds (a module's dict), else the running
    // frame's.
    static Namespace of_new_function(PyObject* globals);

    // The name as the interpreter's LOAD_GLOBAL reads it: exact dicts directly,
    // any other mapping through its __getitem__ (so a dict subclass's
    // __missing__ too), a KeyError meaning a miss. Empty on a miss.
    py::object find(py::handle name) const;
    // The same; a miss raises NameError.
    py::object lookup(py::handle name) const;
};

// The same lookup with a mapping (a class namespace being built) searched first.
py::object lookup_in(py::handle class_namespace, const Namespace& ns, py::handle name);

}  // namespace vorn::rt
