// Class bodies made of declarations: fields declared by annotation only, and
// abstract operations described as data.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "runtime/classes.hpp"
#include "runtime/function.hpp"

namespace vorn::rt {

// One `name: annotation` line of a class body.
struct Field {
    const char* name;
    py::object annotation;
};

// Builds the fields in the class-body scope (so their names resolve in the
// class namespace, then globals, then builtins).
using FieldsOf = std::function<std::vector<Field>(const Scope& body)>;

// Stores `__annotations__`, the fields in order, into the class body.
void annotate(const Scope& body, std::span<const Field> fields);

// A class whose body holds only its docstring and annotations, as a pydantic
// model declared by annotations alone: make_annotated_class(m, def,
// (BaseModel,), fields).
py::object make_annotated_class(const Scope& scope, const ClassDef& def, py::handle bases, const FieldsOf& fields);

// An abstract instance method: `self` (unannotated), then `params`, each with
// its annotation and default (a **kwargs catch-all is a Kind::var_keyword
// parameter), the result annotation (py::none() for None; empty for none at
// all) and the docstring.
struct Operation {
    const char* name;
    std::vector<Param> params;
    py::object returns{};
    const char* doc = nullptr;
};

// Makes the operation's function in the class body (qualified name: the body's
// __qualname__, ".", the name; body rt::no_op, so a call returns None), wraps
// it with the `abstractmethod` looked up in the body, and binds the result
// under the operation's name.
void abstract_operation(const Scope& body, const Operation& operation);

// The same for each operation, in order.
void abstract_operations(const Scope& body, std::span<const Operation> operations);

}  // namespace vorn::rt
