// Calls that may reach one of this extension's own functions. A native body
// can have a plain form: its result computed without running Python code, or
// nothing when it cannot be had so. A call that reaches a function over such a
// body, with no tracer running, is answered by the plain form without the
// function's forwarding frame; nothing could see the frame missing, since no
// Python code runs and nothing fails in it. Otherwise, and whenever the plain
// form gives nothing (having done nothing observable), the call is made as
// written.
#pragma once

#include <cstddef>

#include "runtime/errors.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

// What `body` returns for the locals `args` (parameters in order), computed
// without running Python code, when it can be; empty otherwise. `globals` are
// those of the function called.
using PlainForm = py::object (*)(PyObject* globals, PyObject* const* args, std::size_t nargs);

// Records the plain form of `body`, for the life of the process (a module body
// records its plain forms each time it runs; the same pair again is a no-op).
void set_plain_form(const PyMethodDef* body, PlainForm form);

// The plain form of `function` when it is a function object whose code
// forwards to a native body with a plain form and no tracer runs, with the
// function's globals; {nullptr, nullptr} otherwise.
struct Plain {
    PlainForm form = nullptr;
    PyObject* globals = nullptr;

    explicit operator bool() const { return form != nullptr; }
    template <class... Args>
    py::object operator()(Args... args) const {
        PyObject* vector[] = {py::handle(args).ptr()...};
        return form(globals, vector, sizeof...(Args));
    }
};
Plain plain_form(PyObject* function);

// `function(args...)`.
template <class... Args>
py::object call_function(py::handle function, Args... args) {
    if (Plain plain = plain_form(function.ptr()))
        if (py::object result = plain(args...)) return result;
    PyObject* vector[] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(function.ptr(), vector + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     nullptr));
}

// `object.name`, looked up once as a method call looks it up; calling it is the
// method call.
class Method {
public:
    Method(py::handle object, py::handle name);

    template <class... Args>
    py::object operator()(Args... args) const {
        if (plain_)
            if (py::object result = plain_(object_, args...)) return result;
        PyObject* vector[] = {nullptr, object_.ptr(), py::handle(args).ptr()...};
        PyObject** start = unbound_ ? vector + 1 : vector + 2;
        const std::size_t count = sizeof...(Args) + (unbound_ ? 1 : 0);
        return steal(PyObject_Vectorcall(callable_.ptr(), start, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    }

    // The method is the body whose plain form is `form`, called with `object`
    // first, and no tracer runs: a caller that knows that body may then do
    // its plain work itself.
    bool runs(PlainForm form) const { return plain_.form == form; }

private:
    py::handle object_;
    py::object callable_;
    bool unbound_ = false;  // callable_ is the function, to be called with object_ first
    Plain plain_;           // the function's plain form, when it is one of ours called with object_ first
};

// str(object): a __str__ that is one of our functions is answered by its plain
// form when it gives an answer.
py::object str(py::handle object);

// Gives the heap type `cls`, whose __str__ is a function, a str slot that
// answers by the plain form of the __str__ it finds, when there is one and it
// gives an answer, and otherwise does what the interpreter's slot does (look
// __str__ up and call it). Assigning __str__ on the class, and every subclass,
// gets the interpreter's slot back, as the interpreter sets the slots then.
void use_plain_str(py::handle cls);

}  // namespace vorn::rt
