// Raising Python exceptions from C++, and the boundary where C++ exceptions
// turn back into the interpreter's error indicator.
#pragma once

#include <initializer_list>

#include "runtime/python.hpp"

namespace vorn::rt {

// Throws the pending Python error as error_already_set. The error is
// normalised first, so pybind11's own normalisation has nothing left to do
// and cannot fail and report a message of its own instead (a failed
// allocation while making the exception object is the interpreter's
// MemoryError). Without a pending error: SystemError, as the interpreter
// reports an error return without one.
[[noreturn]] void throw_error();

// Throws the pending error when a C API call reported failure.
inline PyObject* check(PyObject* result) {
    if (result == nullptr) throw_error();
    return result;
}
inline void check(int status) {
    if (status < 0) throw_error();
}
inline py::object steal(PyObject* result) { return py::reinterpret_steal<py::object>(check(result)); }
inline py::object borrow(PyObject* result) { return py::reinterpret_borrow<py::object>(check(result)); }

// The error being raised, taken out of the interpreter's indicator as an
// `except` clause takes it (normalised, its traceback attached).
struct Caught {
    py::object type;
    py::object value;
    py::object traceback;

    static Caught fetch();
    // `type(message)` raised in the running frame and caught there at once,
    // chained as the interpreter chains a raise (its context the exception
    // being handled, if any). Without a value, with the error set, when it
    // cannot be made.
    static Caught raised(PyObject* type, py::handle message);
    // The error is an instance of `type` (a class or a tuple of classes).
    bool matches(py::handle type) const {
        return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(type.ptr()) ||
               PyErr_GivenExceptionMatches(value.ptr(), type.ptr()) != 0;
    }
    // Raises it again, unchanged (a bare `raise`), as the error set now.
    void restore();
};

// Failure without a C++ throw, for failures that are common input rather
// than exceptional: a native body may return an empty object with the Python
// error set, and the boundary hands that to the interpreter as it is. These
// set the error as the raising forms below do and give that empty object.
//
// `raise type(message)`:
py::object fail(PyObject* type, py::handle message);
// `raise type(message) from cause`, inside the `except` clause that caught it
// (a cause without a value: its error propagates):
py::object fail_from(PyObject* type, py::handle message, const Caught& cause);

// For the error being raised now, the handler
//     except handled as e: raise type(message(e)) from e
// (`handled` a class or a tuple of classes); an error of another kind
// propagates unchanged. Empty, with the error set, either way.
template <class Message>
py::object translate_error(py::handle handled, PyObject* type, Message&& message) {
    Caught e = Caught::fetch();
    if (!e.matches(handled)) {
        e.restore();
        return {};
    }
    return fail_from(type, message(e), e);
}

// `raise type(message)`.
[[noreturn]] void raise(PyObject* type, py::handle message);
[[noreturn]] void raise(PyObject* type, const char* message);

// `raise type(message) from cause`: sets __cause__ and __context__ to the
// caught exception and suppresses the context in tracebacks.
[[noreturn]] void raise_from(PyObject* type, py::handle message, const py::error_already_set& cause);


// format(value, "") as text.
py::str format(py::handle value);

// Concatenation of str parts (each a str object).
py::str concat(std::initializer_list<py::handle> parts);

// Called in a catch block for an exception other than error_already_set:
// sets the Python error it stands for. A Python error that is already set
// stays: it is what failed first (a failed allocation that some helper
// reported by throwing its own exception).
void set_error_for_exception() noexcept;

// Runs `body` and returns its new reference, or nullptr with the Python error
// set; no C++ exception leaves this function.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body().release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        set_error_for_exception();
    }
    return nullptr;
}

}  // namespace vorn::rt
