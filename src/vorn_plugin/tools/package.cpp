// vorn_plugin.tools: the package re-exports the three decorator functions.
#include "loader/module.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kPackageDoc = R"(Tool plugin system for VORN Agents.

This package provides a plugin system for tools that allows tools to be marked
and prepared dynamically. Tools can be decorated with metadata while staying
independent of the core registration mechanism.
)";

}  // namespace

void tools(Module& module) {
    const rt::Scope& m = module.prologue(kPackageDoc);
    // Importing the package therefore also loads the decorators module, along with the imports in
    // its body.
    m.import_from("vorn_plugin.tools.decorators", {"get_plugin_metadata", "is_tool_plugin", "tool_plugin"});
    // Keep these names in step with the import above: a star import raises AttributeError for a
    // listed name that the package does not have.
    m.bind("__all__"_n, rt::list_of({"tool_plugin"_n, "is_tool_plugin"_n, "get_plugin_metadata"_n}));
}

}  // namespace vorn::bodies
