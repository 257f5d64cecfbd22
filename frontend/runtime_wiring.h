// The runtime's wiring: fills every hook table through which a lower layer calls up into the
// layers built on it (diagnostics, code cache, mods, renderers, netplay, the front end). Every
// program that runs the machine calls it once at bring-up, before the first guest instruction.
#pragma once

void runtime_wiring_install(void);
