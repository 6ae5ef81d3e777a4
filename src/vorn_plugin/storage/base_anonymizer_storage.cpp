#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void storage_base_anonymizer_storage(Module& module) { module.prologue("Interface for Anonymizer Storage."); }

}  // namespace vorn::bodies
