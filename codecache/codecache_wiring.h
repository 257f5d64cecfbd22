// Puts the code cache behind the machine core's hook table (core/codecache_hooks.h). Called once
// at bring-up by the runtime's wiring.
#pragma once

void codecache_install_hooks(void);
