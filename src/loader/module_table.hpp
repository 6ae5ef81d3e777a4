// The fixed table of the package's modules, served from this shared object.
#pragma once

#include <span>
#include <string>

#include "runtime/python.hpp"

namespace vorn::loader {

class Module;
using ModuleBodyFn = void (*)(Module&);

struct ModuleEntry {
    const char* table_name;  // full dotted name as built in, before any prefix
    ModuleBodyFn body;
    bool is_package;
    std::string name;        // the name served: table_name, prefixed at most once
    std::string file = {};   // computed on the first run of the body

    bool is_root() const;
    // The shared object's directory, "/", and the relative path of an
    // ordinary package layout ("vorn_plugin/config/app_config.py").
    const std::string& file_path();
};

std::span<ModuleEntry> module_table();
ModuleEntry& root_entry();

// The entry served under `fullname` (exact match, table order), or nullptr;
// any object that is not such a str finds nothing.
ModuleEntry* find_entry(py::handle fullname);

// Gives every entry under the last component of `definition_name` the prefix
// up to and including its last "." (loading under a parent package).
void prefix_table(const std::string& definition_name);

// Directory part of the path the dynamic loader loaded this shared object from.
const std::string& shared_object_directory();

// "a.b.c" -> "a/b/c".
std::string dotted_to_path(const std::string& dotted);

}  // namespace vorn::loader
