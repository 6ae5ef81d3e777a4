#include "loader/package_loader.hpp"

#include <string>
#include <string_view>

#include "loader/module.hpp"
#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"

namespace vorn::loader {

using namespace rt::literals;

namespace {

// The entry pointer is not owned; it is null for the finder on sys.meta_path and for instances
// created from Python.
struct LoaderObject {
    PyObject_HEAD
    ModuleEntry* entry;
};

extern PyTypeObject PackageLoaderType;

// Gives the type, not an instance: the import methods are static, so the type can serve as a
// loader.
py::object loader_class() {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PackageLoaderType));
}

// sys.<name>, read from the interpreter's sys namespace as the import system
// reads it.
py::object sys_attr(py::handle name) {
    PyObject* value = _PySys_GetAttr(PyThreadState_Get(), name.ptr());
    if (value == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "lost sys.%U", name.ptr());
        rt::throw_error();
    }
    return py::reinterpret_borrow<py::object>(value);
}

// The origin a spec carries until the module's prologue replaces it with the entry's file path.
std::string origin_of(const ModuleEntry& e) {
    return shared_object_directory() + "/" + dotted_to_path(e.name) + (e.is_package ? "/__init__.py" : ".py");
}

// ModuleType(name): a new, empty module, with the module type's own check of the name.
py::object new_module(py::handle name) { return rt::call(reinterpret_cast<PyObject*>(&PyModule_Type), name); }

// Parses (fullname[, second[, third]]) by the given keyword names.
PyObject* parse_name(PyObject* args, PyObject* kwargs, const char* format, char** keywords) {
    // The optional arguments are accepted for the protocol's sake and dropped. A format with fewer
    // units leaves the later pointers untouched, and the returned name is borrowed from the
    // arguments.
    PyObject *fullname = nullptr, *second = nullptr, *third = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &fullname, &second, &third)) return nullptr;
    return fullname;
}

template <class Body>
PyObject* with_fullname(PyObject* args, PyObject* kwargs, const char* format, char** keywords, Body body) noexcept {
    PyObject* fullname = parse_name(args, kwargs, format, keywords);
    if (fullname == nullptr) return nullptr;
    return rt::guarded([&] { return body(py::handle(fullname)); });
}

char kw_fullname[] = "fullname";
char kw_is_package[] = "is_package";
char kw_path[] = "path";
char kw_spec[] = "spec";
char kw_module[] = "module";
char kw_package[] = "package";
char* find_spec_keywords[] = {kw_fullname, kw_is_package, kw_path, nullptr};
char* name_path_keywords[] = {kw_fullname, kw_path, nullptr};
char* fullname_keywords[] = {kw_fullname, nullptr};

PyObject* find_spec(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return with_fullname(args, kwargs, "O|OO:find_spec", find_spec_keywords, [](py::handle fullname) -> py::object {
        ModuleEntry* e = find_entry(fullname);
        if (e == nullptr) return py::none();
        py::object bootstrap = rt::steal(PyImport_Import(rt::interned<"importlib._bootstrap">()));
        py::object module_spec = rt::attr(bootstrap, "ModuleSpec"_n);
        py::object origin = rt::text(origin_of(*e));
        py::object is_package = rt::boolean(e->is_package);
        return rt::vectorcall(module_spec, {fullname.ptr(), loader_class().ptr(), origin.ptr(), is_package.ptr()}, 2,
                              rt::keywords<"origin", "is_package">());
    });
}

PyObject* find_module(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return with_fullname(args, kwargs, "O|O:find_module", name_path_keywords, [](py::handle fullname) -> py::object {
        return find_entry(fullname) ? loader_class() : py::none();
    });
}

PyObject* is_package(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return with_fullname(args, kwargs, "O:is_package", fullname_keywords, [](py::handle fullname) -> py::object {
        ModuleEntry* e = find_entry(fullname);
        if (e == nullptr) return py::none();
        return rt::boolean(e->is_package);
    });
}

PyObject* create_module(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static char* keywords[] = {kw_spec, nullptr};
    PyObject* spec = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:create_module", keywords, &spec)) return nullptr;
    return rt::guarded([&] { return new_module(rt::attr(spec, "name"_n)); });
}

// Runs the body for `module` if its name is in the table; returns
// sys.modules[name], or None for a name the table lacks.
py::object execute(py::handle module) {
    py::object name = rt::attr(module, "__name__"_n);
    ModuleEntry* e = find_entry(name);
    if (e == nullptr) return py::none();
    if (!PyModule_Check(module.ptr())) {
        PyErr_Format(PyExc_TypeError, "exec_module() argument 'module' must be a module, not %.200s",
                     Py_TYPE(module.ptr())->tp_name);
        rt::throw_error();
    }
    py::object modules = sys_attr("modules"_n);
    rt::set_item(modules, name, module);
    run_module(*e, module);
    py::object spec = rt::attr(module, "__spec__"_n);
    if (!spec.is_none()) {
        PyObject* flag = nullptr;
        rt::check(_PyObject_LookupAttr(spec.ptr(), "_initializing"_n.ptr(), &flag));
        if (flag != nullptr) {
            Py_DECREF(flag);
            rt::set_attr(spec, "_initializing"_n, Py_False);
        }
    }
    return rt::item(modules, name);
}

PyObject* exec_module(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static char* keywords[] = {kw_module, nullptr};
    PyObject* module = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:exec_module", keywords, &module)) return nullptr;
    return rt::guarded([&] { return execute(module); });
}

PyObject* load_module(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return with_fullname(args, kwargs, "O|O:load_module", name_path_keywords, [](py::handle fullname) -> py::object {
        py::object modules = sys_attr("modules"_n);
        if (PyObject* existing = PyObject_GetItem(modules.ptr(), fullname.ptr()))
            return py::reinterpret_steal<py::object>(existing);
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) rt::throw_error();
        PyErr_Clear();
        py::object module = new_module(fullname);
        execute(module);
        return rt::item(modules, fullname);
    });
}

PyObject* sys_path_hook(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    static char* keywords[] = {kw_path, nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:sys_path_hook", keywords, &path)) return nullptr;
    return rt::guarded([&]() -> py::object {
        py::object os_path = rt::steal(PyImport_Import(rt::interned<"os.path">()));
        py::object abspath = rt::attr(os_path, "abspath"_n);
        py::object wanted = rt::call(abspath, path);
        for (ModuleEntry& e : module_table()) {
            if (!e.is_package) continue;
            py::object candidate = rt::call(abspath, rt::text(shared_object_directory() + "/" + dotted_to_path(e.name)));
            const int equal = PyObject_RichCompareBool(candidate.ptr(), wanted.ptr(), Py_EQ);
            rt::check(equal);
            if (equal) return new_package_loader(&e);
        }
        PyErr_SetNone(PyExc_ImportError);
        rt::throw_error();
    });
}

// Direct children of the instance's package, in table order.
PyObject* iter_modules(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static char* keywords[] = {kw_package, nullptr};
    PyObject* prefix = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:iter_modules", keywords, &prefix)) return nullptr;
    return rt::guarded([&]() -> py::object {
        const ModuleEntry* own = reinterpret_cast<LoaderObject*>(self)->entry;
        const std::string package = own ? own->name : std::string();
        const bool prefixed = PyUnicode_Check(prefix) ? PyUnicode_GET_LENGTH(prefix) > 0 : rt::truth(prefix);
        py::list result = rt::new_list();
        for (const ModuleEntry& e : module_table()) {
            const std::string& name = e.name;
            if (name.size() <= package.size() || name.compare(0, package.size(), package) != 0) continue;
            if (name.find('.', package.size() + 1) != std::string::npos) continue;
            const std::string_view leaf = std::string_view(name).substr(name.rfind('.') + 1);
            if (leaf == "__main__") continue;
            py::object child = rt::text(leaf);
            if (prefixed) child = rt::steal(PyNumber_Add(prefix, child.ptr()));
            rt::append(result, rt::tuple_of({child, rt::boolean(e.is_package)}));
        }
        return result;
    });
}

#define VORN_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fn))
constexpr int kStatic = METH_STATIC | METH_VARARGS | METH_KEYWORDS;

// The docstrings carry the signatures (the interpreter's "name(...)\n--\n\n"
// form), so inspect.signature reports them.
PyMethodDef loader_methods[] = {
    {"find_spec", VORN_METHOD(find_spec), kStatic,
     "find_spec(fullname, is_package=None, path=None)\n--\n\n"
     "Find the spec of a module served from the shared object."},
    {"create_module", VORN_METHOD(create_module), kStatic,
     "create_module(spec)\n--\n\nCreate an empty module for the spec."},
    {"exec_module", VORN_METHOD(exec_module), kStatic, "exec_module(module)\n--\n\nRun the module's body."},
    {"is_package", VORN_METHOD(is_package), kStatic,
     "is_package(fullname)\n--\n\nWhether the module is a package; None if not served."},
    {"iter_modules", VORN_METHOD(iter_modules), METH_VARARGS | METH_KEYWORDS,
     "iter_modules($self, /, package)\n--\n\n"
     "List the package's direct children, each name after the prefix `package`."},
    {"find_module", VORN_METHOD(find_module), kStatic,
     "find_module(fullname, path=None)\n--\n\nThe loader for a served module, else None."},
    {"load_module", VORN_METHOD(load_module), kStatic,
     "load_module(fullname, path=None)\n--\n\nLoad a module by name (legacy protocol)."},
    {"sys_path_hook", VORN_METHOD(sys_path_hook), kStatic,
     "sys_path_hook(path)\n--\n\nPath hook for the package directories."},
    {nullptr, nullptr, 0, nullptr},
};
#undef VORN_METHOD

// Filled in field by field at static initialisation. The reference count of 1 stands for the
// static object itself, which is never freed. Without the base-type flag, Python code cannot
// subclass it.
PyTypeObject PackageLoaderType = [] {
    PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = "vorn_plugin.PackageLoader";
    type.tp_basicsize = sizeof(LoaderObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "Finder and loader of the modules of the vorn_plugin package.";
    type.tp_methods = loader_methods;
    type.tp_new = PyType_GenericNew;
    return type;
}();

// PyType_Ready returns at once for a type that is already ready, so repeated calls cost little.
void ensure_ready() { rt::check(PyType_Ready(&PackageLoaderType)); }

}  // namespace

py::object new_package_loader(ModuleEntry* entry) {
    ensure_ready();
    // tp_alloc returns zeroed memory with one reference, which the returned object takes over.
    PyObject* self = PackageLoaderType.tp_alloc(&PackageLoaderType, 0);
    rt::check(self);
    reinterpret_cast<LoaderObject*>(self)->entry = entry;
    return py::reinterpret_steal<py::object>(self);
}

void register_package_loader() {
    // Each insertion is made once, also when a first attempt failed after the
    // other one was made.
    static bool finder_inserted = false;
    static bool hook_inserted = false;
    if (!finder_inserted) {
        py::object finder = new_package_loader(nullptr);
        py::object meta_path = sys_attr("meta_path"_n);
        const Py_ssize_t size = PyObject_Size(meta_path.ptr());
        if (size < 0) rt::throw_error();
        py::object at = rt::steal(PyLong_FromSsize_t(size < 3 ? size : 2));
        rt::call_method(meta_path, "insert"_n, at, finder);
        finder_inserted = true;
    }
    if (!hook_inserted) {
        py::object hook = rt::attr(loader_class(), "sys_path_hook"_n);
        py::object front = rt::steal(PyLong_FromLong(0));
        rt::call_method(sys_attr("path_hooks"_n), "insert"_n, front, hook);
        hook_inserted = true;
    }
}

}  // namespace vorn::loader
