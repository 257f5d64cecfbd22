// Puts the diagnostics behind the machine's diagnostic hook table (base/diag_hooks.h). Every
// program that runs the machine calls it once at bring-up, before the first guest instruction.
#pragma once

void debug_install_diag_hooks(void);
