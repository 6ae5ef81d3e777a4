#include "runtime/code.hpp"

#include <cstdint>
#include <string>

#include "runtime/errors.hpp"
#include "runtime/names.hpp"
#include "runtime/objects.hpp"

namespace vorn::rt {

using namespace literals;

namespace {

// CPython 3.11 opcodes used by the forwarding code.
enum Op : std::uint8_t {
    CACHE = 0,
    PUSH_NULL = 2,
    RETURN_VALUE = 83,
    LOAD_CONST = 100,
    LOAD_FAST = 124,
    LOAD_DEREF = 137,
    EXTENDED_ARG = 144,
    COPY_FREE_VARS = 149,
    RESUME = 151,
    PRECALL = 166,
    CALL = 171,
};
// The interpreter steps over these inline cache units after PRECALL and CALL, so a wrong count
// would make it resume at the wrong unit.
constexpr int kPrecallCaches = 1;
constexpr int kCallCaches = 4;
static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000, "forwarding code is CPython 3.11 bytecode");

class Bytecode {
public:
    void emit(Op op, unsigned arg = 0, int caches = 0) {
        for (int shift = 24; shift > 0; shift -= 8)
            if (arg >> shift) unit(EXTENDED_ARG, (arg >> shift) & 0xFF);
        unit(op, arg & 0xFF);
        for (int i = 0; i < caches; ++i) unit(CACHE, 0);
    }
    void call(unsigned nargs) {
        emit(PRECALL, nargs, kPrecallCaches);
        emit(CALL, nargs, kCallCaches);
        emit(RETURN_VALUE);
    }
    py::bytes code() const { return bytes(bytes_); }

    // "No column" entries: every unit on the first line.
    py::bytes linetable() const {
        constexpr int kNoColumns = 13;
        std::string table;
        for (std::size_t left = units(); left > 0;) {
            std::size_t span = left < 8 ? left : 8;
            table.push_back(static_cast<char>(0x80 | (kNoColumns << 3) | (span - 1)));
            table.push_back('\0');  // line delta 0
            left -= span;
        }
        return bytes(table);
    }

private:
    std::size_t units() const { return bytes_.size() / 2; }
    void unit(std::uint8_t op, std::uint8_t arg) {
        bytes_.push_back(static_cast<char>(op));
        bytes_.push_back(static_cast<char>(arg));
    }
    std::string bytes_;
};

py::tuple names_tuple(std::span<const char* const> names) {
    py::tuple result = new_tuple(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        PyTuple_SET_ITEM(result.ptr(), i, intern(names[i]));  // the tuple takes intern()'s new reference
    return result;
}

py::object new_code(int argcount, int kwonly, int nlocals, int stacksize, int flags, const Bytecode& bc,
                     const py::tuple& consts, const py::tuple& varnames, const py::tuple& freevars,
                     py::handle filename, py::handle name, py::handle qualname) {
    py::tuple empty = tuple_of({});
    py::bytes code = bc.code();
    py::bytes linetable = bc.linetable();
    py::bytes exceptiontable = bytes("");
    PyCodeObject* result = PyCode_NewWithPosOnlyArgs(
        argcount, 0, kwonly, nlocals, stacksize, flags, code.ptr(), consts.ptr(), empty.ptr(), varnames.ptr(),
        freevars.ptr(), empty.ptr(), filename.ptr(), name.ptr(), qualname.ptr(), 1, linetable.ptr(),
        exceptiontable.ptr());
    return steal(reinterpret_cast<PyObject*>(result));
}

}  // namespace

py::object forwarding_code(py::handle native, const CodeShape& shape, py::handle filename, py::handle name,
                           py::handle qualname) {
    const auto nlocals = static_cast<unsigned>(shape.varnames.size());
    const auto nfree = static_cast<unsigned>(shape.freevars.size());
    Bytecode bc;
    if (nfree) bc.emit(COPY_FREE_VARS, nfree);
    bc.emit(RESUME, 0);
    bc.emit(PUSH_NULL);
    bc.emit(LOAD_CONST, 0);
    for (unsigned i = 0; i < nlocals; ++i) bc.emit(LOAD_FAST, i);
    for (unsigned j = 0; j < nfree; ++j) bc.emit(LOAD_DEREF, nlocals + j);
    bc.call(nlocals + nfree);

    int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    if (shape.varargs) flags |= CO_VARARGS;
    if (shape.varkeywords) flags |= CO_VARKEYWORDS;
    if (shape.nested) flags |= CO_NESTED;
    py::tuple consts = tuple_of({native});
    return new_code(shape.argcount, shape.kwonlyargcount, static_cast<int>(nlocals),
                    static_cast<int>(nlocals + nfree + 2), flags, bc, consts, names_tuple(shape.varnames),
                    names_tuple(shape.freevars), filename, name, qualname);
}

py::object module_code(py::handle native, py::handle argument, py::handle filename) {
    Bytecode bc;
    bc.emit(RESUME, 0);
    bc.emit(PUSH_NULL);
    bc.emit(LOAD_CONST, 0);
    bc.emit(LOAD_CONST, 1);
    bc.call(1);
    py::tuple consts = tuple_of({native, argument});
    py::tuple empty = tuple_of({});
    py::handle name = "<module>"_n;
    return new_code(0, 0, 0, 3, 0, bc, consts, empty, empty, filename, name, name);
}

}  // namespace vorn::rt
