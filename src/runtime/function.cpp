#include "runtime/function.hpp"

#include "runtime/code.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"

namespace vorn::rt {

using namespace literals;

py::object no_op(const Call&) { return py::none(); }

Call::Call(PyObject* self, PyObject* const* args, Py_ssize_t nargs)
    : self_(self), args_(args), nargs_(nargs), ns_(Namespace::current()) {}

void Call::raise_arity() { raise(PyExc_TypeError, "native body called with too few arguments"); }

py::handle Call::nested_code(std::size_t i) const {
    // The index is checked against the tuple itself: with two nested definitions, 0 and 1 pass and
    // 2 raises.
    if (self_ == nullptr || !PyTuple_Check(self_) || static_cast<Py_ssize_t>(i) >= PyTuple_GET_SIZE(self_))
        raise(PyExc_SystemError, "native body has no such nested definition");
    return PyTuple_GET_ITEM(self_, i);
}

namespace {

// The parameters in the order a code object stores its locals.
struct Shape {
    std::vector<const char*> varnames;
    CodeShape code;
};

// For parameters (a, *args, k) the names come out as a, k, args, with argcount 1, kwonlyargcount 1
// and varargs set. A body indexes its Call in this order, not in the order of declaration.
Shape shape_of(const FunctionDef& def) {
    Shape shape;
    for (Kind kind : {Kind::positional, Kind::keyword_only, Kind::var_positional, Kind::var_keyword})
        for (const Param& p : def.params)
            if (p.kind == kind) shape.varnames.push_back(p.name);
    for (const Param& p : def.params) {
        switch (p.kind) {
            case Kind::positional: ++shape.code.argcount; break;
            case Kind::keyword_only: ++shape.code.kwonlyargcount; break;
            case Kind::var_positional: shape.code.varargs = true; break;
            case Kind::var_keyword: shape.code.varkeywords = true; break;
        }
    }
    shape.code.varnames = shape.varnames;
    shape.code.freevars = def.freevars;
    return shape;
}

py::object make_code(const FunctionDef& def, py::handle filename, py::handle qualname, bool inside_function = false) {
    py::object nested;
    if (!def.nested.empty()) {
        nested = new_tuple(def.nested.size());
        for (std::size_t i = 0; i < def.nested.size(); ++i) {
            const FunctionDef& inner = *def.nested[i];
            py::object inner_qualname = steal(PyUnicode_FromFormat("%U.<locals>.%s", qualname.ptr(), inner.name));
            PyTuple_SET_ITEM(nested.ptr(), i, make_code(inner, filename, inner_qualname, true).release().ptr());
        }
    }
    py::object native = steal(PyCFunction_NewEx(def.body, nested.ptr(), nullptr));
    Shape shape = shape_of(def);
    shape.code.nested = inside_function;
    py::str name = identifier(def.name);
    return forwarding_code(native, shape.code, filename, name, qualname);
}

// Defaults, keyword defaults, annotations, closure and doc, as `def` states them.
void apply_attributes(const py::object& fn, const FunctionDef& def, py::handle closure) {
    py::list defaults = new_list();
    py::dict kwdefaults = new_dict();
    py::dict annotations = new_dict();
    bool defaulted = false;
    for (const Param& p : def.params) {
        if (p.annotation) check(PyDict_SetItem(annotations.ptr(), identifier(p.name).ptr(), p.annotation.ptr()));
        if (!p.default_) {
            if (p.kind == Kind::positional && defaulted)
                raise(PyExc_SystemError, "parameter without a default follows one with a default");
            continue;
        }
        switch (p.kind) {
            case Kind::positional: append(defaults, p.default_); defaulted = true; break;
            case Kind::keyword_only:
                check(PyDict_SetItem(kwdefaults.ptr(), identifier(p.name).ptr(), p.default_.ptr()));
                break;
            default: raise(PyExc_SystemError, "a variadic parameter cannot have a default");
        }
    }
    if (def.returns) check(PyDict_SetItem(annotations.ptr(), "return"_n.ptr(), def.returns.ptr()));
    if (PyList_GET_SIZE(defaults.ptr()) > 0)
        check(PyFunction_SetDefaults(fn.ptr(), steal(PyList_AsTuple(defaults.ptr())).ptr()));
    if (PyDict_GET_SIZE(kwdefaults.ptr()) > 0) check(PyFunction_SetKwDefaults(fn.ptr(), kwdefaults.ptr()));
    check(PyFunction_SetAnnotations(fn.ptr(), annotations.ptr()));
    if (!def.freevars.empty()) check(PyFunction_SetClosure(fn.ptr(), closure.ptr()));
    if (def.doc) check(PyObject_SetAttr(fn.ptr(), "__doc__"_n.ptr(), text(def.doc).ptr()));
}

py::object function_from_code(py::handle code, const FunctionDef& def, py::handle globals, py::handle closure) {
    PyObject* qualname = reinterpret_cast<PyCodeObject*>(code.ptr())->co_qualname;
    py::object fn = steal(PyFunction_NewWithQualName(code.ptr(), globals.ptr(), qualname));
    apply_attributes(fn, def, closure);
    return fn;
}

}  // namespace

py::object make_function(const FunctionDef& def, py::handle globals, py::handle qualname, py::handle closure) {
    const Namespace ns{globals.ptr(), PyEval_GetBuiltins()};
    py::object code = make_code(def, ns.lookup("__file__"_n), qualname);
    return function_from_code(code, def, globals, closure);
}

// The parameters come from the stored code object but defaults and annotations from def, so def
// must describe the same definition as index i.
py::object make_nested(const Call& call, std::size_t i, const FunctionDef& def, py::handle closure) {
    return function_from_code(call.nested_code(i), def, call.globals(), closure);
}

py::tuple make_cells(std::initializer_list<py::handle> values) {
    py::tuple cells = new_tuple(values.size());
    Py_ssize_t i = 0;
    for (py::handle v : values) PyTuple_SET_ITEM(cells.ptr(), i++, check(PyCell_New(v.ptr())));
    return cells;
}

}  // namespace vorn::rt
