// vorn_plugin.supported_models: the catalogue of providers and models, and the
// model name strings parsed into and printed from ModelName. The module's
// statements; its operations are in model_names.cpp.
#include <span>

#include "loader/module.hpp"
#include "runtime/classes.hpp"
#include "runtime/errors.hpp"
#include "runtime/fast/dispatch.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"
#include "vorn_plugin/supported_models/model_names.hpp"

namespace vorn::bodies {

using namespace rt::literals;
using namespace model_names;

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

// For TGI and TEI the call to HttpUrl only checks the text and its result is dropped, so the
// caller gets back the string it passed in and not a normalized URL.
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

// Worked through: "anthropic/claude-3-opus-latest" splits at the first "/", "claude-3-opus" is the
// longest value that starts the rest, and "-latest" loses its hyphen to give version "latest".
// Without that ending the version comes from DEFAULT_VERSION_MAP, which for Anthropic is "latest"
// as well.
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

// The encoded text comes from different fields: TGI and TEI encode name, which stays as given,
// while VLLM encodes str(url), the form pydantic normalized. A VLLM URL with only a host gains a
// trailing slash there, so its printed base64 can differ from the parsed one.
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

// Some values start others, as "gpt-4o" starts "gpt-4o-mini" and "o1" starts "o1-mini". The
// longest match decides, so "openai/gpt-4o-mini-2024" gives "gpt-4o-mini" with version "2024".
// Removing "o1-mini" would not make "openai/o1-mini" fail: it would parse as "o1" with version
// "mini".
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

// These values also occur in OpenAIModel, but a name is checked against its own provider's list
// alone: "gpt-4.1" passes for OPENAI and raises ValueError for AZURE_OPENAI.
constexpr rt::Member kAzureOpenAIModel[] = {
    {"GPT_4O", "gpt-4o"},
    {"GPT_4O_MINI", "gpt-4o-mini"},
    {"TEXT_EMBEDDING_3_SMALL", "text-embedding-3-small"},
};

// The values stop before any release suffix, because what follows the match becomes the version:
// "claude-3-opus-20240229" splits into "claude-3-opus" and "20240229".
constexpr rt::Member kAnthropicModel[] = {
    {"CLAUDE_3_7_SONNET", "claude-3-7-sonnet"},
    {"CLAUDE_3_5_SONNET", "claude-3-5-sonnet"},
    {"CLAUDE_3_5_HAIKU", "claude-3-5-haiku"},
    {"CLAUDE_3_OPUS", "claude-3-opus"},
};

// "gemini-1.5-flash-8b" needs its own member, since "gemini-1.5-flash" alone would match and leave
// "8b" as the version. The "@" in the gecko values has no special meaning here, as only the VLLM
// parse splits on it.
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

// Matching is by str.startswith and therefore case-sensitive. These lower-case values are also
// unequal to the mixed-case DeepInfra ones, so both spellings can sit in UNIMODAL_MODELS.
constexpr rt::Member kGroqModel[] = {
    {"DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-r1-distill-qwen-32b"},
    {"DEEPSEEK_R1_DISTILL_LLAMA_70B", "deepseek-r1-distill-llama-70b"},
    {"LLAMA_3_2_1B_PREVIEW", "llama-3.2-1b-preview"},
};

// The value holds a "/" itself. That works because from_string splits once only:
// "together-ai/deepseek-ai/DeepSeek-V3" gives "together-ai" and "deepseek-ai/DeepSeek-V3".
constexpr rt::Member kTogetherAIModel[] = {
    {"DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"},
};

constexpr rt::Member kDeepInfraModel[] = {
    {"QWEN_2_5_72B_INSTRUCT", "Qwen/Qwen2.5-72B-Instruct"},
    {"DEEPSEEK_R1_DISTILL_QWEN_32B", "deepseek-ai/DeepSeek-R1-Distill-Qwen-32B"},
    {"DEEPSEEK_R1", "deepseek-ai/DeepSeek-R1"},
    {"DEEPSEEK_V3", "deepseek-ai/DeepSeek-V3"},
};

// "voyage-3" starts both "voyage-3-large" and "voyage-3-lite". Its place between them does not
// matter, because parsing prefers length and uses member order only between values of equal
// length.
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
    // A view of one of the static arrays above, not a copy, so the array has to outlive the entry.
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
    // The member's Python name, such as "TOGETHER_AI", and not its value "together-ai": it is read
    // as an attribute of Provider.
    const char* provider;
    // Either the name of an enumeration to look up or literal text. The entry does not say which;
    // the flag passed to provider_table does.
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

// The values are names kept as plain text; building the table reads no setting or credential. It
// has an entry for each Provider member, so a new provider needs one here too.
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

// from_string and the version validator subscript this table directly, so a provider left out
// would raise KeyError instead of getting None. TGI, TEI and VLLM are listed because a version
// passed explicitly as None reaches the validator for them too.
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

// Holds names and not objects, because the enumerations exist only once the module body has
// created them; member() resolves the pair then.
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
// The module body's statements

void make_enumerations(const rt::Scope& m) {
    // The classes are bound under the names that the tables below use to find them, so this has to
    // run before make_tables.
    for (const Enumeration& e : kEnumerations) {
        // With StrEnum as the base, members hash and compare as their str values. Hence a table
        // keyed by Provider.OPENAI also answers to "openai", and equal values from two
        // enumerations count as one set element.
        py::object bases = rt::tuple_of({m.lookup("StrEnum"_n)});
        m.bind(e.name, rt::make_enum(m, rt::ClassDef{e.name, nullptr, e.doc}, bases, e.members));
    }
}

// `Enumeration.NAME`
py::object member(const rt::Scope& m, const char* enumeration, const char* name) {
    // Both names are resolved at run time, so a misspelt table entry compiles and shows up only
    // when the module body runs.
    return rt::attr(m.lookup(rt::text(enumeration)), rt::text(name));
}

// With values_are_names set, {"OPENAI", "OpenAIModel"} maps Provider.OPENAI to the class
// OpenAIModel; without it, the same entry would map to the text "OpenAIModel".
py::object provider_table(const rt::Scope& m, std::span<const Entry> entries, bool values_are_names) {
    py::object table = rt::new_dict();
    for (const Entry& entry : entries) {
        py::object key = member(m, "Provider", entry.provider);
        // The null test comes first because both other branches read the pointer as a C string.
        py::object value = entry.value == nullptr ? py::none()
                           : values_are_names     ? m.lookup(rt::text(entry.value))
                                                  : rt::text(entry.value);
        rt::set_item(table, key, value);
    }
    return table;
}

void make_tables(const rt::Scope& m) {
    // TGI, TEI and VLLM have no entry: validation and parsing branch off for those families before
    // they subscript MODEL_MAP. A new cloud provider without an entry would fail at that
    // subscript.
    m.bind("MODEL_MAP"_n, provider_table(m, kModelMap, true));
    m.bind("MODEL_KEY_MAP"_n, provider_table(m, kModelKeyMap, false));
    m.bind("DEFAULT_VERSION_MAP"_n, provider_table(m, kDefaultVersionMap, false));

    py::object providers = rt::steal(PySet_New(nullptr));
    // PySet_Add takes its own reference, so the temporary from member() may be released at the end
    // of the statement.
    for (const char* name : kUnimodalProviders) rt::check(PySet_Add(providers.ptr(), member(m, "Provider", name).ptr()));
    m.bind("UNIMODAL_PROVIDERS"_n, providers);

    py::object models = rt::steal(PySet_New(nullptr));
    // Adding an element equal to one already held succeeds and changes nothing, so the eleven
    // references leave ten elements.
    for (const MemberRef& ref : kUnimodalModels)
        rt::check(PySet_Add(models.ptr(), member(m, ref.enumeration, ref.member).ptr()));
    m.bind("UNIMODAL_MODELS"_n, models);
}

// `name: annotation` in a class body.
void annotate(const rt::Scope& body, py::handle name, py::handle annotation) {
    rt::set_item(body.lookup("__annotations__"_n), name, annotation);
}

// Annotated[type, BeforeValidator(<lambda v, info>)]
py::object validated(const rt::Scope& body, py::handle type, PyMethodDef* validator) {
    // Names are looked up in the order Python would evaluate the expression: Annotated,
    // BeforeValidator, then the lambda.
    py::object annotated = body.lookup("Annotated"_n);
    py::object before = body.lookup("BeforeValidator"_n);
    // The second parameter matters: pydantic passes the validation info to a validator that takes
    // two arguments, and validated_provider reads the provider from it.
    py::object fn = body.function({
        .name = "<lambda>",
        .params = {{"v"}, {"info"}},
        .body = validator,
    });
    // A before validator sees the raw input, and what it returns still goes through the check of
    // `type`. A default version put in for None is therefore validated as `str | None`.
    return rt::subscript(annotated, {type, rt::call(before, fn)});
}

void model_name_body(const rt::Scope& body) {
    // This has to come first, because annotate() looks the dict up and writes into it.
    body.bind("__annotations__"_n, rt::new_dict());
    // Frozen instances refuse assignment, so a name checked against its provider cannot later be
    // paired with another one by setting a field.
    body.bind("model_config"_n, rt::call_keywords<"frozen">(body.lookup("ConfigDict"_n), py::handle(Py_True)));

    // provider has to stay the first field. Pydantic validates in annotation order and info.data
    // holds only the fields already done; with name ahead of it, the name validator would find no
    // provider and let any name pass.
    annotate(body, "provider"_n, body.lookup("Provider"_n));
    annotate(body, "name"_n, validated(body, body.lookup("str"_n), rt::native<name_validator>()));
    py::object optional_str = rt::steal(PyNumber_Or(body.lookup("str"_n).ptr(), Py_None));
    annotate(body, "version"_n, validated(body, optional_str, rt::native<version_validator>()));
    // Pydantic does not validate defaults unless told to, so an omitted version stays None while
    // an explicit None is replaced. For ANTHROPIC and "claude-3-opus", omitting it prints
    // "anthropic/claude-3-opus"; passing None prints "anthropic/claude-3-opus-latest".
    body.bind("version"_n, py::none());
    annotate(body, "url"_n, rt::steal(PyNumber_Or(body.lookup("HttpUrl"_n).ptr(), Py_None)));
    body.bind("url"_n, py::none());

    py::object classmethod = body.lookup("classmethod"_n);
    // The return annotation is given as text because the class is not bound to its name until
    // after this body has run.
    py::object parse = body.function({
        .name = "from_string",
        .params = {{"cls"}, {"provider_model_string", body.lookup("str"_n)}},
        .returns = rt::text("ModelName"),
        .doc = kFromStringDoc,
        .body = rt::native<from_string>(),
        .nested = {&kSortKey},
    });
    // As a classmethod it receives the class it was called on as its first argument and builds the
    // instance from that, so a subclass parses into itself.
    body.bind("from_string"_n, rt::call(classmethod, parse));
    // The string forms, each `def name(self) -> str` in this order.
    const struct {
        const char* name;
        const char* doc;
        PyMethodDef* native;
    } string_forms[] = {
        {"__str__", kStrDoc, rt::native<dunder_str>()},
        {"to_string", kToStringDoc, rt::native<to_string>()},
        {"get_full_name", kGetFullNameDoc, rt::native<get_full_name>()},
    };
    // The three forms call one another by method name on the instance, __str__ to to_string to
    // get_full_name, so a subclass that overrides get_full_name changes str() as well.
    for (const auto& form : string_forms)
        body.bind(form.name, body.function({
                                 .name = form.name,
                                 .params = {{"self"}},
                                 .returns = body.lookup("str"_n),
                                 .doc = form.doc,
                                 .body = form.native,
                             }));
}

}  // namespace

// The statements build on one another: imports, enumerations, tables, then the function and the
// class whose annotations use them.
void supported_models(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    // The native bodies look up base64, HttpUrl and ValidationError by name when they run, so
    // these imports must stay even where no statement here uses them.
    m.import("base64");
    m.import_from("enum", {"StrEnum"});
    m.import_from("typing", {"Annotated"});
    m.import_from("pydantic", {"BaseModel", "BeforeValidator", "ConfigDict", "HttpUrl", "ValidationError"});

    make_enumerations(m);
    make_tables(m);

    // The Provider annotation is looked up right here, which needs the enumerations to exist. The
    // name validator, in contrast, looks up validate_model_name only when a ModelName is
    // validated.
    m.bind("validate_model_name"_n, m.function({
                                        .name = "validate_model_name",
                                        .params = {{"model_name", m.lookup("str"_n)},
                                                   {"provider", m.lookup("Provider"_n)}},
                                        .returns = m.lookup("str"_n),
                                        .doc = kValidateModelNameDoc,
                                        .body = rt::native<validate_model_name>(),
                                    }));

    register_plain_forms();

    py::object bases = rt::tuple_of({m.lookup("BaseModel"_n)});
    // Pydantic collects the fields while the class is being created, so the annotations and
    // defaults have to be complete when model_name_body returns.
    py::object model_name = rt::make_class(m, rt::ClassDef{"ModelName", nullptr, kModelNameDoc}, bases, model_name_body);
    fast::use_plain_str(model_name);
    m.bind("ModelName"_n, model_name);
}

}  // namespace vorn::bodies
