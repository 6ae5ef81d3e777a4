// The operations of vorn_plugin.supported_models, shared by the module body
// (module.cpp), the written operations (model_names.cpp) and their plain
// forms (plain_forms.cpp).
#pragma once

#include <optional>
#include <utility>

#include "runtime/function.hpp"
#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::bodies::model_names {

// Native bodies of the module's functions.
py::object validate_model_name(const rt::Call& call);
py::object name_validator(const rt::Call& call);
py::object version_validator(const rt::Call& call);
py::object from_string(const rt::Call& call);
py::object dunder_str(const rt::Call& call);
py::object to_string(const rt::Call& call);
py::object get_full_name(const rt::Call& call);

// The sort key of from_string, a nested definition.
extern const rt::FunctionDef kSortKey;

// Records the plain forms of the bodies above.
void register_plain_forms();

// The provider families of the model name strings.
enum class Family { url, vllm, cloud };

// The family of `provider` as `provider in {Provider.TGI, Provider.TEI}`, then
// `provider == Provider.VLLM`, tell it for code running with `ns`.
Family family_of(const rt::Namespace& ns, py::handle provider);

// The same, when telling needs no Python code: plain reads of Provider and its
// members, which hash and compare as str, as `provider` does; nullopt otherwise.
std::optional<Family> plain_family(const rt::Namespace& ns, PyObject* provider);

// Text operations of the written code, each what the str method does.
py::object join(py::handle separator, py::handle items);                               // separator.join(items)
// `first, second = text.split(separator, 1)`: done; missing when the text
// has no separator, for which the unpacking raises ValueError with
// `unpacking_message()`; failed, with the error set, otherwise.
enum class Split { done, missing, failed };
Split split_once(py::handle text, py::handle separator, py::object& first, py::object& second);
py::handle unpacking_message();
bool starts_with(py::handle text, py::handle prefix);                                 // text.startswith(prefix)
py::object slice_from(py::handle text, py::handle start);                             // text[start:]
py::object strip_leading_hyphens(py::object text);                                    // text.lstrip("-")
py::object encode(py::handle text);                                                   // text.encode()
py::object decode(py::handle data);                                                   // data.decode()

// The str `text` begins with the str `prefix` of the same kind.
bool begins_with_same_kind(PyObject* text, PyObject* prefix);

}  // namespace vorn::bodies::model_names
