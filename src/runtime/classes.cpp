#include "runtime/classes.hpp"

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"
#include "runtime/ops.hpp"

namespace vorn::rt {

using namespace literals;

py::object make_class(const Scope& scope, const ClassDef& def, py::handle bases, const ClassBody& fill,
                      py::handle keywords) {
    py::object types = steal(PyImport_Import("types"_n.ptr()));
    py::handle original = bases;
    py::object resolved = call_method(types, "resolve_bases"_n, original);
    py::object kwds = !keywords                      ? new_dict()
                      : PyDict_Check(keywords.ptr()) ? py::reinterpret_borrow<py::object>(keywords)
                                                     : call(reinterpret_cast<PyObject*>(&PyDict_Type), keywords);
    py::str name = identifier(def.name);
    py::object prepared = call_method(types, "prepare_class"_n, name, resolved, kwds);
    if (!PyTuple_Check(prepared.ptr()) || PyTuple_GET_SIZE(prepared.ptr()) != 3)
        raise(PyExc_TypeError, "types.prepare_class() must return a tuple of three items");
    py::object metaclass = borrow(PyTuple_GET_ITEM(prepared.ptr(), 0));
    py::object ns = borrow(PyTuple_GET_ITEM(prepared.ptr(), 1));
    kwds = borrow(PyTuple_GET_ITEM(prepared.ptr(), 2));

    Scope body(scope, ns);
    body.bind("__module__"_n, scope.lookup("__name__"_n));
    if (def.doc) body.bind("__doc__"_n, text(def.doc));
    body.bind("__qualname__"_n, def.qualname ? text(def.qualname) : name);
    fill(body);
    if (!resolved.is(original)) body.bind("__orig_bases__"_n, original);

    py::tuple args = tuple_of({name, resolved, ns});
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
        if (PyErr_Occurred()) throw_error();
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
        for (const Member& member : members) body.bind(member.name, text(member.value));
    });
    keep_member_attributes_in_dicts(enumeration);
    return enumeration;
}

}  // namespace vorn::rt
