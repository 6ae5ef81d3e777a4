#include "runtime/scope.hpp"

#include <string_view>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"

namespace vorn::rt {

using namespace literals;

// globals_ is declared before names_, so it already holds the moved-in dict when names_ copies the
// reference.
Scope::Scope(py::dict globals) : globals_(std::move(globals)), names_(globals_) {}

Scope::Scope(const Scope& module, py::object class_namespace)
    : globals_(module.globals_), names_(std::move(class_namespace)) {}

py::object Scope::lookup(py::handle name) const {
    // The module body's frame gives the builtins, as for any module.
    const Namespace ns{globals_.ptr(), PyEval_GetBuiltins()};
    if (names_.is(globals_)) return ns.lookup(name);
    return lookup_in(names_, ns, name);
}

void Scope::bind(py::handle name, py::handle value) const { check(PyObject_SetItem(names_.ptr(), name.ptr(), value.ptr())); }

void Scope::bind(const char* name, py::handle value) const { bind(identifier(name), value); }

namespace {

py::object import_module_level(const py::dict& globals, const char* module, const py::tuple& fromlist) {
    py::str name = text(module);
    return steal(PyImport_ImportModuleLevelObject(name.ptr(), globals.ptr(), nullptr, fromlist.ptr(), 0));
}

// The interpreter's `from M import name`: the attribute, else the submodule
// M.name from sys.modules, else its ImportError.
py::object import_from_module(const py::object& module, const py::str& name) {
    PyObject* value = nullptr;
    check(_PyObject_LookupAttr(module.ptr(), name.ptr(), &value));
    if (value) return py::reinterpret_steal<py::object>(value);

    PyObject* pkgname = nullptr;
    if (_PyObject_LookupAttr(module.ptr(), "__name__"_n.ptr(), &pkgname) < 0) PyErr_Clear();
    py::object owned_pkgname = py::reinterpret_steal<py::object>(pkgname);
    if (pkgname && PyUnicode_Check(pkgname)) {
        py::object full = steal(PyUnicode_FromFormat("%U.%U", pkgname, name.ptr()));
        if (PyObject* sub = PyImport_GetModule(full.ptr())) return py::reinterpret_steal<py::object>(sub);
        if (PyErr_Occurred()) throw_error();
    } else {
        owned_pkgname = text("<unknown module name>");
    }

    PyObject* path = PyModule_GetFilenameObject(module.ptr());
    py::object owned_path = py::reinterpret_steal<py::object>(path);
    py::object message;
    if (path == nullptr || !PyUnicode_Check(path)) {
        PyErr_Clear();
        message = steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name.ptr(),
                                             owned_pkgname.ptr()));
        owned_path = py::none();
    } else {
        bool initializing = false;
        PyObject* spec = nullptr;
        if (_PyObject_LookupAttr(module.ptr(), "__spec__"_n.ptr(), &spec) < 0) PyErr_Clear();
        if (spec) {
            PyObject* flag = nullptr;
            if (_PyObject_LookupAttr(spec, "_initializing"_n.ptr(), &flag) < 0) PyErr_Clear();
            if (flag) {
                int truth = PyObject_IsTrue(flag);
                if (truth < 0) PyErr_Clear();
                initializing = truth > 0;
                Py_DECREF(flag);
            }
            Py_DECREF(spec);
        }
        const char* fmt = initializing ? "cannot import name %R from partially initialized module %R "
                                         "(most likely due to a circular import) (%S)"
                                       : "cannot import name %R from %R (%S)";
        message = steal(PyUnicode_FromFormat(fmt, name.ptr(), owned_pkgname.ptr(), path));
    }
    PyErr_SetImportError(message.ptr(), owned_pkgname.ptr(), owned_path.ptr());
    throw_error();
}

}  // namespace

py::object Scope::import(const char* module) const {
    py::object top = import_module_level(globals_, module, tuple_of({}));
    const std::string_view dotted(module);
    bind(text(dotted.substr(0, dotted.find('.'))), top);
    return top;
}

void Scope::import_from(const char* module, std::initializer_list<const char*> names) const {
    py::tuple fromlist = new_tuple(names.size());
    Py_ssize_t i = 0;
    for (const char* name : names) PyTuple_SET_ITEM(fromlist.ptr(), i++, intern(name));
    py::object source = import_module_level(globals_, module, fromlist);
    for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(names.size()); ++j) {
        py::str name = py::reinterpret_borrow<py::str>(PyTuple_GET_ITEM(fromlist.ptr(), j));
        bind(name, import_from_module(source, name));
    }
}

py::object Scope::function(const FunctionDef& def, py::handle closure) const {
    // In a class body: the class's qualified name, ".", the name.
    py::object qualname = text(def.name);
    if (!names_.is(globals_)) {
        py::object owner = steal(PyObject_GetItem(names_.ptr(), "__qualname__"_n.ptr()));
        qualname = steal(PyUnicode_FromFormat("%S.%U", owner.ptr(), qualname.ptr()));
    }
    return make_function(def, globals_, qualname, closure);
}

}  // namespace vorn::rt
