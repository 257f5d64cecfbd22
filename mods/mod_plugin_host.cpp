// The built-in plugins' setter table.
#include "mods/mod_plugin_host.h"

static const ModPluginHostTable* s_host = nullptr;

void mod_plugin_host_install(const ModPluginHostTable* table) { s_host = table; }

const ModPluginHostTable* mod_plugin_host(void) { return s_host; }
