// Game-start flag and its one-time actions, the function-entry hook and its rings.
#include "debug/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/parity_trace.h"
#include "disc/cdrom.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "state/boot_state.h"

// Watches guest function entries, both to notice when the game itself begins to run and to leave a
// trail for debugging. Setting the game range stores a physical entry address; a dispatch or hook
// call that reaches it flips g_fntrace_game_started and runs the start actions once. The hook also
// writes the dispatch tail on each call, the stack-domain ring when sp moves to another region,
// and the large ring for entries the arm state selects. The three rings share one scheme: a
// sequence that counts up and is masked to a slot.
uint64_t g_fntrace_seq = 0;
PsxFnTraceRecord* g_fntrace_ring = nullptr;
PsxDispTailRecord g_disp_tail[DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
PsxSpDomRecord g_spdom_ring[SPDOM_RING_SIZE];
uint64_t g_spdom_seq = 0;

static uint32_t s_game_entry_phys = 0;

static uint32_t s_arm_targets[FNTRACE_ARM_CAP];
static uint32_t s_arm_count = 0;
static int s_arm_record_all = 0;

static uint32_t s_spdom_prev_sp = 0;
static uint64_t s_bail_flattened_seen = 0;

enum : uint32_t { GUEST_CURRENT_TCB_PTR = 0x80000108 };

// Masking drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000, so either
// alias matches later. Clearing the flag lets the start actions run again.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t) {
    g_fntrace_game_started = 0;
    s_game_entry_phys = entry_pc & 0x1FFFFFFFu;
}

int fntrace_is_game_started(void) { return g_fntrace_game_started != 0; }

// The flag is set before the actions, so a repeated call returns at once until
// fntrace_set_game_range clears it. The capture is triggered last, after the clearing calls.
void fntrace_mark_game_started(GuestCpuContext* context) {
    if (g_fntrace_game_started) return;
    g_fntrace_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    boot_state_trigger_capture(context);
}

void fntrace_maybe_mark_game_started(GuestCpuContext* context, uint32_t pc) {
    if (g_fntrace_game_started || s_game_entry_phys == 0) return;
    if ((pc & 0x1FFFFFFFu) != s_game_entry_phys) return;
    fntrace_mark_game_started(context);
}

/* ------------------------------------------------------------------ arm list */

void fntrace_arm(uint32_t target) {
    if (target == 0) {
        fntrace_arm_clear();
        return;
    }
    if (target == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    // Duplicates take no slot, and a new target is silently dropped once 32 are held.
    for (uint32_t i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == target) return;
    if (s_arm_count < FNTRACE_ARM_CAP) s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear(void) {
    s_arm_count = 0;
    s_arm_record_all = 0;
}

uint32_t fntrace_arm_count(void) { return s_arm_count; }

uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

int fntrace_arm_record_all(void) { return s_arm_record_all; }

static bool arm_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

// Items go through fntrace_arm in order, so a 0 wipes what came before it: "all,0,0x80010000"
// leaves just 0x80010000 armed. Text that is no number is skipped up to the next separator.
void fntrace_arm_from_env(const char* variable_name) {
    const char* text = variable_name ? std::getenv(variable_name) : nullptr;
    if (text == nullptr) return;
    const char* p = text;
    while (*p) {
        while (*p && arm_separator(*p)) p++;
        if (!*p) break;
        // OR with 0x20 folds case, and the short-circuit stops at the terminator, so a short item
        // is not read past its end. A longer word such as "allx" fails the separator test.
        if ((p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l' &&
            (p[3] == '\0' || arm_separator(p[3]))) {
            s_arm_record_all = 1;
            p += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long long value = std::strtoull(p, &end, 0);
        if (end != p) fntrace_arm(uint32_t(value));
        p = end != p ? end : p;
        while (*p && !arm_separator(*p)) p++;
    }
}

void fntrace_clear(void) { g_fntrace_seq = 0; }

/* ------------------------------------------------------------------ the function-entry hook */

static uint32_t current_tcb(void) {
    // Two reads are needed: the fixed word points to a second word, which holds the TCB address.
    const uint32_t tcb_ptr = psx_read_word(GUEST_CURRENT_TCB_PTR);
    return tcb_ptr ? (psx_read_word(tcb_ptr) & 0x1FFFFFFFu) : 0;
}

static void note_stack_domain(uint32_t pc, uint32_t ra, uint32_t sp) {
    // The XOR stays within 0xFFFF while the upper halves agree: 0x801FFF00 to 0x801FE000 gives
    // 0x1F00 and is ignored, 0x801FFFF0 to 0x80200010 is a change. The first domain is remembered
    // without a record, as it has no predecessor.
    if ((sp ^ s_spdom_prev_sp) <= 0xFFFF) return;
    if (s_spdom_prev_sp != 0) {
        PsxSpDomRecord& r = g_spdom_ring[g_spdom_seq & (SPDOM_RING_SIZE - 1)];
        r = PsxSpDomRecord{g_spdom_seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, pc, ra, current_tcb(),
                           uint32_t(s_frame_count)};
        g_spdom_seq++;
    }
    s_spdom_prev_sp = sp;
}

static bool entry_is_armed(uint32_t pc) {
    if (s_arm_record_all || env_switch_on(EnvSwitchId::PSX_FNTRACE_ALL)) return true;
    for (uint32_t i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == pc) return true;
    return false;
}

static bool game_entry_reached(uint32_t pc) {
    if ((pc & 0x1FFFFFFFu) == s_game_entry_phys) return true;
    return dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc);
}

void fntrace_record(GuestCpuContext* context, uint32_t pc) {
    const uint32_t* r = context->gpr;
    mod_runtime_on_dispatch(pc);

    g_disp_tail[g_disp_tail_seq & (DISP_TAIL_SIZE - 1)] =
        PsxDispTailRecord{psx_get_cycle_count(), pc, r[REG_RA], r[REG_SP]};
    g_disp_tail_seq++;
    note_stack_domain(pc, r[REG_RA], r[REG_SP]);

    text_xlate_on_dispatch(context, pc);
    if (parity_trace_armed()) parity_trace_record(0, pc, r[REG_RA], r[REG_SP], pc, context->read_word);
    // One record is made per change seen, however far the value moved since the previous entry.
    if (g_psx_bail_flattened != s_bail_flattened_seen) {
        s_bail_flattened_seen = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, r[REG_SP], pc, r[REG_RA]);
    }
    if (!g_fntrace_game_started && s_game_entry_phys != 0 && game_entry_reached(pc)) fntrace_mark_game_started(context);

    // An entry into the lowest 64 bytes of memory is a wild jump: freeze the logs after it.
    const bool frozen = g_insn_log_frozen != 0;
    // The old state was read first, so the wild jump itself can still enter the armed ring while
    // later entries cannot. Address 0x8000003C qualifies, 0x80000040 does not.
    if ((pc & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    if (!entry_is_armed(pc) || frozen) return;

    if (g_fntrace_ring == nullptr) {
        g_fntrace_ring = static_cast<PsxFnTraceRecord*>(std::calloc(FNTRACE_RING_SIZE, sizeof(PsxFnTraceRecord)));
        // The sequence has not advanced here, so a failed allocation is tried again at the next
        // armed entry.
        if (g_fntrace_ring == nullptr) return;
    }
    g_fntrace_ring[g_fntrace_seq & FNTRACE_RING_MASK] =
        PsxFnTraceRecord{uint32_t(s_frame_count), pc,        r[REG_RA], r[REG_A0], r[REG_A1],
                         r[REG_A2],               r[REG_A3], r[REG_S3], r[REG_SP]};
    g_fntrace_seq++;
}
