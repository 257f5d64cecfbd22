// GP0 ring and GPU diagnostics. The ring and the transfer histories are not kept yet: recording
// accepts every report and stores nothing.
#include "gpu/gpu_ring.h"

void gp0_ring_record(const uint32_t*, int) {}
void gpu_a0_history_begin(int, int, int, int) {}
void gpu_a0_history_note_word(uint32_t) {}
void gpu_c0_history_begin(int, int, int, int) {}
void gpu_c0_history_note_word(uint32_t, int) {}
