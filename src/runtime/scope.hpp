// The namespace a module body or class body runs in, with the statements a
// body is made of: name lookup, binding, imports, function definitions.
#pragma once

#include <initializer_list>

#include "runtime/function.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

class Scope {
public:
    // A module body's scope over the module's namespace.
    explicit Scope(py::dict globals);
    // A class body's scope: `class_namespace` first, then the enclosing module.
    Scope(const Scope& module, py::object class_namespace);

    // Class namespace (in a class body), then globals, then builtins; NameError on a miss.
    py::object lookup(py::handle name) const;
    // Binds into the innermost namespace.
    void bind(py::handle name, py::handle value) const;
    void bind(const char* name, py::handle value) const;

    const py::dict& globals() const { return globals_; }
    const py::object& names() const { return names_; }

    // `import M`: binds and returns the top-level package of M.
    py::object import(const char* module) const;
    // `from M import a, b`: binds each name as it is read; the interpreter's
    // ImportError for a name that M lacks.
    void import_from(const char* module, std::initializer_list<const char*> names) const;

    // `def`: a function whose globals are this scope's module namespace.
    py::object function(const FunctionDef& def, py::handle closure = {}) const;

private:
    py::dict globals_;
    py::object names_;  // the innermost namespace: the class namespace or globals_
};

}  // namespace vorn::rt
