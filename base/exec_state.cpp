/*
 * Storage for the execution phase and the dirty-RAM code generation.
 */
#include "base/exec_state.h"

int32_t g_exec_phase = 0;
uint32_t g_dirty_ram_code_gen = 1;
