// Game-text translation at guest function entry.
//
// The game passes its Shift-JIS strings to functions as pointer arguments. On every recorded
// function entry the four argument registers are looked at: a string with a translation is copied,
// translated, into scratch space below the guest stack and the register is pointed at the copy
// (the string in RAM is never changed); a string that looks like Japanese text is recorded for
// translators when capture is on. Every 512th entry also runs the RAM patch passes. With both
// capture and replacement off an entry costs two flag loads; otherwise a register that does not
// point at a text-like RAM byte is dismissed after reading that one byte.
#include "mods/text_xlate.h"

#include <cstring>

#include "base/env_switch.h"
#include "base/ram_written.h"
#include "base/guest_peek.h"
#include "mods/text_xlate_sjis.h"
#include "mods/text_xlate_state.h"

namespace text_xlate {

std::unordered_map<uint64_t, CapRec> g_inv;
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
uint32_t g_scratch_ring[SCRATCH_RING];
std::atomic<uint32_t> g_scratch_pos{0};

static bool in_recent_scratch(uint32_t v) {
    for (uint32_t b : g_scratch_ring)
        if (b != 0 && b <= v && v - b < SCRATCH_SPAN) return true;
    return false;
}

static void capture(const uint8_t* ram, uint32_t v, const SjRecord& s, uint64_t key, uint32_t pc, uint32_t ra) {
    if (!sj_starts_record(ram, v) || !sj_capture_worthy(s.bytes, s.len)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv.find(key);
    if (it != g_inv.end()) {
        it->second.addr = v;
        it->second.pc = pc;
        it->second.ra = ra;
        it->second.count++;
        return;
    }
    if (g_inv.size() >= CAPTURE_CAP) return;
    CapRec rec{};
    rec.stored = uint8_t(s.len < CAPTURE_BYTES ? s.len : CAPTURE_BYTES);
    std::memcpy(rec.bytes, s.bytes, rec.stored);
    rec.len = uint16_t(s.len);
    rec.addr = v;
    rec.pc = pc;
    rec.ra = ra;
    rec.count = 1;
    rec.term = s.term;
    rec.xl = g_table.count(key) != 0;
    g_inv.emplace(key, rec);
}

// A control byte other than line feed and 0x10 in a nul-ended string means the game formats it
// further itself; such strings are left alone unless PSX_XLATE_ALLOW_NUL says otherwise.
static bool holds_format_control(const SjRecord& s) {
    for (uint32_t i = 0; i < s.len;) {
        const uint8_t b = s.bytes[i];
        if (i + 1 < s.len && sj_lead(b) && sj_trail(s.bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (b >= 0x01 && b <= 0x1F && b != 0x0A && b != 0x10) return true;
        i++;
    }
    return false;
}

// The transcoded text with its control bytes expanded: form feed and carriage return become the
// game's 2-byte controls, a line feed its line break in 0xFF-ended text and nothing otherwise.
static std::vector<uint8_t> expand_controls(const std::vector<uint8_t>& raw, uint8_t kind) {
    std::vector<uint8_t> out;
    out.reserve(raw.size() + 8);
    for (const uint8_t b : raw) {
        if (b == 0x0C) {
            out.insert(out.end(), {0x30, 0xFC});
        } else if (b == 0x0D) {
            out.insert(out.end(), {0x10, 0xFC});
        } else if (b == 0x0A) {
            if (kind == TERM_FFFF) out.insert(out.end(), {0xFE, 0xFF});
        } else {
            out.push_back(b);
        }
    }
    return out;
}

static void redirect(uint8_t* ram, GuestCpuContext* ctx, int reg, const SjRecord& s, uint64_t key) {
    std::string text;
    uint8_t entry_term;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(key);
        if (it == g_table.end()) return;
        text = it->second.text;
        entry_term = it->second.term;
    }
    if (s.term != TERM_FFFF && !env_switch_on(EnvSwitchId::PSX_XLATE_ALLOW_NUL) && holds_format_control(s)) return;
    const std::vector<uint8_t> raw = sj_transcode(text, env_switch_on(EnvSwitchId::PSX_XLATE_LE), SJ_CONTROLS_RAW);
    if (raw.empty()) return;
    const uint8_t kind = entry_term == TERM_NUL ? s.term : entry_term;
    const std::vector<uint8_t> out = expand_controls(raw, kind);
    const uint32_t sp = ctx->gpr[REG_SP];
    const uint32_t below = sp - SCRATCH_BELOW_SP;
    const uint32_t d = below & ~7u;
    if (out.empty() || out.size() > STRING_CAP || sp < SCRATCH_SP_FLOOR || !guest_ram_span(d, out.size() + 2)) return;
    uint8_t* copy = ram + guest_ram_offset(d);
    std::memcpy(copy, out.data(), out.size());
    copy[out.size()] = kind == TERM_FFFF ? 0xFF : 0x00;
    if (kind == TERM_FFFF) copy[out.size() + 1] = 0xFF;
    ram_written_mark_range(guest_ram_offset(d), uint32_t(out.size()) + 2);
    g_scratch_ring[g_scratch_pos.fetch_add(1) % SCRATCH_RING] = d;
    ctx->gpr[reg] = d;
    g_hits.fetch_add(1);
}

static void run_patch_passes(uint8_t* ram) {
    if (g_glyph_pending.load(std::memory_order_relaxed) > 0) glyph_pass(ram);
    if (g_msg_inplace_pending.load(std::memory_order_relaxed) > 0) msg_inplace_pass(ram);
    if (g_msg_sep_pending.load(std::memory_order_relaxed) > 0) msg_sep_pass(ram);
}

}  // namespace text_xlate

using namespace text_xlate;

void text_xlate_on_dispatch(GuestCpuContext* context, uint32_t pc) {
    const bool capture_on = g_capture_on.load(std::memory_order_relaxed);
    const bool apply_on = g_apply_armed.load(std::memory_order_relaxed);
    if (!capture_on && !apply_on) return;
    uint8_t* ram = g_guest_peek->ram();
    if (ram == nullptr) return;
    const uint64_t n = g_calls.fetch_add(1);
    if (apply_on && n % PATCH_PASS_PERIOD == 0) run_patch_passes(ram);
    for (int reg = int(REG_A0); reg <= int(REG_A3); reg++) {
        const uint32_t v = context->gpr[reg];
        if (!guest_in_ram(v) || !sj_text_like(ram[guest_ram_offset(v)])) continue;
        if (in_recent_scratch(v)) continue;
        SjRecord s;
        if (!sj_read_record(ram, v, &s)) continue;
        const uint64_t key = xlate_key(s.bytes, s.len);
        if (capture_on) capture(ram, v, s, key, pc, context->gpr[REG_RA]);
        if (apply_on) redirect(ram, context, reg, s, key);
    }
}
