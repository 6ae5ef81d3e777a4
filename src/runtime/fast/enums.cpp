#include "runtime/fast/enums.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/errors.hpp"
#include "runtime/objects.hpp"
#include "runtime/fast/guards.hpp"
#include "runtime/fast/memo.hpp"
#include "runtime/names.hpp"
#include "runtime/ops.hpp"

namespace vorn::fast {

using namespace rt::literals;

namespace {

// The enum module's objects that the fast reads stand in for.
struct Machinery {
    py::object enum_type;      // EnumType
    StandardFunction iter;     // EnumType.__iter__
    StandardFunction len;      // EnumType.__len__
    StandardFunction call;     // EnumType.__call__
    py::object call_defaults;  // its __defaults__: (None,), names=None
    StandardFunction new_;     // Enum.__new__, as every enumeration class holds it
    py::object value;          // Enum.__dict__["value"], an enum.property
    py::object property;       // enum.property
    StandardFunction get;      // enum.property.__get__
    StandardFunction fget;     // the getter of Enum.value

    PyTypeObject* meta() const { return reinterpret_cast<PyTypeObject*>(enum_type.ptr()); }
    PyTypeObject* property_type() const { return reinterpret_cast<PyTypeObject*>(property.ptr()); }
};

py::object own_entry(py::handle type, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict, name.ptr());
    if (value == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_borrow<py::object>(value);
}

// The attribute dict of `object`, made if the interpreter kept its attributes
// inline until now (as a read of __dict__ makes it); borrowed, nullptr when
// it has none.
PyObject* attribute_dict(PyObject* object) {
    PyObject** slot = _PyObject_GetDictPtr(object);
    return slot == nullptr ? nullptr : *slot;
}

std::optional<Machinery> capture() {
    py::object module = rt::steal(PyImport_ImportModule("enum"));
    py::object enum_type = rt::attr(module, "EnumType"_n);
    py::object enum_class = rt::attr(module, "Enum"_n);
    if (!PyType_Check(enum_type.ptr()) || !PyType_Check(enum_class.ptr())) return std::nullopt;

    py::object iter_function = own_entry(enum_type, "__iter__"_n);
    if (!iter_function || !PyFunction_Check(iter_function.ptr())) return std::nullopt;
    py::object filename = rt::borrow(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(iter_function.ptr()))->co_filename);
    py::object file = module_entry(module, "__file__"_n);
    if (!file || !PyUnicode_Check(file.ptr()) || PyUnicode_Compare(file.ptr(), filename.ptr()) != 0) {
        if (PyErr_Occurred()) rt::throw_error();
        return std::nullopt;
    }

    Machinery m;
    m.enum_type = enum_type;
    auto take = [&](StandardFunction& slot, py::handle function, const char* qualname) {
        std::optional<StandardFunction> found = standard_function(function, qualname, filename);
        if (found) slot = std::move(*found);
        return found.has_value();
    };
    py::object new_function = rt::attr(enum_class, "__new__"_n);
    if (!take(m.iter, iter_function, "EnumType.__iter__") ||
        !take(m.len, own_entry(enum_type, "__len__"_n), "EnumType.__len__") ||
        !take(m.call, own_entry(enum_type, "__call__"_n), "EnumType.__call__") ||
        !take(m.new_, new_function, "Enum.__new__"))
        return std::nullopt;
    PyObject* defaults = PyFunction_GET_DEFAULTS(m.call.function.ptr());
    if (defaults == nullptr || !PyTuple_CheckExact(defaults) || PyTuple_GET_SIZE(defaults) != 1 ||
        PyTuple_GET_ITEM(defaults, 0) != Py_None)
        return std::nullopt;
    m.call_defaults = rt::borrow(defaults);

    m.value = own_entry(enum_class, "value"_n);
    if (!m.value) return std::nullopt;
    // The property's attributes in a dict, whose version tells when they change.
    if (attribute_dict(m.value.ptr()) == nullptr) return std::nullopt;
    m.property = rt::borrow(reinterpret_cast<PyObject*>(Py_TYPE(m.value.ptr())));
    py::object fget = PlainObject(m.value).attr("fget"_n);
    if (!take(m.get, own_entry(m.property, "__get__"_n), "property.__get__") || !take(m.fget, fget, "Enum.value"))
        return std::nullopt;
    return m;
}

// The machinery, taken on first use; nullptr when the enum module's objects are
// not the ones the fast reads stand in for.
const Machinery* machinery() { return taken_once(capture); }

// The machinery, when `enumeration` is a class made by EnumType and no tracer runs.
const Machinery* for_class(PyObject* enumeration) {
    const Machinery* m = machinery();
    if (m == nullptr || Py_TYPE(enumeration) != m->meta() || tracing()) return nullptr;
    return m;
}

// `member.value` for members of `type` is the standard read: the type finds
// the standard enum property under "value" (a data descriptor whose __get__
// calls its getter, Enum.value, which returns self._value_); then whether
// _value_ can only be an instance attribute. Nothing when it is not the
// standard read. What that depends on beyond the functions' code (tested
// each time: code is not versioned) is the member class, enum.property and
// the property's own attributes; the finding is remembered while those are
// unchanged.
std::optional<bool> standard_value_read(const Machinery& m, PyTypeObject* type) {
    PyObject* value = m.value.ptr();
    if (Py_TYPE(value) != m.property_type() || !m.get.unchanged() || !m.fget.unchanged()) return std::nullopt;
    using Remembered = Memo<bool, 3, 4>;
    static Remembered memo;
    const Remembered::Sources sources{reinterpret_cast<PyObject*>(type), m.property.ptr(), attribute_dict(value)};
    if (std::optional<bool> instance_only = memo.find(sources)) return instance_only;
    PyTypeObject* property = m.property_type();
    if (!generic_getattribute(type) || _PyType_Lookup(type, "value"_n.ptr()) != value ||
        property->tp_descr_get == nullptr || property->tp_descr_set == nullptr ||
        !m.get.is(_PyType_Lookup(property, "__get__"_n.ptr())) || !generic_getattribute(property))
        return std::nullopt;
    py::object fget = PlainObject(m.value).attr("fget"_n);
    if (!m.fget.is(fget.ptr())) return std::nullopt;
    // Without a class attribute of that name, _value_ is an instance
    // attribute or a miss.
    const bool instance_only = _PyType_Lookup(type, "_value_"_n.ptr()) == nullptr;
    memo.remember(sources, instance_only);
    return instance_only;
}

// member.value for the members of one read, their class checked once.
class ValueReader {
public:
    explicit ValueReader(const Machinery& m) : m_(m) {}

    // Reading .value of members of `type` is the standard read.
    bool standard(PyTypeObject* type) {
        if (checked_.ptr() == reinterpret_cast<PyObject*>(type)) return true;
        const std::optional<bool> instance_only = standard_value_read(m_, type);
        if (!instance_only) return false;
        checked_ = rt::borrow(reinterpret_cast<PyObject*>(type));
        instance_only_ = *instance_only;
        return true;
    }

    py::object read(py::handle member) {
        if (!standard(Py_TYPE(member.ptr()))) return {};
        if (!instance_only_) return PlainObject(member).attr("_value_"_n);
        // Only the instance dict can hold it.
        PyObject* dict = attribute_dict(member.ptr());
        if (dict == nullptr || !PyDict_CheckExact(dict)) return PlainObject(member).attr("_value_"_n);
        PyObject* value = PyDict_GetItemWithError(dict, "_value_"_n.ptr());
        if (value == nullptr && PyErr_Occurred()) rt::throw_error();
        return py::reinterpret_borrow<py::object>(value);
    }

private:
    const Machinery& m_;
    py::object checked_;  // the member class last found standard
    bool instance_only_ = false;
};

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

std::optional<MemberTables> member_tables(const Machinery& m, PyObject* cls) {
    const rt::Namespace len_ns = rt::Namespace::of_function(m.len.function.ptr());
    using Remembered = Memo<MemberTables, 4, 8>;
    static Remembered memo;
    const Remembered::Sources sources{cls, m.enum_type.ptr(), len_ns.globals, len_ns.builtins};
    if (std::optional<MemberTables> found = memo.find(sources)) return found;
    if (!m.iter.is(_PyType_Lookup(m.meta(), "__iter__"_n.ptr()))) return std::nullopt;
    const PlainClass reads(cls);
    py::object names = reads.attr("_member_names_"_n);
    py::object members = reads.attr("_member_map_"_n);
    if (!names || !PyList_CheckExact(names.ptr()) || !members || !PyDict_CheckExact(members.ptr())) return std::nullopt;
    py::object len = plain_global(len_ns, "len"_n);
    const bool standard_len = m.len.is(_PyType_Lookup(m.meta(), "__len__"_n.ptr())) && len && is_builtin<"len">(len);
    const MemberTables found{names.ptr(), members.ptr(), standard_len};
    memo.remember(sources, found);
    return found;
}

// The value lists last read, with what each was read from: the class (its
// version), its member tables, and every member (its class and attribute
// dict, with their versions). While all of that is unchanged the list is
// still what reading the values gives. Pointers are compared only with live
// objects (the tables the caller holds, and members they hold), never read.
class ValueLists {
public:
    py::object find(PyObject* cls, PyObject* names, PyObject* members, ValueReader& reader) const {
        for (const Entry& entry : entries_)
            if (entry.values && entry.cls == cls && entry.still(names, members, reader)) return entry.values;
        return {};
    }

    // Remembers `values`, read from the members `read` (name and member, in
    // order), when the class and its tables are still as they were before the
    // read (`cls_version`, `members_version`): nothing that ran meanwhile
    // (making an attribute dict allocates, and so may run code) changed them.
    void remember(PyObject* cls, std::uint64_t cls_version, PyObject* names, PyObject* members,
                  std::uint64_t members_version, const std::vector<std::pair<py::object, py::object>>& read,
                  const py::object& values, ValueReader& reader) {
        if (cls_version == 0 || members_version == 0) return;
        Entry entry{cls, cls_version, names, members, members_version, {}, values};
        for (const auto& [name, member] : read) {
            PyTypeObject* type = Py_TYPE(member.ptr());
            PyObject* dict = attribute_dict(member.ptr());
            const std::uint64_t type_version = version_of(reinterpret_cast<PyObject*>(type));
            if (dict == nullptr || type_version == 0) {
                PyErr_Clear();
                return;
            }
            entry.items.push_back({name.ptr(), member.ptr(), type, type_version, dict, version_of(dict)});
        }
        if (!entry.still(names, members, reader)) return;
        entries_[next_] = std::move(entry);
        next_ = (next_ + 1) % entries_.size();
    }

private:
    struct Item {
        PyObject* name;
        PyObject* member;
        PyTypeObject* type;
        std::uint64_t type_version;
        PyObject* dict;
        std::uint64_t dict_version;
    };
    struct Entry {
        PyObject* cls = nullptr;
        std::uint64_t cls_version = 0;
        PyObject* names = nullptr;
        PyObject* members = nullptr;
        std::uint64_t members_version = 0;
        std::vector<Item> items;
        py::object values;

        bool still(PyObject* live_names, PyObject* live_members, ValueReader& reader) const {
            if (version_of(cls) != cls_version || live_names != names || live_members != members ||
                version_of(members) != members_version ||
                PyList_GET_SIZE(names) != static_cast<Py_ssize_t>(items.size()))
                return false;
            // An unchanged member map holds the same members under the same names.
            for (std::size_t i = 0; i < items.size(); ++i) {
                const Item& item = items[i];
                if (PyList_GET_ITEM(names, i) != item.name || Py_TYPE(item.member) != item.type ||
                    version_of(reinterpret_cast<PyObject*>(item.type)) != item.type_version)
                    return false;
                PyObject* dict = attribute_dict(item.member);
                if (dict != item.dict || version_of(dict) != item.dict_version || !reader.standard(item.type))
                    return false;
            }
            return true;
        }
    };
    std::array<Entry, 4> entries_{};
    std::size_t next_ = 0;
};

// Kept for the life of the process: it holds references, which must not be
// dropped after the interpreter has finalised.
ValueLists& value_lists = *new ValueLists;

// cls._value2member_map_, when `cls(value)` would be the standard lookup in
// it: the metaclass's __call__ and the class's __new__ are the enum module's,
// the metaclass reads attributes as type does, and the `type` that __new__
// reads is the builtin. Borrowed (the class holds it); nullptr otherwise. The
// finding depends on the class, its metaclass, and the globals and builtins
// of Enum.__new__; it is remembered while they are unchanged.
PyObject* lookup_table(const Machinery& m, PyObject* cls) {
    PyTypeObject* meta = m.meta();
    const rt::Namespace new_ns = rt::Namespace::of_function(m.new_.function.ptr());
    using Remembered = Memo<PyObject*, 4, 4>;
    static Remembered memo;
    const Remembered::Sources sources{cls, m.enum_type.ptr(), new_ns.globals, new_ns.builtins};
    if (std::optional<PyObject*> table = memo.find(sources)) return *table;
    if (!m.call.is(_PyType_Lookup(meta, "__call__"_n.ptr())) || !type_getattribute(meta)) return nullptr;
    PyObject* meta_new = _PyType_Lookup(meta, "__new__"_n.ptr());
    if (meta_new != nullptr && Py_TYPE(meta_new)->tp_descr_set != nullptr) return nullptr;
    if (!m.new_.is(_PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), "__new__"_n.ptr()))) return nullptr;
    if (!plain_global(new_ns, "type"_n).is(py::handle(reinterpret_cast<PyObject*>(&PyType_Type))))
        return nullptr;
    py::object table = PlainClass(cls).attr("_value2member_map_"_n);
    if (!table || !PyDict_CheckExact(table.ptr())) return nullptr;
    memo.remember(sources, table.ptr());
    return table.ptr();
}

// EnumType.__iter__ is `(cls._member_map_[name] for name in cls._member_names_)`:
// the values of the members it gives, read while the tables are held and each
// step checked against the list as the list iterator checks it; empty when a
// read is not plain.
py::object read_values(const Machinery& m, py::handle cls, py::handle names, py::handle members) {
    const std::uint64_t cls_version = version_of(cls.ptr());
    const std::uint64_t members_version = version_of(members.ptr());
    ValueReader reader(m);
    py::object values = rt::new_list();
    std::vector<std::pair<py::object, py::object>> read;
    // A lookup by a str name runs no code when every key is a string.
    bool keys_checked = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
        py::object name = rt::borrow(PyList_GET_ITEM(names.ptr(), i));
        if (!PyUnicode_CheckExact(name.ptr())) return {};
        if (!keys_checked && !(keys_checked = str_keyed(members.ptr()))) return {};
        PyObject* found = PyDict_GetItemWithError(members.ptr(), name.ptr());
        if (found == nullptr) {
            if (PyErr_Occurred()) rt::throw_error();
            return {};
        }
        py::object member = rt::borrow(found);
        py::object value = reader.read(member);
        if (!value) return {};
        rt::check(PyList_Append(values.ptr(), value.ptr()));
        read.emplace_back(std::move(name), std::move(member));
    }
    // What ran meanwhile (a finaliser, say) changed the tables: the written
    // iteration, run now, reads them as they are.
    if (version_of(cls.ptr()) != cls_version || version_of(members.ptr()) != members_version) return {};
    value_lists.remember(cls.ptr(), cls_version, names.ptr(), members.ptr(), members_version, read, values, reader);
    return values;
}

}  // namespace

py::object enum_value(py::handle member) {
    const Machinery* m = machinery();
    if (m == nullptr || tracing()) return {};
    return ValueReader(*m).read(member);
}

// EnumType.__len__ is `len(cls._member_names_)`.
py::object enum_values(py::handle enumeration, bool sized) {
    PyObject* cls = enumeration.ptr();
    const Machinery* m = for_class(cls);
    if (m == nullptr || !m->iter.unchanged() || (sized && !m->len.unchanged())) return {};
    const std::optional<MemberTables> tables = member_tables(*m, cls);
    if (!tables || (sized && !tables->standard_len)) return {};
    py::object names = rt::borrow(tables->names);
    py::object members = rt::borrow(tables->members);
    ValueReader reader(*m);
    if (py::object values = value_lists.find(cls, names.ptr(), members.ptr(), reader)) return values;
    return read_values(*m, enumeration, names, members);
}

// EnumType.__call__(cls, value) with names=None is `cls.__new__(cls, value)`;
// Enum.__new__ first tests `type(value) is cls`, then returns
// `cls._value2member_map_[value]` when it holds the value.
py::object enum_lookup(py::handle enumeration, py::handle value) {
    PyObject* cls = enumeration.ptr();
    const Machinery* m = for_class(cls);
    if (m == nullptr || !PyUnicode_CheckExact(value.ptr())) return {};
    // Functions' code and defaults are not versioned: tested each time.
    if (!m->call.unchanged() || PyFunction_GET_DEFAULTS(m->call.function.ptr()) != m->call_defaults.ptr() ||
        !m->new_.unchanged())
        return {};
    PyObject* table = lookup_table(*m, cls);
    if (table == nullptr || !str_keyed(table)) return {};
    PyObject* member = PyDict_GetItemWithError(table, value.ptr());
    if (member == nullptr && PyErr_Occurred()) rt::throw_error();
    return py::reinterpret_borrow<py::object>(member);
}

py::object member_value(py::handle member) {
    if (py::object value = enum_value(member)) return value;
    return rt::attr(member, "value"_n);
}

py::object member_values(py::handle enumeration) {
    if (py::object values = enum_values(enumeration)) return values;
    py::object values = rt::new_list();
    rt::for_each(enumeration, [&](py::object member) { rt::check(PyList_Append(values.ptr(), rt::attr(member, "value"_n).ptr())); });
    return values;
}

}  // namespace vorn::fast
