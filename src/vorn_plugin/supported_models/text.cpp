// The str operations the model name code uses, for exact str operands directly,
// otherwise through the method the written code calls.
#include <cstring>
#include <tuple>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/supported_models/model_names.hpp"

namespace vorn::bodies::model_names {

using namespace rt::literals;

// A str holds the narrowest kind its characters fit, so equal texts have
// equal kinds.
bool begins_with_same_kind(PyObject* text, PyObject* prefix) {
    // Both operands must have the same kind, since one byte count, taken from the prefix, serves
    // for both; starts_with checks this before calling. The length test comes first so that memcmp
    // never reads past the text.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(prefix);
    return length <= PyUnicode_GET_LENGTH(text) &&
           std::memcmp(PyUnicode_DATA(text), PyUnicode_DATA(prefix),
                       static_cast<std::size_t>(length) * PyUnicode_KIND(prefix)) == 0;
}

py::object join(py::handle separator, py::handle items) { return rt::steal(PyUnicode_Join(separator.ptr(), items.ptr())); }

namespace {

// The first index of `ch` in the ready str `text`, or -1.
Py_ssize_t find_char(PyObject* text, Py_UCS4 ch) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND) {
        // Besides saving the search, this keeps the answer right: memchr looks only at the low
        // byte, so 0x12d would otherwise match '-' (0x2d).
        if (ch > 0xff) return -1;
        const Py_UCS1* data = PyUnicode_1BYTE_DATA(text);
        const void* found = std::memchr(data, static_cast<int>(ch), static_cast<std::size_t>(length));
        return found != nullptr ? static_cast<const Py_UCS1*>(found) - data : -1;
    }
    return PyUnicode_FindChar(text, ch, 0, length, 1);  // ready: never -2
}

}  // namespace

// For a one-character separator. A string without it is common input, so that
// failure is reported without a throw.
Split split_once(py::handle text, py::handle separator, py::object& first, py::object& second) {
    // The three results differ in what they leave behind: done fills both outputs, missing touches
    // neither and sets no exception, and failed leaves a Python exception pending for the caller.
    PyObject* s = text.ptr();
    if (PyUnicode_CheckExact(s)) {
        if (PyUnicode_READY(s) < 0) return Split::failed;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        const Py_ssize_t at = find_char(s, PyUnicode_READ_CHAR(separator.ptr(), 0));
        if (at == -1) return Split::missing;
        // Only the first separator counts: "a/b/c" split at "/" has at = 1 and gives "a" and
        // "b/c". A separator at the end gives an empty second part, which is still done.
        first = py::reinterpret_steal<py::object>(PyUnicode_Substring(s, 0, at));
        second = first ? py::reinterpret_steal<py::object>(PyUnicode_Substring(s, at + 1, length)) : py::object();
        return second ? Split::done : Split::failed;
    }
    // Anything but an exact str takes this path, which never answers missing: a Python error from
    // the call or the unpacking is caught and made pending again.
    try {
        py::object one = rt::steal(PyLong_FromLong(1));
        std::tie(first, second) = rt::unpack_pair(rt::call_method(text, "split"_n, separator, one));
        return Split::done;
    } catch (py::error_already_set& e) {
        e.restore();
        return Split::failed;
    }
}

py::handle unpacking_message() { return "not enough values to unpack (expected 2, got 1)"_n; }

bool starts_with(py::handle text, py::handle prefix) {
    PyObject* t = text.ptr();
    PyObject* p = prefix.ptr();
    if (PyUnicode_CheckExact(t) && PyUnicode_CheckExact(p) && PyUnicode_KIND(t) == PyUnicode_KIND(p))
        return begins_with_same_kind(t, p);
    // Operands of different kinds can still match, as when a text holding a character above 0xff
    // starts with an ASCII prefix, so their characters are compared, not their bytes.
    if (PyUnicode_CheckExact(t) && PyUnicode_Check(p)) {
        const Py_ssize_t result = PyUnicode_Tailmatch(t, p, 0, PY_SSIZE_T_MAX, -1);
        if (result < 0) rt::throw_error();
        return result != 0;
    }
    return rt::truth(rt::call_method(text, "startswith"_n, prefix));
}

py::object slice_from(py::handle text, py::handle start) {
    if (PyUnicode_CheckExact(text.ptr()) && PyLong_CheckExact(start.ptr())) {
        const Py_ssize_t index = PyLong_AsSsize_t(start.ptr());
        // -1 is both a real index and the error mark. An int too large for Py_ssize_t has its
        // error cleared and, like a negative index, goes on to the general slice below, which
        // counts negatives from the end.
        if (index == -1 && PyErr_Occurred()) PyErr_Clear();
        else if (index >= 0) return rt::steal(PyUnicode_Substring(text.ptr(), index, PY_SSIZE_T_MAX));
    }
    py::object slice = rt::steal(PySlice_New(start.ptr(), nullptr, nullptr));
    return rt::item(text, slice);
}

py::object strip_leading_hyphens(py::object text) {
    PyObject* s = text.ptr();
    if (PyUnicode_CheckExact(s)) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        Py_ssize_t start = 0;
        while (start < length && PyUnicode_READ(kind, data, start) == '-') ++start;
        // Text without a leading hyphen comes back as the same object. "--a-b" stops at start = 2
        // and gives "a-b"; a text of hyphens alone gives an empty str.
        if (start == 0) return text;
        return rt::steal(PyUnicode_Substring(s, start, length));
    }
    return rt::call_method(text, "lstrip"_n, "-"_n);
}

// UTF-8, strict: the defaults.
py::object encode(py::handle text) {
    if (PyUnicode_CheckExact(text.ptr())) return rt::steal(PyUnicode_AsUTF8String(text.ptr()));
    return rt::call_method(text, "encode"_n);
}

py::object decode(py::handle data) {
    if (PyBytes_CheckExact(data.ptr()))
        return rt::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()), nullptr));
    return rt::call_method(data, "decode"_n);
}

}  // namespace vorn::bodies::model_names
