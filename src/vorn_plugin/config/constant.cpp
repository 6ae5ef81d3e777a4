// vorn_plugin.config.constant: the kinds of search a pipeline offers.
#include "loader/module.hpp"
#include "runtime/classes.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kModuleDoc = "Constants for the API.";

constexpr const char* kSearchTypeDoc = R"(The type of search to perform.

Attributes:
    NORMAL (str): The answer comes from the chatbot's own knowledge.
    SMART (str): Knowledge search: more relevant information is drawn from the
        user's stored documents and knowledge base by an AI with specialised
        knowledge. No agents are available in this mode.
    WEB (str): Web search: more relevant information is drawn from the web,
        with real-time data. Agents cannot be selected in this mode.
)";

// Pairs a member's name with its value. As StrEnum members are strings, SearchType.SMART ==
// "smart" holds, so changing a value changes what callers compare against.
constexpr rt::Member kSearchTypes[] = {
    {"NORMAL", "normal"},
    {"SMART", "smart"},
    {"WEB", "web"},
};

}  // namespace

void config_constant(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("enum", {"StrEnum"});
    m.bind("SearchType"_n, rt::make_enum(m, {"SearchType", nullptr, kSearchTypeDoc},
                                         rt::tuple_of({m.lookup("StrEnum"_n)}), kSearchTypes));
}

}  // namespace vorn::bodies
