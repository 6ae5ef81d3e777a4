// vorn_plugin.config.app_config: the schema of the application configuration.
#include "loader/module.hpp"
#include "runtime/declarations.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

using namespace rt::literals;

namespace {

constexpr const char* kModuleDoc = "Configuration schema for the VORN backend.";

constexpr const char* kAppConfigDoc = "Application configuration model.";

}  // namespace

void config_app_config(Module& module) {
    const rt::Scope& m = module.prologue(kModuleDoc);
    m.import_from("typing", {"TypeVar"});
    m.import_from("pydantic", {"BaseModel"});
    m.bind("Chatbot"_n, rt::call(m.lookup("TypeVar"_n), "Chatbot"_n));
    m.bind("AppConfig"_n,
           rt::make_annotated_class(m, {"AppConfig", nullptr, kAppConfigDoc}, rt::tuple_of({m.lookup("BaseModel"_n)}),
                                    [](const rt::Scope& c) {
                                        py::object str = c.lookup("str"_n);
                                        py::object dict = c.lookup("dict"_n);
                                        return std::vector<rt::Field>{
                                            {"chatbots", rt::subscript(dict, {str, c.lookup("Chatbot"_n)})},
                                            {"user_chatbots",
                                             rt::subscript(dict, {str, rt::item(c.lookup("list"_n), str)})},
                                        };
                                    }));
}

}  // namespace vorn::bodies
