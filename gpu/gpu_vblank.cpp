// VBlank tick and the present hand-off. Once per emulated frame the interrupt controller calls
// the tick: the field flips, the per-frame statistics roll over, the mod runtime and the card
// workaround get their turn, IRQ0 is requested and the host frame runs. In netplay the host frame
// must not run inside guest code that a rollback could cut short, so the tick only owes a present
// and an interrupt check point pays it at a safe moment.
#include "audio_input/sio.h"
#include "base/irq_lines.h"
#include "gpu/gpu_hooks.h"
#include "gpu/gpu_state.h"

enum : int32_t { DOFF_MIN_RESET = 0x7FFFFFFF, DOFF_MAX_RESET = int32_t(0x80000001) };

// Two places in the game's code where the host frame must not run.
static constexpr uint32_t kNoPresentPcs[] = {0x8006CD54, 0x800768C8};

int32_t g_doff_min_this = DOFF_MIN_RESET, g_doff_max_this = DOFF_MAX_RESET, g_doff_cnt_this = 0;
int32_t g_doff_min_last = DOFF_MIN_RESET, g_doff_max_last = DOFF_MAX_RESET, g_doff_cnt_last = 0;

static void (*vblank_callback)(void);
static int32_t s_present_pending;
static int32_t s_flushing_present;

// What the GPU knows by itself; the runtime's wiring installs the machine's and netplay's answers.
static int no_netplay(void) { return 0; }
static uint32_t no_pc(void) { return 0; }
static const GpuPresentFacts kDeviceFacts = {
    no_netplay, psx_get_in_exception, sio_hold_present_for_card, no_pc, no_pc, no_pc,
};
static const GpuPresentFacts* s_facts = &kDeviceFacts;

void gpu_vblank_set_present_facts(const GpuPresentFacts* facts) { s_facts = facts ? facts : &kDeviceFacts; }

void gpu_set_vblank_callback(void (*callback)(void)) { vblank_callback = callback; }

void gpu_vblank_note_draw_offset(int32_t y) {
    if (y < g_doff_min_this) g_doff_min_this = y;
    if (y > g_doff_max_this) g_doff_max_this = y;
    ++g_doff_cnt_this;
}

static void draw_offset_stats_roll(void) {
    if (g_doff_cnt_this > 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = DOFF_MIN_RESET;
    g_doff_max_this = DOFF_MAX_RESET;
    g_doff_cnt_this = 0;
}

void gpu_vblank_tick(void) {
    GpuState& s = g_gpu;
    const int32_t previous_lcf = s.lcf;
    s.lcf ^= 1;
    if (s.vertical_interlace) s.interlace_field = previous_lcf;
    draw_offset_stats_roll();
    split_trace_age_at_vblank();
    s.gpustat_poll_count = 0;
    g_gpu_hooks->mod_runtime_on_vblank();
    sio_owx_card_unstick_pump();
    psx_irq_raise(IRQ_VBLANK, 0);
    if (vblank_callback == nullptr) return;
    if (!s_facts->netplay_active())
        vblank_callback();
    else if (s_present_pending <= 0)
        s_present_pending = 1;
}

// In netplay, the first known resume point decides whether the guest sits somewhere the host
// frame may run; with none known the flush proceeds.
static bool netplay_resume_point_forbids_present(void) {
    uint32_t pc = s_facts->compiled_resume_pc();
    if (pc == 0) pc = s_facts->last_check_pc();
    if (pc == 0) pc = s_facts->sticky_pc();
    for (uint32_t forbidden : kNoPresentPcs)
        if (pc == forbidden) return true;
    return false;
}

void gpu_vblank_flush_present(void) {
    if (s_flushing_present || s_present_pending <= 0 || s_facts->in_exception()) return;
    const bool netplay = s_facts->netplay_active() != 0;
    if (netplay && s_facts->hold_for_card()) return;
    if (netplay && netplay_resume_point_forbids_present()) return;
    s_flushing_present = 1;
    // The callback may run guest frames (rollback resimulation) whose ticks owe further presents;
    // they are paid here, and nested flushes return at the guard.
    for (;;) {
        if (vblank_callback == nullptr) {
            s_present_pending = 0;
            break;
        }
        if (s_present_pending <= 0) break;
        --s_present_pending;
        vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present(void) {
    if (s_present_pending <= 0) s_present_pending = 1;
}

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}

int gpu_vblank_present_pending(void) { return s_present_pending > 0; }

void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }
