// The provider family test of the model name strings.
#include <optional>

#include "runtime/errors.hpp"
#include "runtime/fast/guards.hpp"
#include "runtime/fast/memo.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/supported_models/model_names.hpp"

namespace vorn::bodies::model_names {

using namespace rt::literals;

namespace {

// `value in {Provider.TGI, Provider.TEI}`, the set made anew; the display
// reads `Provider` once per element.
bool in_url_family(const rt::Namespace& ns, py::handle value) {
    py::object tgi = rt::attr(ns.lookup("Provider"_n), "TGI"_n);
    py::object tei = rt::attr(ns.lookup("Provider"_n), "TEI"_n);
    py::object members = rt::steal(PySet_New(nullptr));
    rt::check(PySet_Add(members.ptr(), tgi.ptr()));
    rt::check(PySet_Add(members.ptr(), tei.ptr()));
    const int found = PySequence_Contains(members.ptr(), value.ptr());  // set.__contains__, as `in` calls it
    rt::check(found);
    return found != 0;
}

// `value == Provider.VLLM`.
bool is_vllm(const rt::Namespace& ns, py::handle value) {
    return rt::equals(value, rt::attr(ns.lookup("Provider"_n), "VLLM"_n));
}

// Provider.TGI, Provider.TEI and Provider.VLLM, read plainly: members of the
// class itself, so with its hash and == (which must be str's). Borrowed: the
// class holds them while it is unchanged.
struct ProviderMembers {
    PyObject* tgi;
    PyObject* tei;
    PyObject* vllm;
};

std::optional<ProviderMembers> read_provider_members(py::handle providers) {
    const fast::PlainClass members(providers);
    py::object tgi = members.attr("TGI"_n);
    py::object tei = members.attr("TEI"_n);
    py::object vllm = members.attr("VLLM"_n);
    auto* type = reinterpret_cast<PyTypeObject*>(providers.ptr());
    if (!tgi || !tei || !vllm || Py_TYPE(tgi.ptr()) != type || Py_TYPE(tei.ptr()) != type ||
        Py_TYPE(vllm.ptr()) != type || !fast::str_semantics(tgi.ptr()))
        return std::nullopt;
    return ProviderMembers{tgi.ptr(), tei.ptr(), vllm.ptr()};
}

// `a` and `b`, both str, hold the same text.
bool same_text(PyObject* a, PyObject* b) {
    return a == b || (PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
                      begins_with_same_kind(a, b));
}

}  // namespace

// What the reads depend on (the globals, the Provider class and its
// metaclass) is versioned, so they are made again only when one of those
// changed. Nothing between the reads and the comparisons can run code.
std::optional<Family> plain_family(const rt::Namespace& ns, PyObject* provider) {
    if (!fast::str_semantics(provider) || !PyDict_CheckExact(ns.globals)) return std::nullopt;
    PyObject* providers = PyDict_GetItemWithError(ns.globals, "Provider"_n.ptr());
    if (providers == nullptr) {
        if (PyErr_Occurred()) rt::throw_error();
        return std::nullopt;  // in the builtins: not remembered
    }
    using Remembered = fast::Memo<ProviderMembers, 3>;
    static Remembered memo;
    const Remembered::Sources sources{ns.globals, providers, reinterpret_cast<PyObject*>(Py_TYPE(providers))};
    std::optional<ProviderMembers> members = memo.find(sources);
    if (!members) {
        members = read_provider_members(providers);
        if (!members) return std::nullopt;
        memo.remember(sources, *members);
    }
    // Still members of the class (an instance's class can be assigned).
    auto* type = reinterpret_cast<PyTypeObject*>(providers);
    if (Py_TYPE(members->tgi) != type || Py_TYPE(members->tei) != type || Py_TYPE(members->vllm) != type)
        return std::nullopt;
    // With str's hash and == on every side, `in` a new set of the two and ==
    // are equality of the text.
    if (same_text(provider, members->tgi) || same_text(provider, members->tei)) return Family::url;
    return same_text(provider, members->vllm) ? Family::vllm : Family::cloud;
}

Family family_of(const rt::Namespace& ns, py::handle provider) {
    if (std::optional<Family> plain = plain_family(ns, provider.ptr())) return *plain;
    if (in_url_family(ns, provider)) return Family::url;
    return is_vllm(ns, provider) ? Family::vllm : Family::cloud;
}

}  // namespace vorn::bodies::model_names
