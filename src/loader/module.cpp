/*
 * Runs a table entry's native body as if it were a module's Python code. The entry's address
 * travels in a capsule bound to a C callable; a code object made around that callable is evaluated
 * in the module's namespace and calls back into execute_body. That builds the Module the body
 * receives, and the body starts with its prologue. Entries are held by raw pointer throughout, so
 * they must outlive the modules.
 */
#include "loader/module.hpp"

#include "loader/package_loader.hpp"
#include "runtime/code.hpp"
#include "runtime/errors.hpp"
#include "runtime/names.hpp"

namespace vorn::loader {

using namespace rt::literals;

namespace {

py::dict namespace_of(py::handle module) {
    return py::reinterpret_borrow<py::dict>(rt::check(PyModule_GetDict(module.ptr())));
}

// Checked by PyCapsule_GetPointer, so creation and reading must use the same name.
constexpr const char* kEntryCapsule = "vorn_plugin.module_entry";

// The native callable of a <module> frame: runs the entry's body.
PyObject* execute_body(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs) noexcept {
    // The function is noexcept: guarded turns a C++ exception into a null result with the Python
    // error set.
    return rt::guarded([&]() -> py::object {
        auto* entry = static_cast<ModuleEntry*>(PyCapsule_GetPointer(capsule, kEntryCapsule));
        if (entry == nullptr) throw py::error_already_set();
        if (nargs != 1 || !PyModule_Check(args[0])) rt::raise(PyExc_TypeError, "a module body takes one module");
        Module module(*entry, args[0]);
        entry->body(module);
        return py::none();
    });
}

PyMethodDef execute_body_def{"<module body>", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&execute_body)),
                             METH_FASTCALL, nullptr};

}  // namespace

// The module is held as a borrowed handle, so the caller keeps it alive.
Module::Module(ModuleEntry& entry, py::handle module)
    : entry_(entry), module_(module), scope_(namespace_of(module)) {}

const rt::Scope& Module::prologue(const char* doc) {
    const py::dict& ns = scope_.globals();
    py::object name = scope_.lookup("__name__"_n);

    // 1. __package__
    if (entry_.is_package) {
        ns["__package__"_n] = name;
    } else {
        // "vorn_plugin.config.constant" splits into "vorn_plugin.config", "." and "constant",
        // giving the first part; a name without a dot leaves __package__ unset.
        py::tuple parts = name.attr("rpartition")("."_n);
        if (!py::str(parts[1]).equal(py::str(""))) ns["__package__"_n] = parts[0];
    }
    // 2. __builtins__
    if (!ns.contains("__builtins__"_n)) ns["__builtins__"_n] = py::reinterpret_borrow<py::object>(PyEval_GetBuiltins());
    // 3. __loader__
    py::object loader = new_package_loader(&entry_);
    // Must precede the spec: _spec_from_module reads __loader__ when the module has no spec yet,
    // and returns an existing spec unchanged.
    ns["__loader__"_n] = loader;
    // 4. __spec__
    py::object bootstrap = rt::steal(PyImport_ImportModule("importlib._bootstrap"));
    py::object spec = bootstrap.attr("_spec_from_module")(module_);
    spec.attr("_initializing") = py::bool_(true);
    // The root arrives with the extension's spec, whose loader is not this one.
    if (entry_.is_root()) spec.attr("loader") = loader;
    ns["__spec__"_n] = spec;
    // 5. - 7. __doc__, __file__, __path__
    ns["__doc__"_n] = py::str(doc);
    const std::string& file = entry_.file_path();
    py::str file_str(file);
    ns["__file__"_n] = file_str;
    if (entry_.is_package) {
        py::list path;
        path.append(py::str(file.substr(0, file.rfind('/'))));
        ns["__path__"_n] = path;
    }
    // 8. the spec as the module now holds it
    py::object held_spec = scope_.lookup("__spec__"_n);
    held_spec.attr("origin") = file_str;
    held_spec.attr("has_location") = py::bool_(true);
    if (entry_.is_package) held_spec.attr("submodule_search_locations") = scope_.lookup("__path__"_n);
    // 9. __cached__
    ns["__cached__"_n] = py::none();
    // The scope belongs to this Module and dies with it when execute_body returns.
    return scope_;
}

void run_module(ModuleEntry& entry, py::handle module) {
    py::object capsule = rt::steal(PyCapsule_New(&entry, kEntryCapsule, nullptr));
    py::object native = rt::steal(PyCFunction_NewEx(&execute_body_def, capsule.ptr(), nullptr));
    py::object code = rt::module_code(native, module, py::str(entry.file_path()));
    py::dict globals = namespace_of(module);
    rt::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
}

}  // namespace vorn::loader
