// Class creation as a class statement performs it.
#pragma once

#include <functional>
#include <span>

#include "runtime/scope.hpp"

namespace vorn::rt {

struct ClassDef {
    const char* name;
    const char* qualname = nullptr;  // nullptr: the name
    const char* doc = nullptr;       // nullptr: no __doc__ in the namespace
};

using ClassBody = std::function<void(const Scope& body)>;

// Resolves the bases (types.resolve_bases), prepares the namespace with the
// most derived metaclass (types.prepare_class), stores __module__, __doc__ and
// __qualname__, runs `fill` in a class-body scope, adds __orig_bases__ when
// resolving changed the bases, and calls the metaclass.
py::object make_class(const Scope& scope, const ClassDef& def, py::handle bases, const ClassBody& fill,
                      py::handle keywords = {});

struct Member {
    const char* name;
    const char* value;
};

// An enumeration made as a class statement makes it: `bases` (for example the
// StrEnum class), then each member bound to its str value in order.
py::object make_enum(const Scope& scope, const ClassDef& def, py::handle bases, std::span<const Member> members);

}  // namespace vorn::rt
