#include "runtime/declarations.hpp"

#include <string>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"

namespace vorn::rt {

using namespace literals;

void annotate(const Scope& body, std::span<const Field> fields) {
    py::dict annotations = new_dict();
    for (const Field& field : fields)
        check(PyDict_SetItem(annotations.ptr(), identifier(field.name).ptr(), field.annotation.ptr()));
    body.bind("__annotations__"_n, annotations);
}

py::object make_annotated_class(const Scope& scope, const ClassDef& def, py::handle bases, const FieldsOf& fields) {
    return make_class(scope, def, bases, [&](const Scope& body) { annotate(body, fields(body)); });
}

void abstract_operation(const Scope& body, const Operation& operation) {
    py::object decorator = body.lookup("abstractmethod"_n);
    FunctionDef def{
        .name = operation.name,
        .params = {{"self"}},
        .returns = operation.returns,
        .doc = operation.doc,
        .body = native<no_op>(),
    };
    def.params.insert(def.params.end(), operation.params.begin(), operation.params.end());
    py::object function = body.function(def);
    body.bind(operation.name, call(decorator, function));
}

void abstract_operations(const Scope& body, std::span<const Operation> operations) {
    for (const Operation& operation : operations) abstract_operation(body, operation);
}

}  // namespace vorn::rt
