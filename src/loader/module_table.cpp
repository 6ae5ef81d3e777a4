#include "loader/module_table.hpp"

#include <dlfcn.h>

#include <array>

#include "vorn_plugin/bodies.hpp"

extern "C" PyObject* PyInit_vorn_plugin() noexcept;

namespace vorn::loader {

namespace {

ModuleEntry entry(const char* name, ModuleBodyFn body, bool is_package) { return {name, body, is_package, name}; }

constexpr bool kPackage = true;
constexpr bool kModule = false;

// A function-local static is built on first use and never moves, so loaders and capsules can keep
// pointers to its entries.
std::array<ModuleEntry, 14>& table() {
    namespace b = vorn::bodies;
    // The root must stay first, since root_entry takes index 0. Fewer rows than the array size
    // would still compile and leave entries with a null body.
    static std::array<ModuleEntry, 14> entries{
        entry("vorn_plugin", b::vorn_plugin, kPackage),
        entry("vorn_plugin.config", b::config, kPackage),
        entry("vorn_plugin.config.app_config", b::config_app_config, kModule),
        entry("vorn_plugin.config.constant", b::config_constant, kModule),
        entry("vorn_plugin.pipeline", b::pipeline, kPackage),
        entry("vorn_plugin.pipeline.base_pipeline_preset_config", b::pipeline_base_pipeline_preset_config, kModule),
        entry("vorn_plugin.pipeline.pipeline_handler", b::pipeline_pipeline_handler, kModule),
        entry("vorn_plugin.pipeline.pipeline_plugin", b::pipeline_pipeline_plugin, kModule),
        entry("vorn_plugin.storage", b::storage, kPackage),
        entry("vorn_plugin.storage.base_anonymizer_storage", b::storage_base_anonymizer_storage, kModule),
        entry("vorn_plugin.storage.base_chat_history_storage", b::storage_base_chat_history_storage, kModule),
        entry("vorn_plugin.supported_models", b::supported_models, kModule),
        entry("vorn_plugin.tools", b::tools, kPackage),
        entry("vorn_plugin.tools.decorators", b::tools_decorators, kModule),
    };
    return entries;
}

}  // namespace

std::span<ModuleEntry> module_table() { return table(); }

ModuleEntry& root_entry() { return table()[0]; }

// Compares addresses, so prefixing the name changes nothing and a copied entry is not the root.
bool ModuleEntry::is_root() const { return this == &root_entry(); }

const std::string& ModuleEntry::file_path() {
    // With the shared object in "/opt/lib", "vorn_plugin.config" gives
    // "/opt/lib/vorn_plugin/config/__init__.py".
    if (file.empty())
        file = shared_object_directory() + "/" + dotted_to_path(table_name) + (is_package ? "/__init__.py" : ".py");
    return file;
}

ModuleEntry* find_entry(py::handle fullname) {
    if (!PyUnicode_Check(fullname.ptr())) return nullptr;
    for (ModuleEntry& e : table())
        if (PyUnicode_CompareWithASCIIString(fullname.ptr(), e.name.c_str()) == 0) return &e;
    return nullptr;
}

void prefix_table(const std::string& definition_name) {
    const auto dot = definition_name.rfind('.');
    if (dot == std::string::npos) return;
    const std::string prefix = definition_name.substr(0, dot + 1);
    const std::string own = definition_name.substr(dot + 1);
    for (ModuleEntry& e : table()) {
        // For "parent.vorn_plugin", "vorn_plugin.tools" becomes "parent.vorn_plugin.tools". The
        // added dot keeps a name such as "vorn_plugin_x" from matching.
        if (e.name == own || e.name.starts_with(own + ".")) e.name = prefix + e.name;
    }
}

const std::string& shared_object_directory() {
    static const std::string directory = [] {
        Dl_info info{};
        std::string path;
        // dladdr returns zero on failure, which leaves the path and so the directory empty.
        if (dladdr(reinterpret_cast<void*>(&PyInit_vorn_plugin), &info) && info.dli_fname) path = info.dli_fname;
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }();
    return directory;
}

std::string dotted_to_path(const std::string& dotted) {
    std::string path = dotted;
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

}  // namespace vorn::loader
