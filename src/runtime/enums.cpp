#include "runtime/enums.hpp"

#include <optional>

#include "runtime/errors.hpp"
#include "runtime/guards.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"

namespace vorn::rt {

using namespace literals;

namespace {

using Function = StandardFunction;

// The enum module's functions that the fast reads stand in for.
struct Machinery {
    py::object enum_type_object;
    PyTypeObject* enum_type = nullptr;  // EnumType
    Function iter;                      // EnumType.__iter__
    Function len;                       // EnumType.__len__
    Function call;                      // EnumType.__call__
    py::object call_defaults;           // its __defaults__: (None,), names=None
    Function new_;                      // Enum.__new__, as every enumeration class holds it
    py::object value;                   // Enum.__dict__["value"], an enum.property
    PyTypeObject* property = nullptr;   // enum.property
    Function get;                       // enum.property.__get__
    Function fget;                      // the getter of Enum.value
};

PyObject* own_entry(PyTypeObject* type, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(type->tp_dict, name.ptr());
    if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

std::optional<Machinery> capture() {
    py::object module = steal(PyImport_ImportModule("enum"));
    py::object enum_type = attr(module, "EnumType"_n);
    py::object enum_class = attr(module, "Enum"_n);
    if (!PyType_Check(enum_type.ptr()) || !PyType_Check(enum_class.ptr())) return std::nullopt;
    auto* meta = reinterpret_cast<PyTypeObject*>(enum_type.ptr());
    auto* base = reinterpret_cast<PyTypeObject*>(enum_class.ptr());

    PyObject* iter_function = own_entry(meta, "__iter__"_n);
    if (iter_function == nullptr || !PyFunction_Check(iter_function)) return std::nullopt;
    py::handle filename = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(iter_function))->co_filename;
    py::object file = find_global(PyModule_GetDict(module.ptr()), "__file__"_n);
    if (!file || !PyUnicode_Check(file.ptr()) || PyUnicode_Compare(file.ptr(), filename.ptr()) != 0) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return std::nullopt;
    }

    Machinery m;
    m.enum_type_object = enum_type;
    m.enum_type = meta;
    auto take = [&](Function& slot, PyObject* function, const char* qualname) {
        std::optional<Function> found = standard_function(function, qualname, filename);
        if (found) slot = std::move(*found);
        return found.has_value();
    };
    py::object new_function = attr(enum_class, "__new__"_n);
    if (!take(m.iter, iter_function, "EnumType.__iter__") || !take(m.len, own_entry(meta, "__len__"_n), "EnumType.__len__") ||
        !take(m.call, own_entry(meta, "__call__"_n), "EnumType.__call__") ||
        !take(m.new_, new_function.ptr(), "Enum.__new__"))
        return std::nullopt;
    PyObject* defaults = PyFunction_GET_DEFAULTS(m.call.function.ptr());
    if (defaults == nullptr || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 1 ||
        PyTuple_GET_ITEM(defaults, 0) != Py_None)
        return std::nullopt;
    m.call_defaults = py::reinterpret_borrow<py::object>(defaults);

    PyObject* value = own_entry(base, "value"_n);
    if (value == nullptr) return std::nullopt;
    m.value = py::reinterpret_borrow<py::object>(value);
    // The property's attributes in a dict (as after a read of its __dict__),
    // whose version tells when they change.
    if (PyType_HasFeature(Py_TYPE(value), Py_TPFLAGS_MANAGED_DICT) && _PyObject_GetDictPtr(value) == nullptr)
        PyErr_Clear();
    m.property = Py_TYPE(value);
    py::object fget = plain_attr(value, "fget"_n);
    if (!take(m.get, own_entry(m.property, "__get__"_n), "property.__get__") ||
        !take(m.fget, fget.ptr(), "Enum.value"))
        return std::nullopt;
    return m;
}

// The machinery, taken on first use; nullptr when the enum module's objects are
// not the ones the fast reads stand in for.
const Machinery* machinery() { return taken_once(capture); }

// member.value for the members of one read: the member's type must find the
// standard enum property under "value" (a data descriptor whose __get__ calls
// its getter, Enum.value, which returns self._value_), and _value_ must be a
// plain attribute.
class ValueReader {
public:
    explicit ValueReader(const Machinery& m) : m_(m) {}

    py::object read(PyObject* member) {
        PyTypeObject* type = Py_TYPE(member);
        if (type != checked_) {
            const std::optional<bool> instance_only = value_read_of(type);
            if (!instance_only) return {};
            instance_only_ = *instance_only;
            checked_ = type;
        }
        if (!instance_only_) return plain_attr(member, "_value_"_n);
        bool hidden = false;
        PyObject* dict = instance_dict(member, hidden);
        PyObject* value = nullptr;
        if (hidden) {
            value = _PyObject_GenericGetAttrWithDict(member, "_value_"_n.ptr(), nullptr, 1);
        } else if (dict != nullptr) {
            value = PyDict_GetItemWithError(dict, "_value_"_n.ptr());
            Py_XINCREF(value);
        }
        if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(value);
    }

private:
    // Whether `member.value` is the standard read for members of `type`, and
    // then whether _value_ can only be an instance attribute; nullopt when it
    // is not the standard read. What the finding depends on beyond the
    // property's class and code (tested each time: neither is versioned) is
    // the member class, enum.property and the property's own attributes; it
    // is remembered while those are unchanged.
    std::optional<bool> value_read_of(PyTypeObject* type) {
        PyObject* value = m_.value.ptr();
        if (Py_TYPE(value) != m_.property || !runs_code(m_.get.function.ptr(), m_.get.code) ||
            !runs_code(m_.fget.function.ptr(), m_.fget.code))
            return std::nullopt;
        bool hidden = false;
        PyObject* attributes = instance_dict(value, hidden);
        using Remembered = Memo<bool, 3, 4>;
        static Remembered memo;
        const Remembered::Sources sources{reinterpret_cast<PyObject*>(type), reinterpret_cast<PyObject*>(m_.property),
                                          attributes};
        if (const bool* instance_only = memo.find(sources)) return *instance_only;
        if (!generic_getattribute(type) || _PyType_Lookup(type, "value"_n.ptr()) != value || !property_standard())
            return std::nullopt;
        // Without a class attribute of that name, _value_ is an instance
        // attribute or a miss.
        const bool instance_only = _PyType_Lookup(type, "_value_"_n.ptr()) == nullptr;
        memo.remember(sources, instance_only);
        return instance_only;
    }

    bool property_standard() const {
        PyTypeObject* property = m_.property;
        if (property->tp_descr_get == nullptr || property->tp_descr_set == nullptr ||
            !m_.get.is(_PyType_Lookup(property, "__get__"_n.ptr())) || !generic_getattribute(property))
            return false;
        py::object fget = plain_attr(m_.value, "fget"_n);
        return m_.fget.is(fget.ptr());
    }

    const Machinery& m_;
    PyTypeObject* checked_ = nullptr;  // the member type last found standard
    bool instance_only_ = false;
};

// The machinery, when `enumeration` is a class made by EnumType and no tracer runs.
const Machinery* for_class(PyObject* enumeration) {
    const Machinery* m = machinery();
    if (m == nullptr || Py_TYPE(enumeration) != m->enum_type || tracing()) return nullptr;
    return m;
}

// cls._member_names_ and cls._member_map_, read plainly (borrowed, the class
// holds them), when iterating the class is the standard iteration over them;
// and whether asking for its length is the standard one. The finding depends
// on the class, its metaclass, and the globals and builtins of
// EnumType.__len__; it is remembered while they are unchanged.
struct MemberTables {
    PyObject* names;
    PyObject* members;
    bool standard_len;
};

const MemberTables* member_tables(const Machinery& m, PyObject* cls) {
    auto* len_function = reinterpret_cast<PyFunctionObject*>(m.len.function.ptr());
    using Remembered = Memo<MemberTables, 4, 8>;
    static Remembered memo;
    const Remembered::Sources sources{cls, reinterpret_cast<PyObject*>(m.enum_type), len_function->func_globals,
                                      len_function->func_builtins};
    if (const MemberTables* found = memo.find(sources)) return found;
    if (!m.iter.is(_PyType_Lookup(m.enum_type, "__iter__"_n.ptr()))) return nullptr;
    PyObject* names = plain_class_attr(cls, "_member_names_"_n);
    PyObject* members = plain_class_attr(cls, "_member_map_"_n);
    if (names == nullptr || !PyList_CheckExact(names) || members == nullptr || !PyDict_CheckExact(members))
        return nullptr;
    PyObject* len = function_global(m.len.function.ptr(), "len"_n);
    const bool standard_len =
        m.len.is(_PyType_Lookup(m.enum_type, "__len__"_n.ptr())) && len != nullptr && is_builtin<"len">(len);
    return memo.remember(sources, MemberTables{names, members, standard_len});
}

// cls._value2member_map_, when `cls(value)` would be the standard lookup in
// it: the metaclass's __call__ and the class's __new__ are the enum module's,
// the metaclass reads attributes as type does, and the `type` that __new__
// reads is the builtin. Borrowed (the class holds it); nullptr otherwise. The
// finding depends on the class, its metaclass, and the globals and builtins
// of Enum.__new__; it is remembered while they are unchanged.
PyObject* lookup_table(const Machinery& m, PyObject* cls) {
    PyTypeObject* meta = m.enum_type;
    auto* new_ = reinterpret_cast<PyFunctionObject*>(m.new_.function.ptr());
    using Remembered = Memo<PyObject*, 4, 4>;
    static Remembered memo;
    const Remembered::Sources sources{cls, reinterpret_cast<PyObject*>(meta), new_->func_globals, new_->func_builtins};
    if (PyObject* const* table = memo.find(sources)) return *table;
    if (!m.call.is(_PyType_Lookup(meta, "__call__"_n.ptr())) || !type_getattribute(meta)) return nullptr;
    PyObject* meta_new = _PyType_Lookup(meta, "__new__"_n.ptr());
    if (meta_new != nullptr && Py_TYPE(meta_new)->tp_descr_set != nullptr) return nullptr;
    if (!m.new_.is(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), "__new__"_n.ptr()))) return nullptr;
    if (function_global(m.new_.function.ptr(), "type"_n) != reinterpret_cast<PyObject*>(&PyType_Type)) return nullptr;
    PyObject* table = plain_class_attr(cls, "_value2member_map_"_n);
    if (table == nullptr || !PyDict_CheckExact(table)) return nullptr;
    memo.remember(sources, table);
    return table;
}

}  // namespace

py::object enum_value(py::handle member) {
    const Machinery* m = machinery();
    if (m == nullptr || tracing()) return {};
    return ValueReader(*m).read(member.ptr());
}

// EnumType.__iter__ is `(cls._member_map_[name] for name in cls._member_names_)`
// and EnumType.__len__ is `len(cls._member_names_)`.
py::object enum_values(py::handle enumeration, bool sized) {
    PyObject* cls = enumeration.ptr();
    const Machinery* m = for_class(cls);
    // Functions' code is not versioned: tested each time.
    if (m == nullptr || !runs_code(m->iter.function.ptr(), m->iter.code) ||
        (sized && !runs_code(m->len.function.ptr(), m->len.code)))
        return {};
    const MemberTables* tables = member_tables(*m, cls);
    if (tables == nullptr || (sized && !tables->standard_len)) return {};
    PyObject* names = tables->names;
    PyObject* members = tables->members;

    // _member_map_ normally holds exactly the names, in the same order and as
    // the same str objects, so its entries give the members without a lookup
    // each. Otherwise each name is looked up, which runs no code only when
    // every key is a string.
    const Py_ssize_t count = PyList_GET_SIZE(names);
    py::object values = steal(PyList_New(count));
    ValueReader reader(*m);
    Py_ssize_t position = 0;
    bool aligned = true;
    bool keys_checked = false;
    auto plain_keys = [&] { return keys_checked || (keys_checked = str_keyed(members)); };
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* name = PyList_GET_ITEM(names, i);
        if (!PyUnicode_CheckExact(name)) return {};
        PyObject* member = nullptr;
        if (aligned) {
            PyObject *key, *entry;
            if (PyDict_Next(members, &position, &key, &entry) && key == name) member = entry;
            else aligned = false;
        }
        if (member == nullptr) {
            if (!plain_keys()) return {};
            member = PyDict_GetItemWithError(members, name);
            if (member == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return {};
            }
        }
        py::object value = reader.read(member);
        if (!value) return {};
        PyList_SET_ITEM(values.ptr(), i, value.release().ptr());
    }
    // Entries beyond the names (aliases) could answer a name first unless they
    // are strings.
    if (PyDict_GET_SIZE(members) != count && !plain_keys()) return {};
    return values;
}

// EnumType.__call__(cls, value) with names=None is `cls.__new__(cls, value)`;
// Enum.__new__ first tests `type(value) is cls`, then returns
// `cls._value2member_map_[value]` when it holds the value.
py::object enum_lookup(py::handle enumeration, py::handle value) {
    PyObject* cls = enumeration.ptr();
    const Machinery* m = for_class(cls);
    if (m == nullptr || !PyUnicode_CheckExact(value.ptr())) return {};
    // Functions' code and defaults are not versioned: tested each time.
    PyObject* call = m->call.function.ptr();
    PyObject* new_ = m->new_.function.ptr();
    if (!runs_code(call, m->call.code) || PyFunction_GET_DEFAULTS(call) != m->call_defaults.ptr() ||
        !runs_code(new_, m->new_.code))
        return {};
    PyObject* table = lookup_table(*m, cls);
    if (table == nullptr || !str_keyed(table)) return {};
    PyObject* member = PyDict_GetItemWithError(table, value.ptr());
    if (member == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(member);
}

py::object member_value(py::handle member) {
    if (py::object value = enum_value(member)) return value;
    return attr(member, "value"_n);
}

py::list member_values(py::handle enumeration) {
    if (py::object values = enum_values(enumeration)) return py::reinterpret_steal<py::list>(values.release());
    py::list values;
    for_each(enumeration, [&](py::object member) { check(PyList_Append(values.ptr(), attr(member, "value"_n).ptr())); });
    return values;
}

}  // namespace vorn::rt
