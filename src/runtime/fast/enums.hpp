// Reads through the standard enum machinery, done directly.
//
// Iterating an enumeration class, `member.value` and lookup by value are
// Python code in the enum module (EnumType.__iter__, the enum property's
// __get__ over Enum.value, EnumType.__call__ and Enum.__new__). When the
// enumeration, its metaclass and its members still use exactly those functions,
// and what they read is plain data, the answer is read directly from the same
// data (_member_names_, _member_map_, _value_, _value2member_map_). The fast
// forms give an empty object when they cannot show that; the caller then runs
// the generic protocol. The enum module's functions are taken once per
// process and compared by identity (and their code) on every call.
#pragma once

#include "runtime/python.hpp"

namespace vorn::fast {

// `member.value`; empty when not the standard read.
py::object enum_value(py::handle member);

// `[member.value for member in enumeration]`, a list the caller must not
// change; with `sized`, also what asking for the length of the enumeration
// (as list() and sorted() do) would run. Empty when not the standard
// iteration and reads.
py::object enum_values(py::handle enumeration, bool sized = false);

// `enumeration(value)` for a str value that names a member; empty when not the
// standard lookup, and when no member has that value (the generic call then
// raises the enum module's own error).
py::object enum_lookup(py::handle enumeration, py::handle value);

// `member.value`, the fast read or the generic one.
py::object member_value(py::handle member);

// `[member.value for member in enumeration]`, the fast reads or the generic
// iteration; a list the caller must not change.
py::object member_values(py::handle enumeration);

}  // namespace vorn::fast
