#include "runtime/errors.hpp"

#include <exception>
#include <iterator>
#include <new>
#include <vector>

#include "runtime/names.hpp"
#include "runtime/objects.hpp"

namespace vorn::rt {

void throw_error() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
        PyErr_Fetch(&type, &value, &tb);
    }
    PyErr_NormalizeException(&type, &value, &tb);
    PyErr_Restore(type, value, tb);
    throw py::error_already_set();
}

void set_error_for_exception() noexcept {
    if (PyErr_Occurred()) return;
    try {
        throw;
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
}

namespace {

// `type(message)`, a new reference or nullptr with the error set. A static
// type's slots cannot be reassigned, so for a static exception type built as
// BaseException builds (its tp_new and tp_init), the two slots called
// directly are what type.__call__ runs.
PyObject* new_exception(PyObject* type, PyObject* message) {
    auto* cls = reinterpret_cast<PyTypeObject*>(type);
    auto* base = reinterpret_cast<PyTypeObject*>(PyExc_BaseException);
    if (!PyType_Check(type) || PyType_HasFeature(cls, Py_TPFLAGS_HEAPTYPE) || cls->tp_new != base->tp_new ||
        cls->tp_init != base->tp_init)
        return PyObject_CallOneArg(type, message);
    PyObject* args = PyTuple_Pack(1, message);
    if (args == nullptr) return nullptr;
    PyObject* exc = cls->tp_new(cls, args, nullptr);
    if (exc != nullptr && cls->tp_init(exc, args, nullptr) < 0) Py_CLEAR(exc);
    Py_DECREF(args);
    return exc;
}

py::object instantiate(PyObject* type, py::handle message) { return steal(new_exception(type, message.ptr())); }

// What the interpreter does to an exception that reaches a handler in the
// running frame: its traceback gains the frame, and the exception carries the
// whole traceback (`trace`, the frames it left so far).
void enter_handler(PyObject* exception, py::handle trace) {
    PyObject* frame = reinterpret_cast<PyObject*>(PyEval_GetFrame());
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception))), Py_NewRef(exception),
                  trace ? Py_NewRef(trace.ptr()) : nullptr);
    // Failing, this leaves MemoryError pending with `exception` as its
    // context, as the interpreter's own unwinding would propagate it.
    if (frame != nullptr && PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame)) < 0) throw_error();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

// Sets `exc` as the error raised by a raise statement inside an `except`
// block: with `handled` (and its traceback `trace`) as the exception being
// handled, so the interpreter chains it as __context__ (and breaks cycles),
// whatever the caller itself is handling.
void set_in_handler(const py::object& exc, PyObject* handled, py::handle trace) {
    enter_handler(handled, trace);
    if (Py_REFCNT(exc.ptr()) == 1 && PyExceptionInstance_Check(exc.ptr())) {
        // Held by nothing else, `exc` is in no context chain, so there is no
        // cycle to break: the chaining is setting the context.
        PyException_SetContext(exc.ptr(), Py_NewRef(handled));
        PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))), Py_NewRef(exc.ptr()),
                      PyException_GetTraceback(exc.ptr()));
        return;
    }
    PyObject *type, *value, *tb;
    PyErr_GetExcInfo(&type, &value, &tb);
    PyErr_SetExcInfo(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(handled))), Py_NewRef(handled),
                     PyException_GetTraceback(handled));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    PyErr_SetExcInfo(type, value, tb);
}

// `type(message) from cause`, set as the error raised in cause's handler.
void set_raised_from(PyObject* type, py::handle message, PyObject* cause, py::handle trace) {
    py::object exc = instantiate(type, message);
    PyException_SetCause(exc.ptr(), Py_NewRef(cause));
    set_in_handler(exc, cause, trace);
}

}  // namespace

Caught Caught::fetch() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    return {py::reinterpret_steal<py::object>(type), py::reinterpret_steal<py::object>(value),
            py::reinterpret_steal<py::object>(tb)};
}

Caught Caught::raised(PyObject* type, py::handle message) {
    PyObject* exc = new_exception(type, message.ptr());
    if (exc == nullptr) return {};
    // New, `exc` is in no context chain: there is no cycle to break.
    if (PyObject* handled = PyErr_GetHandledException(); handled == Py_None)
        Py_DECREF(handled);
    else if (handled != nullptr)
        PyException_SetContext(exc, handled);
    return {py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(exc))),
            py::reinterpret_steal<py::object>(exc), py::object()};
}

void Caught::restore() { PyErr_Restore(type.release().ptr(), value.release().ptr(), traceback.release().ptr()); }

py::object fail(PyObject* type, py::handle message) {
    PyObject* exc = new_exception(type, message.ptr());
    if (exc != nullptr) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
        Py_DECREF(exc);
    }
    return {};
}

py::object fail_from(PyObject* type, py::handle message, const Caught& cause) {
    if (!cause.value) return {};
    set_raised_from(type, message, cause.value.ptr(), cause.traceback);
    return {};
}

void raise(PyObject* type, py::handle message) {
    fail(type, message);
    throw_error();
}

void raise(PyObject* type, const char* message) { raise(type, text(message)); }

void raise_from(PyObject* type, py::handle message, const py::error_already_set& cause) {
    set_raised_from(type, message, cause.value().ptr(), cause.trace());
    throw_error();
}

py::str format(py::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return py::reinterpret_borrow<py::str>(value);
    return py::reinterpret_steal<py::str>(check(PyObject_Format(value.ptr(), nullptr)));
}

py::str concat(std::initializer_list<py::handle> parts) {
    // What PyUnicode_Join does with a tuple of the parts, without the tuple.
    PyObject* stack[8];
    std::vector<PyObject*> heap;
    PyObject** items = stack;
    if (parts.size() > std::size(stack)) {
        heap.resize(parts.size());
        items = heap.data();
    }
    std::size_t i = 0;
    for (py::handle part : parts) items[i++] = part.ptr();
    return py::reinterpret_steal<py::str>(
        check(_PyUnicode_JoinArray(interned<"">(), items, static_cast<Py_ssize_t>(i))));
}

}  // namespace vorn::rt
