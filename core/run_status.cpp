// Why a guest run stopped on its own: the interpreter's record, read when the session ends.
#include "core/run_status.h"

#include <cstdio>

int g_run_stopped;
uint64_t g_run_stop_insns;
static char s_text[RUN_STOP_TEXT_CAP];

void run_stop_record_unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    g_run_stopped = 1;
    g_run_stop_insns = g_dirty_ram_insns_run;
    std::snprintf(s_text, sizeof s_text, "interpreter stopped at PC=0x%08X on instruction 0x%08X: %s", pc, insn,
                  reason ? reason : "unsupported instruction");
}

void run_stop_clear(void) {
    if (!g_run_stopped) return;
    g_run_stopped = 0;
    s_text[0] = '\0';
}

const char* run_stop_text(void) { return s_text; }
