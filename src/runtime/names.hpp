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

// Looks `name` up in `globals`, then in the builtins that `globals` holds (a
// module or a dict under "__builtins__", else the running interpreter's);
// a miss raises NameError.
py::object lookup_global(py::handle globals, py::handle name);

// The same lookup, giving an empty object instead of NameError on a miss.
py::object find_global(py::handle globals, py::handle name);

// The builtins namespace that code running with `globals` uses: the dict of
// the module, or the mapping, under "__builtins__", else the running
// interpreter's builtins. Borrowed; nullptr when there is none.
PyObject* builtins_of(py::handle globals);

// The same, with a mapping (a class namespace being built) searched first.
py::object lookup_in(py::handle class_namespace, py::handle globals, py::handle name);

}  // namespace vorn::rt
