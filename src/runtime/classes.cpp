#include "runtime/classes.hpp"

#include "runtime/errors.hpp"
#include "runtime/names.hpp"

namespace vorn::rt {

using namespace literals;

py::object make_class(const Scope& scope, const ClassDef& def, py::handle bases, const ClassBody& fill,
                      py::handle keywords) {
    py::object types = steal(PyImport_Import("types"_n.ptr()));
    py::tuple original = py::reinterpret_borrow<py::tuple>(bases);
    py::object resolved = types.attr("resolve_bases")(original);
    py::dict kwds = keywords ? py::dict(py::reinterpret_borrow<py::object>(keywords)) : py::dict();
    py::tuple prepared = types.attr("prepare_class")(def.name, resolved, kwds);
    py::object metaclass = prepared[0];
    py::object ns = prepared[1];
    kwds = prepared[2];

    py::str name(def.name);
    Scope body(scope, ns);
    body.bind("__module__"_n, scope.lookup("__name__"_n));
    if (def.doc) body.bind("__doc__"_n, py::str(def.doc));
    body.bind("__qualname__"_n, py::str(def.qualname ? def.qualname : def.name));
    fill(body);
    if (!resolved.is(original)) body.bind("__orig_bases__"_n, original);

    py::tuple args = py::make_tuple(name, resolved, ns);
    return steal(PyObject_Call(metaclass.ptr(), args.ptr(), kwds.ptr()));
}

py::object make_enum(const Scope& scope, const ClassDef& def, py::handle bases, std::span<const Member> members) {
    return make_class(scope, def, bases, [&](const Scope& body) {
        for (const Member& member : members) body.bind(member.name, py::str(member.value));
    });
}

}  // namespace vorn::rt
