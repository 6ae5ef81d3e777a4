// The module bodies of the package, one per module table entry.
#pragma once

namespace vorn::loader {
class Module;
}

namespace vorn::bodies {

using loader::Module;

void vorn_plugin(Module&);
void config(Module&);
void config_app_config(Module&);
void config_constant(Module&);
void pipeline(Module&);
void pipeline_base_pipeline_preset_config(Module&);
void pipeline_pipeline_handler(Module&);
void pipeline_pipeline_plugin(Module&);
void storage(Module&);
void storage_base_anonymizer_storage(Module&);
void storage_base_chat_history_storage(Module&);
void supported_models(Module&);
void tools(Module&);
void tools_decorators(Module&);

}  // namespace vorn::bodies
