#include "runtime/fast/base64.hpp"

#include <initializer_list>
#include <iterator>
#include <optional>

#include "runtime/errors.hpp"
#include "runtime/objects.hpp"
#include "runtime/fast/guards.hpp"
#include "runtime/fast/memo.hpp"
#include "runtime/names.hpp"

namespace vorn::fast {

using namespace rt::literals;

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

const PyMethodDef* builtin_of(py::handle module, py::handle name) {
    py::object function = module_entry(module, name);
    return function && PyCFunction_Check(function.ptr()) ? reinterpret_cast<PyCFunctionObject*>(function.ptr())->m_ml
                                                         : nullptr;
}

std::optional<Machinery> capture() {
    Machinery m;
    m.module = rt::steal(PyImport_ImportModule("base64"));
    m.binascii = rt::steal(PyImport_ImportModule("binascii"));
    py::object filename = module_entry(m.module, "__file__"_n);
    if (!filename || !PyUnicode_Check(filename.ptr())) return std::nullopt;
    auto take = [&](StandardFunction& slot, const char* name, py::object* defaults) {
        py::object key = rt::text(name);
        std::optional<StandardFunction> found = standard_function(module_entry(m.module, key), name, filename);
        if (!found) return false;
        slot = std::move(*found);
        if (defaults != nullptr) {
            PyObject* values = PyFunction_GET_DEFAULTS(slot.function.ptr());
            if (values == nullptr) return false;
            *defaults = rt::borrow(values);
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
    m.b2a = builtin_of(m.binascii, "b2a_base64"_n);
    m.a2b = builtin_of(m.binascii, "a2b_base64"_n);
    if (m.b2a == nullptr || m.a2b == nullptr) return std::nullopt;
    return m;
}

// The machinery, taken on first use; nullptr when the base64 module's objects
// are not the ones the fast forms stand in for.
const Machinery* machinery() { return taken_once(capture); }

// The function `module.name` when it is `standard` with its defaults
// `defaults`, and no tracer runs; empty otherwise.
py::object standard_entry(py::handle module, py::handle name, const StandardFunction& standard,
                          const py::object& defaults) {
    py::object function = module_entry(module, name);
    if (!function || !standard.is(function.ptr()) || PyFunction_GET_DEFAULTS(function.ptr()) != defaults.ptr() ||
        PyFunction_GET_KW_DEFAULTS(function.ptr()) != nullptr || tracing())
        return {};
    return function;
}

// A name as the code of `function` reads it, when reading runs no code.
py::object read_by(py::handle function, py::handle name) {
    return plain_global(rt::Namespace::of_function(function.ptr()), name);
}

// The binascii function `name` as `function`'s code reads it, when it is the
// builtin `def`; empty otherwise.
py::object binascii_function(py::handle function, py::handle name, const PyMethodDef* def) {
    py::object binascii = read_by(function, "binascii"_n);
    py::object found = binascii ? module_entry(binascii, name) : py::object();
    if (!found || !PyCFunction_Check(found.ptr()) || reinterpret_cast<PyCFunctionObject*>(found.ptr())->m_ml != def)
        return {};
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
    py::object encode = standard_entry(module, "b64encode"_n, m->encode, m->encode_defaults);
    py::object b2a = encode ? binascii_function(encode, "b2a_base64"_n, m->b2a) : py::object();
    if (!b2a) return {};
    py::object line = call_quietly(b2a.ptr(), data.ptr());
    if (!line || !PyBytes_CheckExact(line.ptr())) return {};
    const Py_ssize_t length = PyBytes_GET_SIZE(line.ptr());
    if (length == 0 || PyBytes_AS_STRING(line.ptr())[length - 1] != '\n') return {};
    return rt::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(line.ptr()), length - 1));
}

// b64decode is `binascii.a2b_base64(_bytes_from_decode_data(s), strict_mode=validate)`
// when altchars is None, validate being False as strict_mode's own default is;
// for a str, _bytes_from_decode_data is `s.encode('ascii')` once
// `isinstance(s, str)` holds.
//
// A text whose length is not a multiple of 4 decodes only when it holds
// characters the decoder skips; most such texts fail, and a failure here is
// raised again by the standard function, from its own frame. So that one goes
// to the standard function directly.
py::object b64decode(py::handle module, py::handle text) {
    const Machinery* m = machinery();
    if (m == nullptr || !PyUnicode_CheckExact(text.ptr()) || PyUnicode_GET_LENGTH(text.ptr()) % 4 != 0) return {};
    py::object decode = standard_entry(module, "b64decode"_n, m->decode, m->decode_defaults);
    py::object to_bytes = decode ? read_by(decode, "_bytes_from_decode_data"_n) : py::object();
    if (!to_bytes || !m->to_bytes.is(to_bytes.ptr())) return {};
    py::object isinstance = read_by(to_bytes, "isinstance"_n);
    if (!isinstance || !is_builtin<"isinstance">(isinstance) ||
        !read_by(to_bytes, "str"_n).is(py::handle(reinterpret_cast<PyObject*>(&PyUnicode_Type))))
        return {};
    py::object a2b = binascii_function(decode, "a2b_base64"_n, m->a2b);
    if (!a2b) return {};
    PyObject* ascii = PyUnicode_AsASCIIString(text.ptr());
    if (ascii == nullptr) {
        PyErr_Clear();  // the written call raises the ValueError, from its own frames
        return {};
    }
    py::object data = rt::steal(ascii);
    return call_quietly(a2b.ptr(), data.ptr());  // strict_mode=False, as its default is
}

}  // namespace vorn::fast
