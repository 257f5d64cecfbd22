// GTE. No command is computed yet: registers read 0, writes are dropped and commands do nothing.
#include "gpu/gte.h"

void gte_execute(GuestCpuContext*, uint32_t) {}
uint32_t gte_read_data(GuestCpuContext*, uint32_t) { return 0; }
uint32_t gte_read_ctrl(GuestCpuContext*, uint32_t) { return 0; }
void gte_write_data(GuestCpuContext*, uint32_t, uint32_t) {}
void gte_write_ctrl(GuestCpuContext*, uint32_t, uint32_t) {}
void gte_precision_store_word(uint32_t, uint32_t) {}
