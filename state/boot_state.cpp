// Machine state. No capture can be requested yet, so the trigger does nothing.
#include "state/boot_state.h"

void boot_state_trigger_capture(GuestCpuContext*) {}
