#include "loader/module.hpp"

#include <string>
#include <string_view>

#include "loader/package_loader.hpp"
#include "runtime/code.hpp"
#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"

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
    return rt::guarded([&]() -> py::object {
        auto* entry = static_cast<ModuleEntry*>(PyCapsule_GetPointer(capsule, kEntryCapsule));
        if (entry == nullptr) rt::throw_error();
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
        rt::set_item(ns, "__package__"_n, name);
    } else {
        py::object parts = rt::call_method(name, "rpartition"_n, "."_n);
        if (rt::truth(rt::steal(PySequence_GetItem(parts.ptr(), 1))))
            rt::set_item(ns, "__package__"_n, rt::steal(PySequence_GetItem(parts.ptr(), 0)));
    }
    // 2. __builtins__
    const int has_builtins = PyDict_Contains(ns.ptr(), "__builtins__"_n.ptr());
    rt::check(has_builtins);
    if (!has_builtins) rt::set_item(ns, "__builtins__"_n, PyEval_GetBuiltins());
    // 3. __loader__
    py::object loader = new_package_loader(&entry_);
    rt::set_item(ns, "__loader__"_n, loader);
    // 4. __spec__
    py::object bootstrap = rt::steal(PyImport_Import(rt::interned<"importlib._bootstrap">()));
    py::object spec = rt::call_method(bootstrap, "_spec_from_module"_n, module_);
    rt::set_attr(spec, "_initializing"_n, Py_True);
    if (entry_.is_root()) rt::set_attr(spec, "loader"_n, loader);
    rt::set_item(ns, "__spec__"_n, spec);
    // 5. - 7. __doc__, __file__, __path__
    rt::set_item(ns, "__doc__"_n, rt::text(doc));
    const std::string& file = entry_.file_path();
    py::str file_str = rt::text(file);
    rt::set_item(ns, "__file__"_n, file_str);
    if (entry_.is_package)
        rt::set_item(ns, "__path__"_n, rt::list_of({rt::text(std::string_view(file).substr(0, file.rfind('/')))}));
    // 8. the spec as the module now holds it
    py::object held_spec = scope_.lookup("__spec__"_n);
    rt::set_attr(held_spec, "origin"_n, file_str);
    rt::set_attr(held_spec, "has_location"_n, Py_True);
    if (entry_.is_package) rt::set_attr(held_spec, "submodule_search_locations"_n, scope_.lookup("__path__"_n));
    // 9. __cached__
    rt::set_item(ns, "__cached__"_n, Py_None);
    return scope_;
}

void run_module(ModuleEntry& entry, py::handle module) {
    py::object capsule = rt::steal(PyCapsule_New(&entry, kEntryCapsule, nullptr));
    py::object native = rt::steal(PyCFunction_NewEx(&execute_body_def, capsule.ptr(), nullptr));
    py::object code = rt::module_code(native, module, rt::text(entry.file_path()));
    py::dict globals = namespace_of(module);
    rt::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
}

}  // namespace vorn::loader
