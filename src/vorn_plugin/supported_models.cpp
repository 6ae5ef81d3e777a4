// vorn_plugin.supported_models: the catalogue of providers and models, and the
// model name strings parsed into and printed from ModelName.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

#include "loader/module.hpp"
#include "runtime/base64_module.hpp"
#include "runtime/classes.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/enums.hpp"
#include "runtime/errors.hpp"
#include "runtime/guards.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

// ---------------------------------------------------------------------------
// Docstrings

constexpr const char* kModuleDoc = R"(Defines the supported models for the pipeline.

References:
    NONE
)";

constexpr const char* kRoutableModelDoc = R"(Supported routable model presets.

These are presets that map a specific model name to a routable invoker.
The actual invoker will be determined by the router.

Currently supports:
    - __default__: strong model gpt-4o, weak model gpt-4o-mini
    - gpt: strong model o3-mini, weak model gpt-4o
    - deepseek: strong model DeepSeek-R1-Distill-Qwen-32B, weak model DeepSeek-V3
)";

constexpr const char* kValidateModelNameDoc = R"(A Pydantic validator that validates the model name is valid for the given provider.

Args:
    model_name (str): The model name to validate: the service URL for TGI and TEI.
    provider (Provider): The provider of the model.

Returns:
    str: The model name, unchanged.

Raises:
    ValueError: If the model name is not valid for the provider.
)";

constexpr const char* kModelNameDoc = R"(A model name in a standardized format.

A model name is written as a string in one of three forms, by provider family:
    1. Cloud providers: "provider/model-name[-version]", where the model name is one of
       the provider's supported models, for example "openai/gpt-4o".
    2. TGI and TEI: "provider/base64-encoded-url", for example "tgi/aHR0cDovL2xvY2FsaG9zdA==".
    3. VLLM: "vllm/model-name@base64-encoded-url".

Attributes:
    provider (Provider): The provider of the model.
    name (str): The model name; the service URL for TGI and TEI.
    version (str | None): The model version, if any.
    url (HttpUrl | None): The URL of the model service, for TGI, TEI and VLLM.
)";

constexpr const char* kFromStringDoc = R"(Parse a provider/model string into a ModelName.

The accepted forms are:
    1. Cloud providers: "provider/model-name[-version]", for example "openai/gpt-4o" or
       "anthropic/claude-3-opus-latest". The longest supported model name that starts the
       text after the provider is the model name; what follows it, without its leading
       hyphens, is the version.
    2. TGI and TEI: "provider/base64-encoded-url".
    3. VLLM: "vllm/model-name@base64-encoded-url".

Args:
    provider_model_string (str): The string to parse.

Returns:
    ModelName: The parsed model name.

Raises:
    ValueError: If the string is in none of these forms, names an unknown provider or
        model, or carries a base64 text that does not decode to a valid URL.
)";

constexpr const char* kStrDoc = R"(Return the standard provider/model[-version] format as a string.

Returns:
    str: The model name in its standard format.
)";

constexpr const char* kToStringDoc = R"(Return the standard format as a string.

Returns:
    str: The provider, "/" and the complete model identifier.

Raises:
    ValueError: If a VLLM model has no URL.
)";

constexpr const char* kGetFullNameDoc = R"(Return the complete model identifier.

The identifier is, by provider family:
    1. Cloud providers: "model-name[-version]".
    2. TGI and TEI: the base64-encoded URL.
    3. VLLM: "model-name@base64-encoded-url".

Returns:
    str: The model identifier, without the provider.

Raises:
    ValueError: If a VLLM model has no URL.
)";

// ---------------------------------------------------------------------------
// The catalogue

constexpr rt::Member kProvider[] = {
    {"ANTHROPIC", "anthropic"},
    {"AZURE_OPENAI", "azure-openai"},
    {"DEEPSEEK", "deepseek"},
    {"GOOGLE", "google"},
    {"OPENAI", "openai"},
    {"TGI", "tgi"},
    {"TEI", "tei"},
    {"VLLM", "vllm"},
    {"GROQ", "groq"},
    {"TOGETHER_AI", "together-ai"},
    {"DEEPINFRA", "deepinfra"},
    {"VOYAGE", "voyage"},
    {"ROUTABLE", "routable"},
};

constexpr rt::Member kOpenAIModel[] = {
    {"GPT_4O", "gpt-4o"},
    {"GPT_4O_MINI", "gpt-4o-mini"},
    {"GPT_4_5_PREVIEW", "gpt-4.5-preview"},
    {"GPT_4_1", "gpt-4.1"},
    {"GPT_4_1_MINI", "gpt-4.1-mini"},
    {"GPT_4_1_NANO", "gpt-4.1-nano"},
    {"O1", "o1"},
    {"O1_MINI", "o1-mini"},
    {"O1_PREVIEW", "o1-preview"},
    {"O3", "o3"},
    {"O3_MINI", "o3-mini"},
    {"TEXT_EMBEDDING_3_SMALL", "text-embedding-3-small"},
    {"TEXT_EMBEDDING_3_LARGE", "text-embedding-3-large"},
    {"TEXT_EMBEDDING_ADA_002", "text-embedding-ada-002"},
};

constexpr rt::Member kAzureOpenAIModel[] = {
    {"GPT_4O", "gpt-4o"},
    {"GPT_4O_MINI", "gpt-4o-mini"},
    {"TEXT_EMBEDDING_3_SMALL", "text-embedding-3-small"},
};

constexpr rt::Member kAnthropicModel[] = {
    {"CLAUDE_3_7_SONNET", "claude-3-7-sonnet"},
    {"CLAUDE_3_5_SONNET", "claude-3-5-sonnet"},
    {"CLAUDE_3_5_HAIKU", "claude-3-5-haiku"},
    {"CLAUDE_3_OPUS", "claude-3-opus"},
};

constexpr rt::Member kGoogleModel[] = {
    {"GEMINI_1_5_FLASH", "gemini-1.5-flash"},
    {"GEMINI_1_5_FLASH_8B", "gemini-1.5-flash-8b"},
    {"GEMINI_1_5_PRO", "gemini-1.5-pro"},
    {"GEMINI_2_0_FLASH", "gemini-2.0-flash"},
    {"GEMINI_2_0_FLASH_LITE", "gemini-2.0-flash-lite"},
    {"GEMINI_2_5_PRO", "gemini-2.5-pro"},
    {"TEXT_EMBEDDING_GECKO_001", "textembedding-gecko@001"},
    {"TEXT_EMBEDDING_GECKO_003", "textembedding-gecko@003"},
    {"TEXT_EMBEDDING_004", "text-embedding-004"},
    {"TEXT_EMBEDDING_005", "text-embedding-005"},
};

constexpr rt::Member kDeepSeekModel[] = {
    {"DEEPSEEK_CHAT", "deepseek-chat"},
    {"DEEPSEEK_REASONER", "deepseek-reasoner"},
};

constexpr rt::Member kGroqModel[] = {
    {"DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-r1-distill-qwen-32b"},
    {"DEEPSEEK_R1_DISTILL_LLAMA_70B", "deepseek-r1-distill-llama-70b"},
    {"LLAMA_3_2_1B_PREVIEW", "llama-3.2-1b-preview"},
};

constexpr rt::Member kTogetherAIModel[] = {
    {"DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"},
};

constexpr rt::Member kDeepInfraModel[] = {
    {"QWEN_2_5_72B_INSTRUCT", "Qwen/Qwen2.5-72B-Instruct"},
    {"DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B"},
    {"DEEPSEEK_R1", "deepseek-ai/DeepSeek-R1"},
    {"DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"},
};

constexpr rt::Member kVoyageModel[] = {
    {"VOYAGE_3_LARGE", "voyage-3-large"},
    {"VOYAGE_3", "voyage-3"},
    {"VOYAGE_3_LITE", "voyage-3-lite"},
    {"VOYAGE_CODE_3", "voyage-code-3"},
    {"VOYAGE_FINANCE_2", "voyage-finance-2"},
    {"VOYAGE_LAW_2", "voyage-law-2"},
    {"VOYAGE_CODE_2", "voyage-code-2"},
};

constexpr rt::Member kRoutableModel[] = {
    {"DEFAULT", "__default__"},
    {"GPT", "gpt"},
    {"DEEPSEEK", "deepseek"},
};

struct Enumeration {
    const char* name;
    const char* doc;
    std::span<const rt::Member> members;
};

// In the order the module creates them.
constexpr Enumeration kEnumerations[] = {
    {"Provider", "Supported model providers.", kProvider},
    {"OpenAIModel", "Supported OpenAI models.", kOpenAIModel},
    {"AzureOpenAIModel", "Supported Azure OpenAI models.", kAzureOpenAIModel},
    {"AnthropicModel", "Supported Anthropic models.", kAnthropicModel},
    {"GoogleModel", "Supported Google models.", kGoogleModel},
    {"DeepSeekModel", "Supported DeepSeek models.", kDeepSeekModel},
    {"GroqModel", "Supported Groq models.", kGroqModel},
    {"TogetherAIModel", "Supported Together.AI models.", kTogetherAIModel},
    {"DeepInfraModel", "Supported DeepInfra models.", kDeepInfraModel},
    {"VoyageModel", "Supported Voyage models.", kVoyageModel},
    {"RoutableModel", kRoutableModelDoc, kRoutableModel},
};

// One table entry: a Provider member name and its value (nullptr: None).
struct Entry {
    const char* provider;
    const char* value;
};

// Values are names of enumerations in the module namespace.
constexpr Entry kModelMap[] = {
    {"OPENAI", "OpenAIModel"},
    {"ANTHROPIC", "AnthropicModel"},
    {"GOOGLE", "GoogleModel"},
    {"DEEPSEEK", "DeepSeekModel"},
    {"GROQ", "GroqModel"},
    {"TOGETHER_AI", "TogetherAIModel"},
    {"DEEPINFRA", "DeepInfraModel"},
    {"ROUTABLE", "RoutableModel"},
    {"VOYAGE", "VoyageModel"},
    {"AZURE_OPENAI", "AzureOpenAIModel"},
};

constexpr Entry kModelKeyMap[] = {
    {"ANTHROPIC", "ANTHROPIC_API_KEY"},
    {"AZURE_OPENAI", "AZURE_OPENAI_API_KEY"},
    {"DEEPSEEK", "DEEPSEEK_API_KEY"},
    {"GOOGLE", "GOOGLE_VERTEX_CREDENTIAL_PATH"},
    {"OPENAI", "OPENAI_API_KEY"},
    {"TGI", "TGI_API_KEY"},
    {"TEI", "TEI_API_KEY"},
    {"VLLM", "VLLM_API_KEY"},
    {"GROQ", "GROQ_API_KEY"},
    {"TOGETHER_AI", "TOGETHER_API_KEY"},
    {"DEEPINFRA", "DEEPINFRA_API_KEY"},
    {"VOYAGE", "VOYAGE_API_KEY"},
    {"ROUTABLE", ""},
};

constexpr Entry kDefaultVersionMap[] = {
    {"OPENAI", nullptr},
    {"ANTHROPIC", "latest"},
    {"GOOGLE", "latest"},
    {"TGI", nullptr},
    {"TEI", nullptr},
    {"VLLM", nullptr},
    {"DEEPSEEK", nullptr},
    {"GROQ", nullptr},
    {"TOGETHER_AI", nullptr},
    {"DEEPINFRA", nullptr},
    {"ROUTABLE", nullptr},
    {"VOYAGE", nullptr},
    {"AZURE_OPENAI", nullptr},
};

constexpr const char* kUnimodalProviders[] = {"TGI", "VLLM"};

struct MemberRef {
    const char* enumeration;
    const char* member;
};

// Added in this order: the TogetherAIModel member equals a DeepInfraModel one
// already held, so the set keeps the DeepInfraModel member.
constexpr MemberRef kUnimodalModels[] = {
    {"DeepInfraModel", "DEEPSEEK_R1"},
    {"DeepInfraModel", "DEEPSEEK_R1_DISTILL_QWEN_32B"},
    {"DeepInfraModel", "DEEPSEEK_V3"},
    {"DeepInfraModel", "QWEN_2_5_72B_INSTRUCT"},
    {"RoutableModel", "DEEPSEEK"},
    {"DeepSeekModel", "DEEPSEEK_CHAT"},
    {"DeepSeekModel", "DEEPSEEK_REASONER"},
    {"GroqModel", "DEEPSEEK_R1_DISTILL_QWEN_32B"},
    {"GroqModel", "DEEPSEEK_R1_DISTILL_LLAMA_70B"},
    {"GroqModel", "LLAMA_3_2_1B_PREVIEW"},
    {"TogetherAIModel", "DEEPSEEK_V3"},
};

// ---------------------------------------------------------------------------
// Small C API helpers for the operations' hot paths

// Hash of a set element or key, as the set computes it.
Py_hash_t set_hash(PyObject* object) {
    if (PyUnicode_CheckExact(object)) {
        const Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(object)->hash;
        if (cached != -1) return cached;
    }
    const Py_hash_t hash = PyObject_Hash(object);
    if (hash == -1) throw py::error_already_set();
    return hash;
}

// A set display of up to four elements (a new set grows at the fifth) and
// membership in it, without the set: a table of the size a new set has, filled
// and probed as the set does it (CPython 3.11), so the same hash and == calls
// happen in the same order, including the repeated visits its probe sequence
// can make.
class NewSet {
public:
    // set.add(key) of the display.
    void add(PyObject* key) {
        const Py_hash_t hash = set_hash(key);
        Slot* slot = find(key, hash);
        if (slot->key == nullptr) *slot = {key, hash};
    }

    // `key in set`; a set that cannot be hashed is tried as a frozenset.
    bool contains(PyObject* key) {
        try {
            return find(key, set_hash(key))->key != nullptr;
        } catch (py::error_already_set& e) {
            if (!PySet_Check(key) || !e.matches(PyExc_TypeError)) throw;
            py::object frozen = rt::steal(PyFrozenSet_New(key));
            return find(frozen.ptr(), set_hash(frozen.ptr()))->key != nullptr;
        }
    }

private:
    struct Slot {
        PyObject* key = nullptr;  // borrowed: the display's elements outlive it
        Py_hash_t hash = 0;
    };
    static constexpr std::size_t kMask = PySet_MINSIZE - 1;

    // The slot holding an element equal to `key`, else the empty slot that
    // ends its probe sequence. With so small a table every probe is a single
    // slot, followed by the perturbed step.
    Slot* find(PyObject* key, Py_hash_t hash) {
        std::size_t perturb = static_cast<std::size_t>(hash);
        std::size_t i = static_cast<std::size_t>(hash) & kMask;
        while (true) {
            Slot& slot = table_[i];
            if (slot.key == nullptr && slot.hash == 0) return &slot;
            if (slot.hash == hash) {
                if (slot.key == key) return &slot;
                const int equal = PyObject_RichCompareBool(slot.key, key, Py_EQ);
                rt::check(equal);
                if (equal) return &slot;
            }
            perturb >>= 5;
            i = (i * 5 + 1 + perturb) & kMask;
        }
    }

    Slot table_[PySet_MINSIZE];
};

// `value in {first, second}` for a set display made anew.
bool in_new_pair(py::handle first, py::handle second, py::handle value) {
    NewSet set;
    set.add(first.ptr());
    set.add(second.ptr());
    return set.contains(value.ptr());
}

// `value in {Provider.TGI, Provider.TEI}`, the set made anew. The display reads
// `Provider` once per element; the second read is needed only when reading the
// first member may have run code.
bool in_url_family(py::handle globals, py::handle value) {
    py::object providers = rt::lookup_global(globals, "Provider"_n);
    py::object tgi;
    if (PyObject* plain = rt::plain_class_attr(providers, "TGI"_n)) {
        tgi = rt::borrow(plain);
    } else {
        tgi = rt::attr(providers, "TGI"_n);
        providers = rt::lookup_global(globals, "Provider"_n);
    }
    return in_new_pair(tgi, rt::class_attr(providers, "TEI"_n), value);
}

// `value == Provider.VLLM`.
bool is_vllm(py::handle globals, py::handle value) {
    return rt::equals(value, rt::class_attr(rt::lookup_global(globals, "Provider"_n), "VLLM"_n));
}

enum class Family { url, vllm, cloud };

// Provider.TGI, Provider.TEI and Provider.VLLM, read plainly: members of the
// class itself, so with its hash and == (which must be str's).
struct ProviderMembers {
    PyObject* tgi;  // borrowed, held by the class
    PyObject* tei;
    PyObject* vllm;
    PyTypeObject* type;
};

std::optional<ProviderMembers> read_provider_members(PyObject* providers) {
    const rt::PlainClass members(providers);
    PyObject* tgi = members.attr("TGI"_n);
    PyObject* tei = members.attr("TEI"_n);
    PyObject* vllm = members.attr("VLLM"_n);
    auto* type = reinterpret_cast<PyTypeObject*>(providers);
    if (!tgi || !tei || !vllm || Py_TYPE(tgi) != type || Py_TYPE(tei) != type || Py_TYPE(vllm) != type ||
        !rt::str_semantics(tgi))
        return std::nullopt;
    return ProviderMembers{tgi, tei, vllm, type};
}

// The three members as code running with `globals` reads them, when the reads
// are plain; nullptr otherwise. What the reads depend on (the globals, the
// Provider class and its metaclass) is versioned, so they are made again only
// when one of those changed.
const ProviderMembers* plain_provider_members(PyObject* globals) {
    using Remembered = rt::Memo<ProviderMembers, 3>;
    static Remembered memo;
    PyObject* providers = PyDict_CheckExact(globals) ? PyDict_GetItemWithError(globals, "Provider"_n.ptr()) : nullptr;
    if (providers == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;  // in the builtins, or globals that are no dict: not remembered
    }
    const Remembered::Sources sources{globals, providers, reinterpret_cast<PyObject*>(Py_TYPE(providers))};
    if (const ProviderMembers* found = memo.find(sources)) return found;
    std::optional<ProviderMembers> members = read_provider_members(providers);
    if (!members) return nullptr;
    return memo.remember(sources, *members);
}

// The str `text` begins with the str `prefix` of the same kind (a str holds
// the narrowest kind its characters fit, so equal texts have equal kinds).
bool begins_with_same_kind(PyObject* text, PyObject* prefix) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(prefix);
    return length <= PyUnicode_GET_LENGTH(text) &&
           std::memcmp(PyUnicode_DATA(text), PyUnicode_DATA(prefix),
                       static_cast<std::size_t>(length) * PyUnicode_KIND(prefix)) == 0;
}

// `a` and `b`, both str, hold the same text.
bool same_text(PyObject* a, PyObject* b) {
    return a == b || (PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
                      begins_with_same_kind(a, b));
}

// Which of in_url_family and is_vllm holds for `provider`, when telling needs
// no Python code: plain reads of Provider and its members, which hash and
// compare as str, as `provider` does; nullopt otherwise.
std::optional<Family> plain_family(PyObject* globals, PyObject* provider) {
    if (!rt::str_semantics(provider)) return std::nullopt;
    const ProviderMembers* members = plain_provider_members(globals);
    if (members == nullptr) return std::nullopt;
    PyObject* tgi = members->tgi;
    PyObject* tei = members->tei;
    PyObject* vllm = members->vllm;
    // Still members of the class (an instance's class can be assigned).
    if (Py_TYPE(tgi) != members->type || Py_TYPE(tei) != members->type || Py_TYPE(vllm) != members->type)
        return std::nullopt;
    // With str's hash and == on every side, `in` a new set of the two and ==
    // are equality of the text.
    if (same_text(provider, tgi) || same_text(provider, tei)) return Family::url;
    return same_text(provider, vllm) ? Family::vllm : Family::cloud;
}

// The family of `provider` as `provider in {Provider.TGI, Provider.TEI}`, then
// `provider == Provider.VLLM`, tell it.
Family family_of(py::handle globals, py::handle provider) {
    if (std::optional<Family> plain = plain_family(globals.ptr(), provider.ptr())) return *plain;
    if (in_url_family(globals, provider)) return Family::url;
    return is_vllm(globals, provider) ? Family::vllm : Family::cloud;
}

py::str join(py::handle separator, py::handle items) {
    return py::reinterpret_steal<py::str>(rt::check(PyUnicode_Join(separator.ptr(), items.ptr())));
}

// `first, second = text.split(separator, 1)`, for a one-character separator.
std::pair<py::object, py::object> split_once(py::handle text, py::handle separator) {
    PyObject* s = text.ptr();
    if (PyUnicode_CheckExact(s)) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        const Py_ssize_t at = PyUnicode_FindChar(s, PyUnicode_READ_CHAR(separator.ptr(), 0), 0, length, 1);
        if (at == -2) throw py::error_already_set();
        if (at == -1) rt::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 1)");
        return {rt::steal(PyUnicode_Substring(s, 0, at)), rt::steal(PyUnicode_Substring(s, at + 1, length))};
    }
    py::object one = rt::steal(PyLong_FromLong(1));
    return rt::unpack_pair(rt::call_method(text, "split"_n, separator, one));
}

// `text.startswith(prefix)`.
bool starts_with(py::handle text, py::handle prefix) {
    PyObject* t = text.ptr();
    PyObject* p = prefix.ptr();
    if (PyUnicode_CheckExact(t) && PyUnicode_CheckExact(p) && PyUnicode_KIND(t) == PyUnicode_KIND(p))
        return begins_with_same_kind(t, p);
    if (PyUnicode_CheckExact(t) && PyUnicode_Check(p)) {
        const Py_ssize_t result = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
        if (result < 0) throw py::error_already_set();
        return result != 0;
    }
    return rt::truth(rt::steal(PyObject_CallMethodOneArg(text.ptr(), "startswith"_n.ptr(), prefix.ptr())));
}

// `text[start:]`.
py::object slice_from(py::handle text, py::handle start) {
    if (PyUnicode_CheckExact(text.ptr()) && PyLong_CheckExact(start.ptr())) {
        const Py_ssize_t index = PyLong_AsSsize_t(start.ptr());
        if (index == -1 && PyErr_Occurred()) PyErr_Clear();
        else if (index >= 0) return rt::steal(PyUnicode_Substring(text.ptr(), index, PY_SSIZE_T_MAX));
    }
    py::object slice = rt::steal(PySlice_New(start.ptr(), nullptr, nullptr));
    return rt::item(text, slice);
}

// `text.lstrip("-")`.
py::object strip_leading_hyphens(py::object text) {
    PyObject* s = text.ptr();
    if (PyUnicode_CheckExact(s)) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        Py_ssize_t start = 0;
        while (start < length && PyUnicode_READ(kind, data, start) == '-') ++start;
        if (start == 0) return text;
        return rt::steal(PyUnicode_Substring(s, start, length));
    }
    return rt::steal(PyObject_CallMethodOneArg(s, "lstrip"_n.ptr(), "-"_n.ptr()));
}

// `data.encode()` / `data.decode()` with their defaults (UTF-8, strict).
py::object encode(py::handle text) {
    if (PyUnicode_CheckExact(text.ptr())) return rt::steal(PyUnicode_AsUTF8String(text.ptr()));
    return rt::call_method(text, "encode"_n);
}

py::object decode(py::handle data) {
    if (PyBytes_CheckExact(data.ptr()))
        return rt::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()), nullptr));
    return rt::call_method(data, "decode"_n);
}

// `base64.b64decode(text).decode()`.
py::object decode_base64_text(const rt::Call& call, py::handle text) {
    py::object base64 = call.lookup("base64"_n);
    if (py::object data = rt::b64decode(base64, text)) return decode(data);
    return decode(rt::call(rt::attr(base64, "b64decode"_n), text));
}

// `base64.b64encode(text.encode()).decode()`.
py::object encode_base64_text(const rt::Call& call, py::handle text) {
    py::object base64 = call.lookup("base64"_n);
    py::object data = encode(text);
    if (py::object encoded = rt::b64encode(base64, data)) return decode(encoded);
    return decode(rt::call(rt::attr(base64, "b64encode"_n), data));
}

// `str(value)` with `str` looked up where the call runs.
py::object str_of(const rt::Call& call, py::handle value) { return rt::call(call.lookup("str"_n), value); }

// ---------------------------------------------------------------------------
// validate_model_name

py::object validate_model_name(const rt::Call& call) {
    py::handle model_name = call[0];
    py::handle provider = call[1];
    const Family family = family_of(call.globals(), provider);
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
        py::list valid = rt::member_values(rt::item(call.lookup("MODEL_MAP"_n), provider));
        const int found = PySequence_Contains(valid.ptr(), model_name.ptr());
        rt::check(found);
        if (!found)
            rt::raise(PyExc_ValueError, rt::concat({"Invalid model name \""_n, rt::format(model_name),
                                                    "\" for provider \""_n, rt::format(provider),
                                                    "\". Valid models are: "_n, join(", "_n, valid)}));
    }
    return py::reinterpret_borrow<py::object>(model_name);
}

// validate_model_name(model_name, provider) with `globals` as the function's
// globals, when it returns without running Python code: a VLLM name that is a
// non-empty str, or a cloud name that is one of the values of a standard
// enumeration; empty otherwise (the URL family's check, a failing check,
// anything non-standard), and nothing has happened then.
py::object validate_model_name_plain(PyObject* globals, PyObject* const* args, std::size_t) {
    py::handle model_name = args[0];
    py::handle provider = args[1];
    const std::optional<Family> family = plain_family(globals, provider.ptr());
    if (!family || *family == Family::url) return {};
    if (*family == Family::vllm) {
        const bool named = PyUnicode_CheckExact(model_name.ptr()) && PyUnicode_GET_LENGTH(model_name.ptr()) > 0;
        return named ? py::reinterpret_borrow<py::object>(model_name) : py::object();
    }
    if (!rt::str_semantics(model_name.ptr())) return {};
    PyObject* model_map = rt::plain_global(globals, "MODEL_MAP"_n);
    if (!model_map || !PyDict_CheckExact(model_map) || !rt::str_keyed(model_map)) return {};
    PyObject* enumeration = PyDict_GetItemWithError(model_map, provider.ptr());
    if (enumeration == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return {};
    }
    py::object values = rt::enum_values(enumeration);
    if (!values) return {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* value = PyList_GET_ITEM(values.ptr(), i);
        if (!rt::str_semantics(value)) return {};
        const int equal = PyObject_RichCompareBool(value, model_name.ptr(), Py_EQ);
        rt::check(equal);
        if (equal) return py::reinterpret_borrow<py::object>(model_name);
    }
    return {};
}

// ---------------------------------------------------------------------------
// ModelName's validators

// `info.data.get("provider")`: the provider validated before this field, None
// when it is missing or failed its own validation.
py::object validated_provider(py::handle info) {
    py::object data = rt::attr(info, "data"_n);
    if (PyDict_CheckExact(data.ptr())) {
        PyObject* provider = PyDict_GetItemWithError(data.ptr(), "provider"_n.ptr());
        if (provider == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return provider ? rt::borrow(provider) : py::none();
    }
    return rt::steal(PyObject_CallMethodOneArg(data.ptr(), "get"_n.ptr(), "provider"_n.ptr()));
}

// lambda v, info: the name checked against the validated provider. Without a
// provider pydantic already reports that field, so the name passes unchecked.
py::object name_validator(const rt::Call& call) {
    py::handle value = call[0];
    py::object provider = validated_provider(call[1]);
    if (provider.is_none()) return py::reinterpret_borrow<py::object>(value);
    return rt::call_function(call.lookup("validate_model_name"_n), value, provider);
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

// lambda x: len(x.value)
py::object sort_key(const rt::Call& call) { return rt::call(call.lookup("len"_n), rt::attr(call[0], "value"_n)); }

// The sort key of from_string, a nested definition: a new function on each call.
const rt::FunctionDef kSortKey{
    .name = "<lambda>",
    .qualname = "ModelName.from_string.<locals>.<lambda>",
    .params = {{"x"}},
    .body = rt::native<sort_key>(),
};

// URL family: the decoded URL is the name and the url.
py::object parse_url_family(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    try {
        py::object url = decode_base64_text(call, model_str);
        rt::call(call.lookup("HttpUrl"_n), url);
        return rt::call_keywords<"provider", "name", "url">(cls, provider, url, url);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(call.lookup("ValidationError"_n))) throw;
        rt::raise_from(PyExc_ValueError, rt::concat({"Invalid base64-encoded URL: "_n, str_of(call, e.value())}), e);
    }
}

// VLLM: "model-name@base64-encoded-url".
py::object parse_vllm(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    const int has_at = PySequence_Contains(model_str.ptr(), "@"_n.ptr());
    rt::check(has_at);
    if (!has_at)
        rt::raise(PyExc_ValueError, "Invalid format for VLLM model. Expected: vllm/model-name@base64-encoded-url"_n);
    auto [model_name, base64_url] = split_once(model_str, "@"_n);
    try {
        py::object url = decode_base64_text(call, base64_url);
        return rt::call_keywords<"provider", "name", "url">(cls, provider, model_name, url);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        rt::raise_from(PyExc_ValueError, rt::concat({"Invalid base64-encoded URL: "_n, str_of(call, e.value())}), e);
    }
}

// The end of the cloud parse: the version after the matched value, the instance.
py::object make_cloud(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str,
                      py::handle name, py::handle name_length) {
    py::object rest = strip_leading_hyphens(slice_from(model_str, name_length));
    py::object version = rt::truth(rest) ? rest : rt::item(call.lookup("DEFAULT_VERSION_MAP"_n), provider);
    return rt::call_keywords<"provider", "name", "version">(cls, provider, name, version);
}

[[noreturn]] void raise_no_match(py::handle model_str, py::handle provider, py::handle values) {
    rt::raise(PyExc_ValueError,
              rt::concat({"Could not match model name \""_n, rt::format(model_str), "\" for provider \""_n,
                          rt::format(provider), "\". Valid models are: "_n, join(", "_n, values)}));
}

// The cloud parse when `sorted` and `len` are the builtins and the enumeration
// and its members are standard, with str values: sorting by length, longest
// first, is stable, so the first value in that order that starts `model_str`
// is the longest such value, the earliest one among equal lengths. Nothing
// could call the key function then, so none is made. Empty when this does not
// apply; nothing has happened then.
py::object parse_cloud_direct(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str,
                              py::handle enumeration, py::handle sorted) {
    if (!PyUnicode_CheckExact(model_str.ptr()) || !rt::is_builtin<"sorted">(sorted)) return {};
    PyObject* len = call.find("len"_n);
    if (len == nullptr || !rt::is_builtin<"len">(len)) return {};
    py::object values = rt::enum_values(enumeration, true);
    if (!values) return {};
    PyObject* best = nullptr;
    Py_ssize_t best_length = -1;
    const Py_ssize_t text_length = PyUnicode_GET_LENGTH(model_str.ptr());
    const Py_UCS4 first = text_length ? PyUnicode_READ_CHAR(model_str.ptr(), 0) : 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.ptr()); ++i) {
        PyObject* value = PyList_GET_ITEM(values.ptr(), i);
        if (!PyUnicode_CheckExact(value)) return {};
        const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
        if (length > best_length && length <= text_length &&
            (length == 0 || PyUnicode_READ_CHAR(value, 0) == first) && starts_with(model_str, value)) {
            best = value;
            best_length = length;
        }
    }
    if (best == nullptr) raise_no_match(model_str, provider, values);
    py::object name = rt::borrow(best);
    return make_cloud(call, cls, provider, model_str, name, rt::steal(PyLong_FromSsize_t(best_length)));
}

// Cloud providers: the longest model value that starts `model_str`, then the version.
py::object parse_cloud(const rt::Call& call, py::handle cls, py::handle provider, py::handle model_str) {
    py::object enumeration = rt::item(call.lookup("MODEL_MAP"_n), provider);
    py::object sorted = call.lookup("sorted"_n);
    if (py::object parsed = parse_cloud_direct(call, cls, provider, model_str, enumeration, sorted)) return parsed;
    py::object key = rt::make_nested(call, 0, kSortKey);
    py::object ordered = rt::vectorcall(sorted, {enumeration.ptr(), key.ptr(), Py_True}, 1, rt::keywords<"key", "reverse">());
    py::object iterator = rt::steal(PyObject_GetIter(ordered.ptr()));
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object member = py::reinterpret_steal<py::object>(next);
        py::object name = rt::attr(member, "value"_n);
        if (!starts_with(model_str, name)) continue;
        return make_cloud(call, cls, provider, model_str, name, rt::call(call.lookup("len"_n), name));
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    raise_no_match(model_str, provider, rt::member_values(enumeration));
}

py::object from_string(const rt::Call& call) {
    py::handle cls = call[0];
    py::handle text = call[1];
    py::object provider_str, model_str;
    try {
        std::tie(provider_str, model_str) = split_once(text, "/"_n);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        rt::raise_from(PyExc_ValueError, "Invalid format. Expected 'provider/model-name[-version]'"_n, e);
    }
    py::object providers = call.lookup("Provider"_n);
    py::object provider = rt::enum_lookup(providers, provider_str);
    if (!provider) {
        try {
            provider = rt::call(providers, provider_str);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            rt::raise_from(PyExc_ValueError, rt::concat({"Invalid provider '"_n, rt::format(provider_str), "'"_n}), e);
        }
    }
    switch (family_of(call.globals(), provider)) {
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
    py::object provider = rt::attr(self, "provider"_n);
    const Family family = family_of(call.globals(), provider);
    if (family == Family::url) return encode_base64_text(call, rt::attr(self, "name"_n));
    if (family == Family::vllm) {
        py::object url = rt::attr(self, "url"_n);
        if (!rt::truth(url)) rt::raise(PyExc_ValueError, "URL is required for VLLM models"_n);
        py::object name = rt::attr(self, "name"_n);
        return rt::concat({rt::format(name), "@"_n, encode_base64_text(call, str_of(call, url))});
    }
    py::object name = rt::attr(self, "name"_n);
    py::object version = rt::attr(self, "version"_n);
    if (rt::truth(version)) return rt::concat({rt::format(name), "-"_n, rt::format(version)});
    return name;
}

// The string forms of one ModelName instance as its plain reads give them,
// each field read once: the plain forms of get_full_name, to_string and
// __str__ share it, so a chain of them reads the instance once. Each form is
// empty when it cannot be had without running Python code (the VLLM form
// reads str() of its url), and nothing has happened then.
class PlainModelName {
public:
    explicit PlainModelName(py::handle self) : self_(self), reads_(self) {}

    // The cloud and URL forms of plain fields.
    py::object full_name(PyObject* globals) {
        const std::optional<Family> family = family_in(globals);
        if (family == Family::url) return url_full_name(globals);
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

    py::object to_string(PyObject* globals) {
        if (!printable_in(globals)) return {};
        PyObject* method = reads_.method("get_full_name"_n);
        const rt::Plain plain = method ? rt::plain_form(method) : rt::Plain{};
        if (!plain) return {};
        py::object text = plain.form == full_name_plain ? full_name(plain.globals) : plain(self_);
        if (!text || !PyUnicode_CheckExact(text.ptr())) return {};
        const py::object& provider = field(provider_, "provider"_n);
        py::object provider_value = provider ? rt::enum_value(provider) : py::object();
        if (!provider_value || !PyUnicode_CheckExact(provider_value.ptr())) return {};
        return rt::concat({provider_value, "/"_n, text});
    }

    py::object dunder_str(PyObject* globals) {
        if (!printable_in(globals)) return {};
        PyObject* method = reads_.method("to_string"_n);
        const rt::Plain plain = method ? rt::plain_form(method) : rt::Plain{};
        if (!plain) return {};
        return plain.form == to_string_plain ? to_string(plain.globals) : plain(self_);
    }

    static py::object full_name_plain(PyObject* globals, PyObject* const* args, std::size_t) {
        return PlainModelName(args[0]).full_name(globals);
    }
    static py::object to_string_plain(PyObject* globals, PyObject* const* args, std::size_t) {
        return PlainModelName(args[0]).to_string(globals);
    }
    static py::object dunder_str_plain(PyObject* globals, PyObject* const* args, std::size_t) {
        return PlainModelName(args[0]).dunder_str(globals);
    }

private:
    const py::object& field(std::optional<py::object>& slot, py::handle name) {
        if (!slot) slot = reads_.attr(name);
        return *slot;
    }

    // The family of the provider as code running with `globals` tells it,
    // when that is plain.
    std::optional<Family> family_in(PyObject* globals) {
        if (family_globals_ != globals) {
            const py::object& provider = field(provider_, "provider"_n);
            family_ = provider ? plain_family(globals, provider.ptr()) : std::nullopt;
            family_globals_ = globals;
        }
        return family_;
    }

    // A quick refusal of the VLLM form (its str() of the url runs Python
    // code), before any other reads: telling the family with the globals of
    // the method answered gives what get_full_name finds with its own, which
    // are the same module's unless the methods were replaced, and refusing is
    // always sound.
    bool printable_in(PyObject* globals) {
        const std::optional<Family> family = family_in(globals);
        return family && *family != Family::vllm;
    }

    // `base64.b64encode(self.name.encode()).decode()`.
    py::object url_full_name(PyObject* globals) {
        PyObject* base64 = rt::plain_global(globals, "base64"_n);
        py::object name = reads_.attr("name"_n);
        if (base64 == nullptr || !name || !PyUnicode_CheckExact(name.ptr())) return {};
        PyObject* data = PyUnicode_AsUTF8String(name.ptr());
        if (data == nullptr) {
            PyErr_Clear();  // the written call raises the encoding error, from its own frames
            return {};
        }
        py::object encoded = rt::b64encode(base64, rt::steal(data));
        return encoded ? decode(encoded) : py::object();
    }

    py::handle self_;
    rt::PlainObject reads_;
    std::optional<py::object> provider_;  // read once, empty when not plain
    PyObject* family_globals_ = nullptr;  // the globals family_ was told with
    std::optional<Family> family_;
};

py::object to_string(const rt::Call& call) {
    py::handle self = call[0];
    py::object provider_value = rt::member_value(rt::attr(self, "provider"_n));
    py::object full_name = rt::Method(self, "get_full_name"_n)();
    return rt::concat({rt::format(provider_value), "/"_n, rt::format(full_name)});
}

py::object dunder_str(const rt::Call& call) { return rt::Method(call[0], "to_string"_n)(); }

// ---------------------------------------------------------------------------
// The module body's statements

void make_enumerations(const rt::Scope& m) {
    for (const Enumeration& e : kEnumerations) {
        py::tuple bases = py::make_tuple(m.lookup("StrEnum"_n));
        m.bind(e.name, rt::make_enum(m, rt::ClassDef{e.name, nullptr, e.doc}, bases, e.members));
    }
}

py::object provider_member(const rt::Scope& m, const char* name) { return m.lookup("Provider"_n).attr(name); }

py::dict provider_table(const rt::Scope& m, std::span<const Entry> entries, bool values_are_names) {
    py::dict table;
    for (const Entry& entry : entries) {
        py::object key = provider_member(m, entry.provider);
        py::object value = entry.value == nullptr ? py::none()
                           : values_are_names     ? m.lookup(py::str(entry.value))
                                                  : py::str(entry.value);
        rt::check(PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()));
    }
    return table;
}

void make_tables(const rt::Scope& m) {
    m.bind("MODEL_MAP"_n, provider_table(m, kModelMap, true));
    m.bind("MODEL_KEY_MAP"_n, provider_table(m, kModelKeyMap, false));
    m.bind("DEFAULT_VERSION_MAP"_n, provider_table(m, kDefaultVersionMap, false));

    py::object providers = rt::steal(PySet_New(nullptr));
    for (const char* name : kUnimodalProviders) rt::check(PySet_Add(providers.ptr(), provider_member(m, name).ptr()));
    m.bind("UNIMODAL_PROVIDERS"_n, providers);

    py::object models = rt::steal(PySet_New(nullptr));
    for (const MemberRef& ref : kUnimodalModels)
        rt::check(PySet_Add(models.ptr(), m.lookup(py::str(ref.enumeration)).attr(ref.member).ptr()));
    m.bind("UNIMODAL_MODELS"_n, models);
}

// `name: annotation` in a class body.
void annotate(const rt::Scope& body, py::handle name, py::handle annotation) {
    rt::check(PyObject_SetItem(body.lookup("__annotations__"_n).ptr(), name.ptr(), annotation.ptr()));
}

// Annotated[type, BeforeValidator(<lambda v, info>)]
py::object validated(const rt::Scope& body, py::handle type, PyMethodDef* validator) {
    py::object annotated = body.lookup("Annotated"_n);
    py::object before = body.lookup("BeforeValidator"_n);
    py::object fn = body.function({
        .name = "<lambda>",
        .qualname = "ModelName.<lambda>",
        .params = {{"v"}, {"info"}},
        .body = validator,
    });
    return rt::item(annotated, py::make_tuple(type, rt::call(before, fn)));
}

void model_name_body(const rt::Scope& body) {
    body.bind("__annotations__"_n, py::dict());
    body.bind("model_config"_n, rt::call_keywords<"frozen">(body.lookup("ConfigDict"_n), py::handle(Py_True)));

    annotate(body, "provider"_n, body.lookup("Provider"_n));
    annotate(body, "name"_n, validated(body, body.lookup("str"_n), rt::native<name_validator>()));
    py::object optional_str = rt::steal(PyNumber_Or(body.lookup("str"_n).ptr(), Py_None));
    annotate(body, "version"_n, validated(body, optional_str, rt::native<version_validator>()));
    body.bind("version"_n, py::none());
    annotate(body, "url"_n, rt::steal(PyNumber_Or(body.lookup("HttpUrl"_n).ptr(), Py_None)));
    body.bind("url"_n, py::none());

    py::object classmethod = body.lookup("classmethod"_n);
    py::object parse = body.function({
        .name = "from_string",
        .qualname = "ModelName.from_string",
        .params = {{"cls"}, {"provider_model_string", body.lookup("str"_n)}},
        .returns = py::str("ModelName"),
        .doc = kFromStringDoc,
        .body = rt::native<from_string>(),
        .nested = {&kSortKey},
    });
    body.bind("from_string"_n, rt::call(classmethod, parse));
    body.bind("__str__"_n, body.function({
                               .name = "__str__",
                               .qualname = "ModelName.__str__",
                               .params = {{"self"}},
                               .returns = body.lookup("str"_n),
                               .doc = kStrDoc,
                               .body = rt::native<dunder_str>(),
                           }));
    body.bind("to_string"_n, body.function({
                                 .name = "to_string",
                                 .qualname = "ModelName.to_string",
                                 .params = {{"self"}},
                                 .returns = body.lookup("str"_n),
                                 .doc = kToStringDoc,
                                 .body = rt::native<to_string>(),
                             }));
    body.bind("get_full_name"_n, body.function({
                                     .name = "get_full_name",
                                     .qualname = "ModelName.get_full_name",
                                     .params = {{"self"}},
                                     .returns = body.lookup("str"_n),
                                     .doc = kGetFullNameDoc,
                                     .body = rt::native<get_full_name>(),
                                 }));
}

}  // namespace

void supported_models(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import("base64");
    m.import_from("enum", {"StrEnum"});
    m.import_from("typing", {"Annotated"});
    m.import_from("pydantic", {"BaseModel", "BeforeValidator", "ConfigDict", "HttpUrl", "ValidationError"});

    make_enumerations(m);
    make_tables(m);

    m.bind("validate_model_name"_n, m.function({
                                        .name = "validate_model_name",
                                        .qualname = nullptr,
                                        .params = {{"model_name", m.lookup("str"_n)},
                                                   {"provider", m.lookup("Provider"_n)}},
                                        .returns = m.lookup("str"_n),
                                        .doc = kValidateModelNameDoc,
                                        .body = rt::native<validate_model_name>(),
                                    }));

    rt::set_plain_form(rt::native<validate_model_name>(), validate_model_name_plain);
    rt::set_plain_form(rt::native<get_full_name>(), PlainModelName::full_name_plain);
    rt::set_plain_form(rt::native<to_string>(), PlainModelName::to_string_plain);
    rt::set_plain_form(rt::native<dunder_str>(), PlainModelName::dunder_str_plain);

    py::tuple bases = py::make_tuple(m.lookup("BaseModel"_n));
    py::object model_name = rt::make_class(m, rt::ClassDef{"ModelName", nullptr, kModelNameDoc}, bases, model_name_body);
    rt::use_plain_str(model_name);
    m.bind("ModelName"_n, model_name);
}

}  // namespace vorn::bodies
