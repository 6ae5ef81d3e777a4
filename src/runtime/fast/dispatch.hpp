// Calls that may reach one of this package's own functions. A native body
// can have a plain form: its result computed without running Python code, or
// empty when it cannot be had so. A call that reaches a function over such a
// body, with exactly the positional arguments that body takes and no tracer
// running, is answered by the plain form without the function's forwarding
// frame; nothing could see the frame missing, since no Python code runs. Any
// other call (another shape, a replaced code object, a tracer), and one whose
// plain form gives nothing (having done nothing observable), is made as
// written, so the interpreter binds the arguments and raises its own errors.
#pragma once

#include <cstddef>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::fast {

// What `body` returns for the positional arguments `args`, computed without
// running Python code, when it can be; empty otherwise. `ns` are the
// namespaces of the function called (its globals and builtins).
using PlainForm = py::object (*)(const rt::Namespace& ns, PyObject* const* args);

// Records the plain form of `body`, a body whose function takes exactly
// `positional` positional parameters and nothing else, for the life of the
// process (a module body records its plain forms each time it runs; the same
// pair again is a no-op).
void set_plain_form(const PyMethodDef* body, PlainForm form, int positional);

// The plain form of `function` for a call with `nargs` positional arguments:
// a function object whose code forwards to a native body with a plain form of
// that shape, with no tracer running. Holds the function, so its namespaces
// stay alive while the form runs.
class Plain {
public:
    Plain() = default;
    Plain(py::handle function, std::size_t nargs);

    explicit operator bool() const { return form_ != nullptr; }
    bool is(PlainForm form) const { return form_ == form; }
    const rt::Namespace& namespaces() const { return ns_; }

    // The plain form's answer, inside the interpreter's recursion check.
    template <class... Args>
    py::object operator()(Args... args) const {
        PyObject* vector[] = {py::handle(args).ptr()...};
        return run(vector);
    }

private:
    py::object run(PyObject* const* args) const;

    py::object function_;
    PlainForm form_ = nullptr;
    rt::Namespace ns_{};
};

// `function(args...)`.
template <class... Args>
py::object call_function(py::handle function, Args... args) {
    if (Plain plain{function, sizeof...(Args)})
        if (py::object result = plain(args...)) return result;
    PyObject* vector[] = {nullptr, py::handle(args).ptr()...};
    return rt::steal(PyObject_Vectorcall(function.ptr(), vector + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                         nullptr));
}

// `object.name`, looked up once as a method call looks it up; calling it is the
// method call.
class Method {
public:
    Method(py::handle object, py::handle name);

    // The plain form of the method for `extra` arguments after the object,
    // when it is a function of ours called with the object first.
    Plain plain(std::size_t extra) const {
        if (!unbound_) return {};
        return Plain(callable_, 1 + extra);
    }

    template <class... Args>
    py::object operator()(Args... args) const {
        if (Plain form = plain(sizeof...(Args)))
            if (py::object result = form(object_, args...)) return result;
        PyObject* vector[] = {nullptr, object_.ptr(), py::handle(args).ptr()...};
        PyObject** start = unbound_ ? vector + 1 : vector + 2;
        const std::size_t count = sizeof...(Args) + (unbound_ ? 1 : 0);
        return rt::steal(
            PyObject_Vectorcall(callable_.ptr(), start, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }

private:
    py::handle object_;  // the caller holds it
    py::object callable_;
    bool unbound_ = false;  // callable_ is the function, to be called with object_ first
};

// str(object): a __str__ that is one of our functions is answered by its plain
// form when it gives an answer.
py::object str(py::handle object);

// `str(value)` in code running with `ns`: `str` read as that code reads it,
// and when it is the builtin, answered as str() above.
py::object call_str(const rt::Namespace& ns, py::handle value);

// Gives the heap type `cls`, whose __str__ is a function, a str slot that
// answers by the plain form of the __str__ it finds, when there is one and it
// gives an answer, and otherwise does what the interpreter's slot does (look
// __str__ up and call it). Assigning __str__ on the class, and every subclass,
// gets the interpreter's slot back, as the interpreter sets the slots then.
void use_plain_str(py::handle cls);

}  // namespace vorn::fast
