// Why a guest run stopped on its own: the interpreter's record, read when the session ends.
#include "core/run_status.h"

#include <cstdio>

#include "core/dirty_ram_interp.h"

static int s_stopped;
static uint64_t s_insns_at_stop;  // interpreted instructions when it stopped
static char s_text[RUN_STOP_TEXT_CAP];

void run_stop_record_unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    s_stopped = 1;
    s_insns_at_stop = g_dirty_ram_insns_run;
    std::snprintf(s_text, sizeof s_text, "interpreter stopped at PC=0x%08X on instruction 0x%08X: %s", pc, insn,
                  reason ? reason : "unsupported instruction");
}

void run_stop_clear(void) {
    if (!s_stopped) return;
    s_stopped = 0;
    s_text[0] = '\0';
}

// Any instruction interpreted since means the guest went on (an exception handler that stopped
// returns to the code it interrupted without a new dispatch).
int run_stop_failed(void) { return s_stopped && g_dirty_ram_insns_run == s_insns_at_stop; }

const char* run_stop_text(void) { return s_text; }
