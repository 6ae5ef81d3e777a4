// Real function objects over native bodies.
//
// A function is described once (name, parameters with their kinds, defaults
// and annotations, docstring, closure variables, native body) and made into a
// genuine types.FunctionType whose code forwards every local to the body. The
// interpreter binds the arguments, so signatures, defaults and binding errors
// are exactly its own.
#pragma once

#include <span>
#include <vector>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

// What a native body sees: its function's locals in order (parameters, then
// the *args tuple and **kwargs dict where the signature has them, then the
// closure values) and the globals of the function that called it.
class Call {
public:
    Call(PyObject* self, PyObject* const* args, Py_ssize_t nargs);

    py::handle operator[](Py_ssize_t i) const {
        if (i >= nargs_) raise_arity();
        return args_[i];
    }
    Py_ssize_t size() const { return nargs_; }
    py::handle globals() const { return ns_.globals; }
    const Namespace& namespaces() const { return ns_; }

    // Run-time lookup of a module-level name: globals, then builtins.
    py::object lookup(py::handle name) const { return ns_.lookup(name); }

    // The code object of the function's i-th nested definition.
    py::handle nested_code(std::size_t i) const;

private:
    [[noreturn]] static void raise_arity();
    PyObject* self_;  // tuple of nested code objects, or nullptr
    PyObject* const* args_;
    Py_ssize_t nargs_;
    Namespace ns_;  // the forwarding frame's: the function's globals and builtins
};

using Body = py::object (*)(const Call&);

template <Body body>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return guarded([&] { return body(Call(self, args, nargs)); });
}

// The static method definition of one native body.
template <Body body>
PyMethodDef* native() {
    static PyMethodDef def{"native", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline<body>)),
                           METH_FASTCALL, nullptr};
    return &def;
}

// The body of an operation that only has a docstring: returns None.
py::object no_op(const Call&);

enum class Kind { positional, var_positional, keyword_only, var_keyword };

struct Param {
    const char* name;
    py::object annotation{};  // none: not annotated
    py::object default_{};    // none: required
    Kind kind = Kind::positional;
};

// A function's qualified name comes from where it is defined: the scope that
// defines it (Scope::function) or, for a nested definition, the qualified name
// of the function it is nested in, ".<locals>." and its name.
struct FunctionDef {
    const char* name;
    std::vector<Param> params;
    py::object returns{};  // none: no return annotation
    const char* doc = nullptr;
    PyMethodDef* body = nullptr;
    std::vector<const char*> freevars{};
    // Functions defined inside this one (lambdas, closures): their code
    // objects are made once with this function's, as the interpreter keeps
    // nested code in its parent's constants; call.nested_code(i) finds them.
    std::vector<const FunctionDef*> nested{};
};

// Makes the function in `globals` under the qualified name `qualname`;
// `closure` holds one cell per free variable.
py::object make_function(const FunctionDef& def, py::handle globals, py::handle qualname, py::handle closure = {});

// Makes a new function object for nested definition `i` of the running
// function, described by `def` (defaults, annotations, doc are applied anew).
py::object make_nested(const Call& call, std::size_t i, const FunctionDef& def, py::handle closure = {});

// A tuple of new cells holding `values`, for a closure.
py::tuple make_cells(std::initializer_list<py::handle> values);

}  // namespace vorn::rt
