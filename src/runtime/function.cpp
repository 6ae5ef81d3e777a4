#include "runtime/function.hpp"

#include "runtime/code.hpp"
#include "runtime/names.hpp"

namespace vorn::rt {

using namespace literals;

Call::Call(PyObject* const* args, Py_ssize_t nargs) : args_(args), nargs_(nargs), globals_(PyEval_GetGlobals()) {
    if (globals_ == nullptr) raise(PyExc_SystemError, "native body called without a Python frame");
}

void Call::raise_arity() { raise(PyExc_TypeError, "native body called with too few arguments"); }

py::object Call::lookup(py::handle name) const { return lookup_global(globals_, name); }

namespace {

struct Signature {
    std::vector<const char*> varnames;
    CodeShape shape;
    py::list defaults;
    py::dict kwdefaults;
    py::dict annotations;
};

// Orders the parameters as a code object stores its locals and collects the
// defaults and annotations in parameter order.
Signature signature_of(const FunctionDef& def) {
    Signature sig;
    auto add = [&](Kind kind) {
        for (const Param& p : def.params) {
            if (p.kind != kind) continue;
            sig.varnames.push_back(p.name);
            if (p.default_) {
                if (kind == Kind::positional) sig.defaults.append(p.default_);
                else if (kind == Kind::keyword_only) sig.kwdefaults[p.name] = p.default_;
                else raise(PyExc_SystemError, "a variadic parameter cannot have a default");
            } else if (kind == Kind::positional && !sig.defaults.empty()) {
                raise(PyExc_SystemError, "parameter without a default follows one with a default");
            }
        }
    };
    add(Kind::positional);
    add(Kind::keyword_only);
    add(Kind::var_positional);
    add(Kind::var_keyword);
    for (const Param& p : def.params)
        if (p.annotation) sig.annotations[p.name] = p.annotation;
    if (def.returns) sig.annotations["return"_n] = def.returns;

    for (const Param& p : def.params) {
        switch (p.kind) {
            case Kind::positional: ++sig.shape.argcount; break;
            case Kind::keyword_only: ++sig.shape.kwonlyargcount; break;
            case Kind::var_positional: sig.shape.varargs = true; break;
            case Kind::var_keyword: sig.shape.varkeywords = true; break;
        }
    }
    sig.shape.varnames = sig.varnames;
    sig.shape.freevars = def.freevars;
    return sig;
}

}  // namespace

py::object make_function(const FunctionDef& def, py::handle globals, py::handle closure) {
    Signature sig = signature_of(def);
    py::object native = steal(PyCFunction_NewEx(def.body, nullptr, nullptr));
    py::str name(def.name);
    py::str qualname(def.qualname ? def.qualname : def.name);
    py::object filename = lookup_global(globals, "__file__"_n);
    py::object code = forwarding_code(native, sig.shape, filename, name, qualname);
    py::object fn = steal(PyFunction_NewWithQualName(code.ptr(), globals.ptr(), qualname.ptr()));
    if (!sig.defaults.empty()) check(PyFunction_SetDefaults(fn.ptr(), py::tuple(sig.defaults).ptr()));
    if (!sig.kwdefaults.empty()) check(PyFunction_SetKwDefaults(fn.ptr(), sig.kwdefaults.ptr()));
    check(PyFunction_SetAnnotations(fn.ptr(), sig.annotations.ptr()));
    if (!def.freevars.empty()) check(PyFunction_SetClosure(fn.ptr(), closure.ptr()));
    if (def.doc) fn.attr("__doc__") = py::str(def.doc);
    return fn;
}

py::tuple make_cells(std::initializer_list<py::handle> values) {
    py::tuple cells(values.size());
    Py_ssize_t i = 0;
    for (py::handle v : values) PyTuple_SET_ITEM(cells.ptr(), i++, check(PyCell_New(v.ptr())));
    return cells;
}

}  // namespace vorn::rt
