#include "loader/module.hpp"
#include "vorn_plugin/bodies.hpp"

namespace vorn::bodies {

void storage_base_chat_history_storage(Module& module) { module.prologue("Interface for Chat History Storage."); }

}  // namespace vorn::bodies
