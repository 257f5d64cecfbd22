// Game-start flag and its one-time actions.
#include "debug/fntrace.h"

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "disc/cdrom.h"
#include "state/boot_state.h"

uint64_t g_fntrace_seq = 0;
PsxFnTraceRecord* g_fntrace_ring = nullptr;

static int s_game_started = 0;
static uint32_t s_game_entry_phys = 0;

void fntrace_set_game_range(uint32_t entry_pc, uint32_t) {
    s_game_started = 0;
    s_game_entry_phys = entry_pc & 0x1FFFFFFFu;
}

int fntrace_is_game_started(void) { return s_game_started; }

void fntrace_mark_game_started(GuestCpuContext* context) {
    if (s_game_started) return;
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(context);
}

void fntrace_maybe_mark_game_started(GuestCpuContext* context, uint32_t pc) {
    if (s_game_started || s_game_entry_phys == 0) return;
    if ((pc & 0x1FFFFFFFu) != s_game_entry_phys) return;
    fntrace_mark_game_started(context);
}
