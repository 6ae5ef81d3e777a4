// Calls of the standard base64 module's b64encode and b64decode, done
// directly.
//
// Both are Python code over binascii's C functions. When the module a body
// reads as `base64` is the standard one, its function is still the one it
// defined, and the names that function reads still give the standard objects,
// the binascii function it would call is called directly, without its frame.
// The fast forms give an empty object when they cannot show that, or when
// binascii reports an error (the written call then raises it, from the frames
// it is raised in); they run no Python code and change nothing. The module's
// functions are taken once per process and compared by identity (and their
// code) on every call.
#pragma once

#include "runtime/python.hpp"

namespace vorn::fast {

// `base64.b64encode(data)` for a bytes `data`, `base64` being `module`.
py::object b64encode(py::handle module, py::handle data);

// `base64.b64decode(text)` for an exact str `text`, `base64` being `module`.
py::object b64decode(py::handle module, py::handle text);

}  // namespace vorn::fast
