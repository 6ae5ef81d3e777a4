#include "runtime/base64_module.hpp"

#include <initializer_list>
#include <iterator>
#include <optional>

#include "runtime/errors.hpp"
#include "runtime/guards.hpp"
#include "runtime/names.hpp"

namespace vorn::rt {

using namespace literals;

namespace {

// The standard module's objects that the fast forms stand in for.
struct Machinery {
    py::object module;           // base64
    py::object binascii;         // the binascii module its functions read
    StandardFunction encode;     // base64.b64encode(s, altchars=None)
    py::object encode_defaults;  // (None,)
    StandardFunction decode;     // base64.b64decode(s, altchars=None, validate=False)
    py::object decode_defaults;  // (None, False)
    StandardFunction to_bytes;   // base64._bytes_from_decode_data(s)
    const PyMethodDef* b2a = nullptr;  // binascii.b2a_base64
    const PyMethodDef* a2b = nullptr;  // binascii.a2b_base64
};

const PyMethodDef* builtin_of(PyObject* module, py::handle name) {
    PyObject* function = module_entry(module, name);
    return function != nullptr && PyCFunction_Check(function) ? reinterpret_cast<PyCFunctionObject*>(function)->m_ml
                                                              : nullptr;
}

std::optional<Machinery> capture() {
    Machinery m;
    m.module = steal(PyImport_ImportModule("base64"));
    m.binascii = steal(PyImport_ImportModule("binascii"));
    PyObject* module = m.module.ptr();
    PyObject* file = module_entry(module, "__file__"_n);
    if (file == nullptr || !PyUnicode_Check(file)) return std::nullopt;
    py::handle filename(file);
    auto take = [&](StandardFunction& slot, const char* name, py::object* defaults) {
        std::optional<StandardFunction> found = standard_function(module_entry(module, py::str(name)), name, filename);
        if (!found) return false;
        slot = std::move(*found);
        if (defaults != nullptr) {
            PyObject* values = PyFunction_GET_DEFAULTS(slot.function.ptr());
            if (values == nullptr) return false;
            *defaults = py::reinterpret_borrow<py::object>(values);
        }
        return true;
    };
    if (!take(m.encode, "b64encode", &m.encode_defaults) || !take(m.decode, "b64decode", &m.decode_defaults) ||
        !take(m.to_bytes, "_bytes_from_decode_data", nullptr))
        return std::nullopt;
    auto defaults_are = [](const py::object& defaults, std::initializer_list<PyObject*> values) {
        if (!PyTuple_CheckExact(defaults.ptr()) || PyTuple_GET_SIZE(defaults.ptr()) != std::ssize(values)) return false;
        Py_ssize_t i = 0;
        for (PyObject* value : values)
            if (PyTuple_GET_ITEM(defaults.ptr(), i++) != value) return false;
        return true;
    };
    if (!defaults_are(m.encode_defaults, {Py_None}) || !defaults_are(m.decode_defaults, {Py_None, Py_False}))
        return std::nullopt;
    m.b2a = builtin_of(m.binascii.ptr(), "b2a_base64"_n);
    m.a2b = builtin_of(m.binascii.ptr(), "a2b_base64"_n);
    if (m.b2a == nullptr || m.a2b == nullptr) return std::nullopt;
    return m;
}

// The machinery, taken on first use; nullptr when the base64 module's objects
// are not the ones the fast forms stand in for.
const Machinery* machinery() { return taken_once(capture); }

// The function `module.name` when it is `standard` with its defaults
// `defaults`, and no tracer runs; nullptr otherwise.
PyObject* standard_entry(PyObject* module, py::handle name, const StandardFunction& standard,
                         const py::object& defaults) {
    PyObject* function = module_entry(module, name);
    if (function == nullptr || !standard.is(function) || PyFunction_GET_DEFAULTS(function) != defaults.ptr() ||
        PyFunction_GET_KW_DEFAULTS(function) != nullptr || tracing())
        return nullptr;
    return function;
}

// The binascii function `name` as `function`'s code reads it, when it is the
// builtin `def`: borrowed, nullptr otherwise.
PyObject* binascii_function(PyObject* function, py::handle name, const PyMethodDef* def) {
    PyObject* binascii = function_global(function, "binascii"_n);
    if (binascii == nullptr) return nullptr;
    PyObject* found = module_entry(binascii, name);
    if (found == nullptr || !PyCFunction_Check(found) || reinterpret_cast<PyCFunctionObject*>(found)->m_ml != def)
        return nullptr;
    return found;
}

// `function(argument)`; empty (with the error cleared) when it fails.
py::object call_quietly(PyObject* function, PyObject* argument) {
    PyObject* result = PyObject_CallOneArg(function, argument);
    if (result == nullptr) PyErr_Clear();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace

// b64encode is `binascii.b2a_base64(s, newline=False)` when altchars is None:
// b2a_base64(s) without its newline (newline=True, the default, appends one).
py::object b64encode(py::handle module, py::handle data) {
    const Machinery* m = machinery();
    if (m == nullptr || !PyBytes_CheckExact(data.ptr())) return {};
    PyObject* encode = standard_entry(module.ptr(), "b64encode"_n, m->encode, m->encode_defaults);
    PyObject* b2a = encode ? binascii_function(encode, "b2a_base64"_n, m->b2a) : nullptr;
    if (b2a == nullptr) return {};
    py::object line = call_quietly(b2a, data.ptr());
    if (!line || !PyBytes_CheckExact(line.ptr()) || Py_REFCNT(line.ptr()) != 1) return {};
    const Py_ssize_t length = PyBytes_GET_SIZE(line.ptr());
    if (length == 0 || PyBytes_AS_STRING(line.ptr())[length - 1] != '\n') return {};
    PyObject* encoded = line.release().ptr();
    if (_PyBytes_Resize(&encoded, length - 1) < 0) throw py::error_already_set();  // frees it on failure
    return steal(encoded);
}

// b64decode is `binascii.a2b_base64(_bytes_from_decode_data(s), strict_mode=validate)`
// when altchars is None, validate being False as strict_mode's own default is;
// for a str, _bytes_from_decode_data is `s.encode('ascii')` once
// `isinstance(s, str)` holds.
py::object b64decode(py::handle module, py::handle text) {
    const Machinery* m = machinery();
    if (m == nullptr || !PyUnicode_CheckExact(text.ptr())) return {};
    PyObject* decode = standard_entry(module.ptr(), "b64decode"_n, m->decode, m->decode_defaults);
    PyObject* to_bytes = decode ? function_global(decode, "_bytes_from_decode_data"_n) : nullptr;
    if (to_bytes == nullptr || !m->to_bytes.is(to_bytes)) return {};
    PyObject* isinstance = function_global(to_bytes, "isinstance"_n);
    if (isinstance == nullptr || !is_builtin<"isinstance">(isinstance) ||
        function_global(to_bytes, "str"_n) != reinterpret_cast<PyObject*>(&PyUnicode_Type))
        return {};
    PyObject* a2b = binascii_function(decode, "a2b_base64"_n, m->a2b);
    if (a2b == nullptr) return {};
    PyObject* ascii = PyUnicode_AsASCIIString(text.ptr());
    if (ascii == nullptr) {
        PyErr_Clear();  // the written call raises the ValueError, from its own frames
        return {};
    }
    py::object data = steal(ascii);
    return call_quietly(a2b, ascii);  // strict_mode=False, as its default is
}

}  // namespace vorn::rt
