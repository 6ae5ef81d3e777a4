// Guards of native fast paths. Each is a few pointer comparisons that tell
// whether an operation would run only the interpreter's own machinery (no
// Python code, no hook a host installed), so that doing its work directly
// gives the same result with nothing else to tell the two apart. A fast path
// that cannot show this steps aside, having done nothing observable, and the
// generic protocol runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "runtime/names.hpp"
#include "runtime/python.hpp"

namespace vorn::rt {

// A profile or trace function is set on this thread. Fast paths that leave out
// Python frames step aside then, so a tracer sees every frame.
bool tracing();

// `object` is the builtin function `name` of the interpreter's builtins
// module: the same C function, whatever name it is bound under.
bool is_builtin_function(py::handle object, const char* name, const PyMethodDef*& cache);

template <Literal Name>
bool is_builtin(py::handle object) {
    static const PyMethodDef* cache = nullptr;
    return is_builtin_function(object, Name.text, cache);
}

// Attribute reads on instances of `type` are the generic ones
// (object.__getattribute__, with a __getattr__ only for misses).
bool generic_getattribute(PyTypeObject* type);

// Attribute reads on classes whose metaclass is `metatype` are type's own.
bool type_getattribute(PyTypeObject* metatype);

// hash() and == of `object` are those of str.
bool str_semantics(PyObject* object);

// Every key of the exact dict `dict` has str's hash and ==, so looking up a key
// with str semantics compares nothing but strings. Remembers a few dicts of
// exact str keys by identity and version, so asking again about an unchanged
// one costs no pass over it.
bool str_keyed(PyObject* dict);

// The instance dict of `object` as a dict we may read, or nullptr when it has
// none. `hidden` is set when the interpreter keeps its attributes inline
// instead, where only the generic attribute read reaches them.
PyObject* instance_dict(PyObject* object, bool& hidden);

// Reads of the attributes of one object that run no Python code: its type
// reads attributes generically, and the class attribute of the name is absent,
// no descriptor, or a plain function (which binds without code). The checks of
// the type are made once.
class PlainObject {
public:
    explicit PlainObject(py::handle object);

    // `object.name`; empty when the read is not plain, and on a miss (which
    // would run __getattr__ or raise).
    py::object attr(py::handle name) const;

    // The function that `object.name` binds to the object: a plain function
    // found on the class that no instance attribute shadows. Borrowed; nullptr
    // otherwise.
    PyObject* method(py::handle name) const;

private:
    py::object instance_value(py::handle name) const;  // the instance attribute, or empty

    PyObject* object_;
    PyTypeObject* type_;
    bool generic_;
    bool hidden_ = false;       // instance attributes kept inline by the interpreter, not in a dict we may read
    PyObject* dict_ = nullptr;  // the instance dict otherwise, when there is one
};

// `object.name` when the read is plain (PlainObject::attr).
py::object plain_attr(py::handle object, py::handle name);

// Reads of class attributes that run no Python code: the metaclass reads
// attributes as type does and has none of that name, and the class attribute
// is no descriptor.
class PlainClass {
public:
    explicit PlainClass(py::handle cls);

    // `cls.name`; borrowed, nullptr when the read is not plain or misses.
    PyObject* attr(py::handle name) const;

private:
    PyTypeObject* cls_ = nullptr;  // nullptr when reads of this class are not plain
};

// `cls.name` when the read is plain; borrowed, nullptr otherwise.
PyObject* plain_class_attr(py::handle cls, py::handle name);

// `cls.name`: the plain read when it applies, else the generic one.
py::object class_attr(py::handle cls, py::handle name);

// A module-level name as code running with `globals` reads it, when both
// namespaces are dicts: borrowed; nullptr on a miss or when a namespace is not
// a dict.
PyObject* plain_global(PyObject* globals, py::handle name);

// The same for the names the code of `function` reads (its globals, then the
// builtins it captured).
PyObject* function_global(PyObject* function, py::handle name);

// `function` is a function object running `code` (so its code was not
// replaced).
bool runs_code(PyObject* function, PyObject* code);

// The version the interpreter keeps of a class or a dict: a class gets a new
// version tag whenever it or one of its bases changes, a dict a new version
// whenever it changes, and no number is given twice. Zero when there is none
// (a class whose tag is not valid, or another kind of object).
std::uint64_t version_of(PyObject* class_or_dict);

// What a check found, remembered together with the classes and dicts it read
// and their versions: while each of them is the same object, unchanged, the
// check would find the same. Borrowed objects in `Found` stay valid as long as
// the classes and dicts that hold them are unchanged. Keeps the last `Slots`
// findings.
template <class Found, std::size_t N, std::size_t Slots = 1>
class Memo {
public:
    using Sources = std::array<PyObject*, N>;

    // The finding, when `sources` are remembered ones, each unchanged.
    const Found* find(const Sources& sources) const {
        for (const Entry& entry : entries_)
            if (entry.found && entry.sources == sources && entry.unchanged()) return &*entry.found;
        return nullptr;
    }

    // Remembers `found` for `sources` as they are now (in place of the oldest
    // finding) and gives the remembered copy; nothing, and nullptr, when one
    // of them has no version.
    const Found* remember(const Sources& sources, const Found& found) {
        Entry& entry = entries_[next_];
        entry.found.reset();
        for (std::size_t i = 0; i < N; ++i)
            if ((entry.versions[i] = version_of(sources[i])) == 0) return nullptr;
        entry.sources = sources;
        entry.found = found;
        next_ = (next_ + 1) % Slots;
        return &*entry.found;
    }

private:
    struct Entry {
        Sources sources{};
        std::array<std::uint64_t, N> versions{};
        std::optional<Found> found;

        bool unchanged() const {
            for (std::size_t i = 0; i < N; ++i)
                if (version_of(sources[i]) != versions[i]) return false;
            return true;
        }
    };
    std::array<Entry, Slots> entries_{};
    std::size_t next_ = 0;
};

// What `capture` takes of the standard library for a fast path, taken on first
// use and kept for the life of the process; nullptr when it gives nothing (the
// objects are not the ones the fast path stands in for) or fails, and then for
// good. Capturing may run Python code and so let other threads in; the first
// to finish publishes.
template <class Taken>
const Taken* taken_once(std::optional<Taken> (*capture)()) {
    static const Taken* published = nullptr;
    static bool unavailable = false;
    if (published != nullptr || unavailable) return published;
    std::optional<Taken> made;
    try {
        made = capture();
    } catch (py::error_already_set&) {
        made.reset();
    }
    if (published != nullptr || unavailable) return published;
    if (!made) {
        unavailable = true;
        return nullptr;
    }
    published = new Taken(std::move(*made));
    return published;
}

// A function of a standard module and the code it had when it was taken.
struct StandardFunction {
    py::object function;
    PyObject* code = nullptr;

    // `found` is this function, still running its own code.
    bool is(PyObject* found) const { return found == function.ptr() && runs_code(found, code); }
};

// `function` when it is a function defined in the file `filename` under
// `qualname`; nullopt otherwise.
std::optional<StandardFunction> standard_function(PyObject* function, const char* qualname, py::handle filename);

// The value of `name` in the dict of the module `module`, read as attribute
// access on an exact module reads it; borrowed, nullptr otherwise.
PyObject* module_entry(PyObject* module, py::handle name);

}  // namespace vorn::rt
