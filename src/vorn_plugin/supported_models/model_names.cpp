// The written operations of vorn_plugin.supported_models: validate_model_name,
// ModelName's validators, ModelName.from_string and ModelName's string forms.
#include <optional>
#include <tuple>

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

// `base64.b64decode(text).decode()`; a text that is no base64 (common input)
// fails without a throw, empty with the error set.
py::object decode_base64_text(const rt::Call& call, py::handle text) {
    py::object base64 = call.lookup("base64"_n);
    if (py::object data = fast::b64decode(base64, text)) return decode(data);
    py::object data = rt::try_call(rt::attr(base64, "b64decode"_n), text);
    return data ? decode(data) : py::object();
}

// `base64.b64encode(text.encode()).decode()`.
py::object encode_base64_text(const rt::Call& call, py::handle text) {
    py::object base64 = call.lookup("base64"_n);
    py::object data = encode(text);
    if (py::object encoded = fast::b64encode(base64, data)) return decode(encoded);
    return decode(rt::call(rt::attr(base64, "b64encode"_n), data));
}

// `str(value)` with `str` looked up where the call runs.
py::object str_of(const rt::Call& call, py::handle value) { return fast::call_str(call.namespaces(), value); }

}  // namespace

// ---------------------------------------------------------------------------
// validate_model_name

py::object validate_model_name(const rt::Call& call) {
    py::handle model_name = call[0];
    py::handle provider = call[1];
    const Family family = family_of(call.namespaces(), provider);
    if (family == Family::url) {
        try {
            rt::call(call.lookup("HttpUrl"_n), model_name);
        } catch (py::error_already_set& e) {
            if (!e.matches(call.lookup("ValidationError"_n))) throw;
            rt::raise_from(PyExc_ValueError, rt::concat({"Invalid URL for TGI provider: "_n, str_of(call, e.value())}),
                           e);
        }
    } else if (family == Family::vllm) {
        if (!rt::truth(model_name)) rt::raise(PyExc_ValueError, "Model name cannot be empty for VLLM provider"_n);
    } else {
        py::object valid = fast::member_values(rt::item(call.lookup("MODEL_MAP"_n), provider));
        const int found = PySequence_Contains(valid.ptr(), model_name.ptr());
        rt::check(found);
        if (!found)
            rt::raise(PyExc_ValueError, rt::concat({"Invalid model name \""_n, rt::format(model_name),
                                                    "\" for provider \""_n, rt::format(provider),
                                                    "\". Valid models are: "_n, join(", "_n, valid)}));
    }
    return py::reinterpret_borrow<py::object>(model_name);
}

// ---------------------------------------------------------------------------
// ModelName's validators

namespace {

// `info.data.get("provider")`: the provider validated before this field, None
// when it is missing or failed its own validation.
py::object validated_provider(py::handle info) {
    py::object data = rt::attr(info, "data"_n);
    if (PyDict_CheckExact(data.ptr())) {
        PyObject* provider = PyDict_GetItemWithError(data.ptr(), "provider"_n.ptr());
        if (provider == nullptr && PyErr_Occurred()) rt::throw_error();
        return provider ? rt::borrow(provider) : py::none();
    }
    return rt::steal(PyObject_CallMethodOneArg(data.ptr(), "get"_n.ptr(), "provider"_n.ptr()));
}

}  // namespace

// lambda v, info: the name checked against the validated provider. Without a
// provider pydantic already reports that field, so the name passes unchecked.
py::object name_validator(const rt::Call& call) {
    py::handle value = call[0];
    py::object provider = validated_provider(call[1]);
    if (provider.is_none()) return py::reinterpret_borrow<py::object>(value);
    return fast::call_function(call.lookup("validate_model_name"_n), value, provider);
}

// lambda v, info: a given None becomes the provider's default version.
py::object version_validator(const rt::Call& call) {
    py::handle value = call[0];
    if (!value.is_none()) return py::reinterpret_borrow<py::object>(value);
    py::object provider = validated_provider(call[1]);
    if (provider.is_none()) return py::none();
    return rt::item(call.lookup("DEFAULT_VERSION_MAP"_n), provider);
}

// ---------------------------------------------------------------------------
// ModelName.from_string

namespace {

// lambda x: len(x.value)
py::object sort_key(const rt::Call& call) { return rt::call(call.lookup("len"_n), rt::attr(call[0], "value"_n)); }

}  // namespace

// A new function on each call, over one code object.
const rt::FunctionDef kSortKey{
    .name = "<lambda>",
    .params = {{"x"}},
    .body = rt::native<sort_key>(),
};

namespace {

// The handler of both URL-carrying forms:
//     except <handled> as e: raise ValueError(f"Invalid base64-encoded URL: {e}") from e
// for the error being raised now, which propagates unchanged otherwise.
py::object invalid_url(const rt::Call& call, py::handle handled) {
    return rt::translate_error(handled, PyExc_ValueError, [&](const rt::Caught& e) {
        return rt::concat({"Invalid base64-encoded URL: "_n, str_of(call, e.value)});
    });
}

// URL family: the decoded URL is the name and the url.
py::object parse_url_family(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    try {
        py::object url = decode_base64_text(call, model_str);
        if (url && rt::try_call(call.lookup("HttpUrl"_n), url))
            if (py::object parsed = rt::try_call_keywords<"provider", "name", "url">(cls, provider, url, url))
                return parsed;
    } catch (py::error_already_set& e) {
        e.restore();
    }
    py::object handled = rt::steal(PyTuple_Pack(2, PyExc_ValueError, call.lookup("ValidationError"_n).ptr()));
    return invalid_url(call, handled);
}

// VLLM: "model-name@base64-encoded-url".
py::object parse_vllm(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    const int has_at = PySequence_Contains(model_str.ptr(), "@"_n.ptr());
    rt::check(has_at);
    if (!has_at)
        return rt::fail(PyExc_ValueError, "Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url"_n);
    py::object model_name, base64_url;
    if (const Split split = split_once(model_str, "@"_n, model_name, base64_url); split != Split::done) {
        if (split == Split::missing) rt::raise(PyExc_ValueError, unpacking_message());
        rt::throw_error();
    }
    try {
        if (py::object url = decode_base64_text(call, base64_url))
            if (py::object parsed = rt::try_call_keywords<"provider", "name", "url">(cls, provider, model_name, url))
                return parsed;
    } catch (py::error_already_set& e) {
        e.restore();
    }
    return invalid_url(call, PyExc_Exception);
}

// The end of the cloud parse: the version after the matched value, the instance.
py::object make_cloud(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str,
                      py::handle name, py::handle name_length) {
    py::object rest = strip_leading_hyphens(slice_from(model_str, name_length));
    py::object version = rt::truth(rest) ? rest : rt::item(call.lookup("DEFAULT_VERSION_MAP"_n), provider);
    return rt::call_keywords<"provider", "name", "version">(cls, provider, name, version);
}

// A model name that matches none is common input: the failure is reported
// without a throw.
py::object fail_no_match(py::handle model_str, py::handle provider, py::handle values) {
    return rt::fail(PyExc_ValueError,
                    rt::concat({"Could not match model name \""_n, rt::format(model_str), "\" for provider \""_n,
                                rt::format(provider), "\". Valid models are: "_n, join(", "_n, values)}));
}

// The cloud parse when `sorted` and `len` are the builtins and the enumeration
// and its members are standard, with str values: sorting by length, longest
// first, is stable, so the first value in that order that starts `model_str`
// is the longest such value, the earliest one among equal lengths. Nothing
// could call the key function then, so none is made. Nothing when this does
// not apply, and nothing has happened then; an empty object, with the error
// set, when no value matches.
std::optional<py::object> parse_cloud_direct(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str,
                              py::handle enumeration, py::handle sorted) {
    if (!PyUnicode_CheckExact(model_str.ptr()) || !fast::is_builtin<"sorted">(sorted)) return std::nullopt;
    // `len` as the key function, made now, would read it.
    const rt::Namespace key_ns = rt::Namespace::of_new_function(call.globals().ptr());
    py::object len = fast::plain_global(key_ns, "len"_n);
    if (!len || !fast::is_builtin<"len">(len)) return std::nullopt;
    py::object values = fast::enum_values(enumeration, true);
    if (!values) return std::nullopt;
    PyObject* best = nullptr;
    Py_ssize_t best_length = -1;
    const Py_ssize_t text_length = PyUnicode_GET_LENGTH(model_str.ptr());
    const Py_UCS4 first = text_length ? PyUnicode_READ_CHAR(model_str.ptr(), 0) : 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* value = PyList_GET_ITEM(values.ptr(), i);
        if (!PyUnicode_CheckExact(value)) return std::nullopt;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
        if (length > best_length && length <= text_length &&
            (length == 0 || PyUnicode_READ_CHAR(value, 0) == first) && starts_with(model_str, value)) {
            best = value;
            best_length = length;
        }
    }
    if (best == nullptr) return fail_no_match(model_str, provider, values);
    py::object name = rt::borrow(best);
    return make_cloud(call, cls, provider, model_str, name, rt::steal(PyLong_FromSsize_t(best_length)));
}

// Cloud providers: the longest model value that starts `model_str`, then the version.
py::object parse_cloud(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    py::object enumeration = rt::item(call.lookup("MODEL_MAP"_n), provider);
    py::object sorted = call.lookup("sorted"_n);
    if (std::optional<py::object> parsed = parse_cloud_direct(call, cls, provider, model_str, enumeration, sorted))
        return *parsed;
    py::object key = rt::make_nested(call, 0, kSortKey);
    py::object ordered = rt::vectorcall(sorted, {enumeration.ptr(), key.ptr(), Py_True}, 1, rt::keywords<"key", "reverse">());
    py::object iterator = rt::steal(PyObject_GetIter(ordered.ptr()));
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object member = py::reinterpret_steal<py::object>(next);
        py::object name = rt::attr(member, "value"_n);
        if (!starts_with(model_str, name)) continue;
        return make_cloud(call, cls, provider, model_str, name, rt::call(call.lookup("len"_n), name));
    }
    if (PyErr_Occurred()) rt::throw_error();
    return fail_no_match(model_str, provider, fast::member_values(enumeration));
}

}  // namespace

// Malformed strings are common input: each failure the written code raises
// is reported without a throw.
py::object from_string(const rt::Call& call) {
    py::handle cls = call[0];
    py::handle text = call[1];
    py::object provider_str, model_str;
    if (const Split split = split_once(text, "/"_n, provider_str, model_str); split != Split::done) {
        py::handle message = "Invalid format. Expected 'provider/model-name[-version]'"_n;
        if (split == Split::missing)
            return rt::fail_from(PyExc_ValueError, message, rt::Caught::raised(PyExc_ValueError, unpacking_message()));
        return rt::translate_error(PyExc_ValueError, PyExc_ValueError, [&](const rt::Caught&) { return message; });
    }
    py::object providers = call.lookup("Provider"_n);
    py::object provider = fast::enum_lookup(providers, provider_str);
    if (!provider) provider = rt::try_call(providers, provider_str);
    if (!provider)
        return rt::translate_error(PyExc_ValueError, PyExc_ValueError, [&](const rt::Caught&) {
            return rt::concat({"Invalid provider '"_n, rt::format(provider_str), "'"_n});
        });
    switch (family_of(call.namespaces(), provider)) {
        case Family::url: return parse_url_family(call, cls, provider, model_str);
        case Family::vllm: return parse_vllm(call, cls, provider, model_str);
        case Family::cloud: break;
    }
    return parse_cloud(call, cls, provider, model_str);
}
// ---------------------------------------------------------------------------
// ModelName's string forms

py::object get_full_name(const rt::Call& call) {
    py::handle self = call[0];
    py::object provider = fast::attr(self, "provider"_n);
    const Family family = family_of(call.namespaces(), provider);
    if (family == Family::url) return encode_base64_text(call, fast::attr(self, "name"_n));
    if (family == Family::vllm) {
        py::object url = fast::attr(self, "url"_n);
        if (!rt::truth(url)) rt::raise(PyExc_ValueError, "URL is required for VLLM models"_n);
        py::object name = fast::attr(self, "name"_n);
        return rt::concat({rt::format(name), "@"_n, encode_base64_text(call, str_of(call, url))});
    }
    py::object name = fast::attr(self, "name"_n);
    py::object version = fast::attr(self, "version"_n);
    if (rt::truth(version)) return rt::concat({rt::format(name), "-"_n, rt::format(version)});
    return name;
}

py::object to_string(const rt::Call& call) {
    py::handle self = call[0];
    py::object provider_value = fast::member_value(fast::attr(self, "provider"_n));
    py::object full_name = fast::Method(self, "get_full_name"_n)();
    return rt::concat({rt::format(provider_value), "/"_n, rt::format(full_name)});
}

py::object dunder_str(const rt::Call& call) { return fast::Method(call[0], "to_string"_n)(); }

}  // namespace vorn::bodies::model_names
