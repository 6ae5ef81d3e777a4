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

namespace {

// Gives each member of `enumeration` its attribute dict now, as the first read
// of its __dict__ would; until then the interpreter keeps the attributes inline,
// where only its generic attribute read reaches them, and plain reads of
// `_value_` can then look them up directly.
void keep_member_attributes_in_dicts(py::handle enumeration) {
    auto* type = reinterpret_cast<PyTypeObject*>(enumeration.ptr());
    PyObject* members = PyType_Check(enumeration.ptr()) ? PyDict_GetItemWithError(type->tp_dict, "_member_map_"_n.ptr())
                                                        : nullptr;
    if (members == nullptr || !PyDict_CheckExact(members)) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return;
    }
    Py_ssize_t position = 0;
    PyObject *name, *member;
    while (PyDict_Next(members, &position, &name, &member))
        if (PyType_HasFeature(Py_TYPE(member), Py_TPFLAGS_MANAGED_DICT) && _PyObject_GetDictPtr(member) == nullptr)
            PyErr_Clear();  // no memory for the dict: the attributes stay inline, reads stay generic
}

}  // namespace

py::object make_enum(const Scope& scope, const ClassDef& def, py::handle bases, std::span<const Member> members) {
    py::object enumeration = make_class(scope, def, bases, [&](const Scope& body) {
        for (const Member& member : members) body.bind(member.name, py::str(member.value));
    });
    keep_member_attributes_in_dicts(enumeration);
    return enumeration;
}

}  // namespace vorn::rt
