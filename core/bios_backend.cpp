#include "core/bios_backend.h"

int32_t g_psx_call_bail = 0;
