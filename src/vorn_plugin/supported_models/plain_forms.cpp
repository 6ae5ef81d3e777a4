// Plain forms of validate_model_name and of ModelName's string forms: their
// results when they can be had without running Python code (see
// runtime/fast/dispatch.hpp), empty otherwise, having done nothing then.
#include <optional>

#include "runtime/errors.hpp"
#include "runtime/fast/base64.hpp"
#include "runtime/fast/dispatch.hpp"
#include "runtime/fast/enums.hpp"
#include "runtime/fast/guards.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/supported_models/model_names.hpp"

namespace vorn::bodies::model_names {

using namespace rt::literals;

namespace {

// validate_model_name(model_name, provider): a VLLM name that is a non-empty
// str, or a cloud name that is one of the values of a standard enumeration;
// empty otherwise (the URL family's check, a failing check, anything else).
py::object validate_model_name_plain(const rt::Namespace& ns, PyObject* const* args) {
    py::handle model_name = args[0];
    py::handle provider = args[1];
    const std::optional<Family> family = plain_family(ns, provider.ptr());
    if (!family || *family == Family::url) return {};
    if (*family == Family::vllm) {
        const bool named = PyUnicode_CheckExact(model_name.ptr()) && PyUnicode_GET_LENGTH(model_name.ptr()) > 0;
        return named ? py::reinterpret_borrow<py::object>(model_name) : py::object();
    }
    if (!fast::str_semantics(model_name.ptr())) return {};
    py::object model_map = fast::plain_global(ns, "MODEL_MAP"_n);
    if (!model_map || !PyDict_CheckExact(model_map.ptr()) || !fast::str_keyed(model_map.ptr())) return {};
    PyObject* found = PyDict_GetItemWithError(model_map.ptr(), provider.ptr());
    if (found == nullptr) {
        if (PyErr_Occurred()) rt::throw_error();
        return {};
    }
    py::object enumeration = rt::borrow(found);
    py::object values = fast::enum_values(enumeration);
    if (!values) return {};
    // Comparisons of str with str run no code.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* value = PyList_GET_ITEM(values.ptr(), i);
        if (!fast::str_semantics(value)) return {};
        const int equal = PyObject_RichCompareBool(value, model_name.ptr(), Py_EQ);
        rt::check(equal);
        if (equal) return py::reinterpret_borrow<py::object>(model_name);
    }
    return {};
}

// The string forms of one ModelName instance as its plain reads give them,
// each field read once: the plain forms of get_full_name, to_string and
// __str__ share it, so a chain of them reads the instance once. Each form is
// empty when it cannot be had without running Python code (the VLLM form
// reads str() of its url).
class PlainModelName {
public:
    explicit PlainModelName(py::handle self) : self_(self), reads_(self) {}

    // The cloud and URL forms of plain fields.
    py::object full_name(const rt::Namespace& ns) {
        const std::optional<Family> family = family_in(ns);
        if (family == Family::url) return url_full_name(ns);
        if (family != Family::cloud) return {};
        py::object name = reads_.attr("name"_n);
        py::object version = reads_.attr("version"_n);
        if (!name || !version) return {};
        if (version.is_none()) return name;
        if (!PyUnicode_CheckExact(version.ptr())) return {};
        if (PyUnicode_GET_LENGTH(version.ptr()) == 0) return name;
        if (!PyUnicode_CheckExact(name.ptr())) return {};
        return rt::concat({name, "-"_n, version});
    }

    py::object to_string(const rt::Namespace& ns) {
        if (!printable_in(ns)) return {};
        const fast::Plain plain = method_form("get_full_name"_n);
        if (!plain) return {};
        py::object text = plain.is(full_name_plain) ? full_name(plain.namespaces()) : plain(self_);
        if (!text || !PyUnicode_CheckExact(text.ptr())) return {};
        const py::object& provider = field(provider_, "provider"_n);
        py::object provider_value = provider ? fast::enum_value(provider) : py::object();
        if (!provider_value || !PyUnicode_CheckExact(provider_value.ptr())) return {};
        return rt::concat({provider_value, "/"_n, text});
    }

    py::object dunder_str(const rt::Namespace& ns) {
        if (!printable_in(ns)) return {};
        const fast::Plain plain = method_form("to_string"_n);
        if (!plain) return {};
        return plain.is(to_string_plain) ? to_string(plain.namespaces()) : plain(self_);
    }

    static py::object full_name_plain(const rt::Namespace& ns, PyObject* const* args) {
        return PlainModelName(args[0]).full_name(ns);
    }
    static py::object to_string_plain(const rt::Namespace& ns, PyObject* const* args) {
        return PlainModelName(args[0]).to_string(ns);
    }
    static py::object dunder_str_plain(const rt::Namespace& ns, PyObject* const* args) {
        return PlainModelName(args[0]).dunder_str(ns);
    }

private:
    const py::object& field(std::optional<py::object>& slot, py::handle name) {
        if (!slot) slot = reads_.attr(name);
        return *slot;
    }

    // The plain form of `self.name()`, when the method is one of ours.
    fast::Plain method_form(py::handle name) const {
        py::object method = reads_.method(name);
        if (!method) return {};
        return fast::Plain(method, 1);
    }

    // The family of the provider as code running with `ns` tells it, when
    // that is plain.
    std::optional<Family> family_in(const rt::Namespace& ns) {
        if (family_ns_.globals != ns.globals || family_ns_.builtins != ns.builtins) {
            const py::object& provider = field(provider_, "provider"_n);
            family_ = provider ? plain_family(ns, provider.ptr()) : std::nullopt;
            family_ns_ = ns;
        }
        return family_;
    }

    // A quick refusal of the VLLM form (its str() of the url runs Python
    // code), before any other reads: telling the family with the namespaces
    // of the method answered gives what get_full_name finds with its own,
    // which are the same module's unless the methods were replaced, and
    // refusing is always sound.
    bool printable_in(const rt::Namespace& ns) {
        const std::optional<Family> family = family_in(ns);
        return family && *family != Family::vllm;
    }

    // `base64.b64encode(self.name.encode()).decode()`.
    py::object url_full_name(const rt::Namespace& ns) {
        py::object base64 = fast::plain_global(ns, "base64"_n);
        py::object name = reads_.attr("name"_n);
        if (!base64 || !name || !PyUnicode_CheckExact(name.ptr())) return {};
        PyObject* data = PyUnicode_AsUTF8String(name.ptr());
        if (data == nullptr) {
            PyErr_Clear();  // the written call raises the encoding error, from its own frames
            return {};
        }
        py::object encoded = fast::b64encode(base64, rt::steal(data));
        return encoded ? decode(encoded) : py::object();
    }

    py::handle self_;  // the caller holds it
    fast::PlainObject reads_;
    std::optional<py::object> provider_;  // read once, empty when not plain
    rt::Namespace family_ns_{};           // the namespaces family_ was told with
    std::optional<Family> family_;
};

}  // namespace

// In the order str() meets them: registered forms are searched in order.
void register_plain_forms() {
    fast::set_plain_form(rt::native<dunder_str>(), PlainModelName::dunder_str_plain, 1);
    fast::set_plain_form(rt::native<to_string>(), PlainModelName::to_string_plain, 1);
    fast::set_plain_form(rt::native<get_full_name>(), PlainModelName::full_name_plain, 1);
    fast::set_plain_form(rt::native<validate_model_name>(), validate_model_name_plain, 2);
}

}  // namespace vorn::bodies::model_names
