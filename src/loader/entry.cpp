// PyInit_vorn_plugin, the one exported symbol: the package module's
// definition for multi-phase initialisation, whose execution slot runs the
// package root's body.
#include <string>

#include "loader/module.hpp"
#include "loader/package_loader.hpp"
#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"

namespace vorn::loader {

namespace {

std::string& definition_name() {
    static std::string name = "vorn_plugin";
    return name;
}

// Once per process: register the package loader and, under a parent
// package, prefix the module table.
void first_run() {
    static bool done = false;
    if (done) return;
    register_package_loader();
    if (definition_name().find('.') != std::string::npos) prefix_table(definition_name());
    root_entry().file_path();
    done = true;
}

// The interpreter registers the module in sys.modules before this slot runs,
// with the extension's spec, which names no package. As the import system
// does for any package before running its body, give it a __path__ now, so
// that another thread importing a submodule meanwhile finds a package; the
// prologue replaces it.
void mark_as_package(PyObject* module) {
    PyObject* ns = PyModule_GetDict(module);
    rt::check(ns);
    if (PyDict_GetItemWithError(ns, rt::interned<"__path__">()) != nullptr) return;
    if (PyErr_Occurred()) rt::throw_error();
    rt::check(PyDict_SetItem(ns, rt::interned<"__path__">(), rt::new_list().ptr()));
}

// Runs the root's body; on failure the module leaves sys.modules.
int exec_root(PyObject* module) noexcept {
    PyObject* result = rt::guarded([&] {
        first_run();
        mark_as_package(module);
        run_module(root_entry(), module);
        return py::none();
    });
    if (result != nullptr) {
        Py_DECREF(result);
        return 0;
    }
    // The interpreter's modules dict (sys.modules), reached without an
    // allocation that could fail here too.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* modules = PyImport_GetModuleDict();
    if (PyObject* name = PyModule_GetNameObject(module)) {
        PyObject* held = PyDict_Check(modules) ? PyDict_GetItemWithError(modules, name) : nullptr;
        if (held == module && PyDict_DelItem(modules, name) < 0) PyErr_Clear();
        Py_DECREF(name);
    }
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return -1;
}

PyModuleDef_Slot root_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_root)},
    {0, nullptr},
};

PyModuleDef root_definition = {
    PyModuleDef_HEAD_INIT,
    "vorn_plugin",  // m_name, replaced by the stored name
    nullptr,        // m_doc: the body sets __doc__
    0,              // m_size
    nullptr,        // m_methods
    root_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vorn::loader

PyMODINIT_FUNC PyInit_vorn_plugin() noexcept {
    using namespace vorn::loader;
    try {
        std::string& stored = definition_name();
        if (_Py_PackageContext != nullptr && stored != _Py_PackageContext) stored = _Py_PackageContext;
        root_definition.m_name = stored.c_str();
    } catch (...) {
        PyErr_NoMemory();  // copying the name is the only step that can fail
        return nullptr;
    }
    root_definition.m_slots = root_slots;
    return PyModuleDef_Init(&root_definition);
}
