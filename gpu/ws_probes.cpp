// The interpreter's widescreen probes that recognise code shapes instead of registered sites.
//
// Automatic culling asks whether the function around a PC holds a screen cull (its SLTI/SLTIU
// compare with the screen width and height) and whether a BLTZ is one of its tests; automatic
// backdrops ask whether an ADDI/ADDIU/ADDU/OR is the move or the add of the game's
// "divide the camera x by 40" idiom (LUI 0x6666, ORI 0x6667, LH 0x176, MULT, MFHI, SRA 5) that
// places the left and right backdrop edges. Each answer is found by scanning the RAM words around
// the PC and kept in a cache of 8192 entries per probe, valid while the PC, the code generation
// and the instruction word at the PC all still match, so rewritten code is classified afresh.
#include <cstring>

#include "base/exec_state.h"
#include "base/guest_peek.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "gpu/ws_sites.h"

uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

namespace {

enum : uint32_t {
    CACHE_SLOTS = 8192,
    WINDOW_REACH = 512,          // bytes each side of the PC
    WINDOW_WORDS = 257,
    BACKDROP_WINDOW_WORDS = 258,  // one word more after the PC
    RAM_BYTES = 0x200000,
    BACKDROP_SITES_CAP = 32,
    IDIOM_BACK_WORDS = 31,
    IDIOM_FORWARD_WORDS = 17,
    IDIOM_TAIL_WORDS = 8,
    CAMERA_WORD = 0x1F800174,
};


struct SiteCacheEntry {
    uint32_t pc, gen, word;
    uint32_t answer;  // flag, or kind | magnitude << 8
    bool filled;
};

SiteCacheEntry s_cull_cache[CACHE_SLOTS], s_bltz_cache[CACHE_SLOTS], s_backdrop_cache[CACHE_SLOTS];

bool pc_in_ram(uint32_t pc) { return (pc & 0x1FFFFFFF) < RAM_BYTES; }
uint32_t physical(uint32_t pc) { return pc & (RAM_BYTES - 1); }

uint32_t ram_word(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, g_guest_peek->ram() + (address & (RAM_BYTES - 4)), 4);
    return w;
}

// The words around a PC: from max(pc, 512) - 512 up to min(pc + reach_after, 2 MiB), at most cap.
struct Window {
    uint32_t words[BACKDROP_WINDOW_WORDS];
    int32_t count;
    uint32_t base;  // physical address of words[0]
    int32_t index;  // of the PC
};

void window_fill(Window* w, uint32_t pc, uint32_t reach_after, uint32_t cap) {
    const uint32_t p = physical(pc);
    w->base = p >= WINDOW_REACH ? p - WINDOW_REACH : 0;
    const uint32_t end = p + reach_after < RAM_BYTES ? p + reach_after : RAM_BYTES;
    uint32_t n = (end - w->base) / 4 + 1;  // the end word included
    if (w->base + 4 * n > RAM_BYTES) n = (RAM_BYTES - w->base) / 4;
    w->count = int32_t(n < cap ? n : cap);
    for (int32_t i = 0; i < w->count; ++i) w->words[i] = ram_word(w->base + 4 * uint32_t(i));
    w->index = int32_t((p - w->base) / 4);
}

// The cached answer for pc, or compute() stored for it.
template <typename Compute>
uint32_t cached(SiteCacheEntry* cache, uint32_t pc, Compute&& compute) {
    SiteCacheEntry& e = cache[(pc >> 2) & (CACHE_SLOTS - 1)];
    const uint32_t word = ram_word(physical(pc));
    if (e.filled && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.answer;
    const uint32_t answer = compute();
    e = SiteCacheEntry{pc, g_dirty_ram_code_gen, word, answer, true};
    return answer;
}

/* Instruction fields */
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
uint32_t funct_of(uint32_t w) { return w & 0x3F; }
bool special(uint32_t w, uint32_t funct) { return op_of(w) == 0 && funct_of(w) == funct; }

bool is_branch_or_jump(uint32_t w) {
    const uint32_t op = op_of(w);
    return (op >= 1 && op <= 7) || special(w, 0x08) || special(w, 0x09);
}

struct BackdropSite {
    uint32_t pc;
    int32_t kind, magnitude;
};

struct BackdropSites {
    BackdropSite site[BACKDROP_SITES_CAP];
    int32_t n;
};

void sites_add(BackdropSites* s, uint32_t pc, int32_t kind, int32_t magnitude) {
    for (int32_t i = 0; i < s->n; ++i)
        if (s->site[i].pc == pc) return;
    if (s->n < int32_t(BACKDROP_SITES_CAP)) s->site[s->n++] = BackdropSite{pc, kind, magnitude};
}

// Step 1 of the idiom: LUI a 0x6666, ORI a a 0x6667 and LH/LHU b 0x176(...) before the MULT.
bool idiom_preamble(const uint32_t* w, int32_t mult, uint32_t a, uint32_t b) {
    bool lui = false, ori = false, lh = false;
    const int32_t first = mult - int32_t(IDIOM_BACK_WORDS) > 0 ? mult - int32_t(IDIOM_BACK_WORDS) : 0;
    for (int32_t i = mult - 1; i >= first; --i) {
        const uint32_t x = w[i], imm = x & 0xFFFF;
        lui |= op_of(x) == 15 && rt_of(x) == a && imm == 0x6666;
        ori |= op_of(x) == 13 && rs_of(x) == a && rt_of(x) == a && imm == 0x6667;
        lh |= (op_of(x) == 33 || op_of(x) == 37) && rt_of(x) == b && imm == 0x176;
    }
    return lui && ori && lh;
}

// One pass over the MULT at index mult with a the LUI/ORI register and b the loaded one.
bool idiom_scan(const uint32_t* w, int32_t count, uint32_t base, int32_t mult, uint32_t a, uint32_t b,
                BackdropSites* out) {
    if (!idiom_preamble(w, mult, a, b)) return false;
    uint32_t tracked = 32;
    int32_t sra = -1;
    const int32_t last = mult + int32_t(IDIOM_FORWARD_WORDS) < count - 1 ? mult + int32_t(IDIOM_FORWARD_WORDS)
                                                                           : count - 1;
    for (int32_t i = mult + 1; i <= last && sra < 0; ++i) {
        const uint32_t x = w[i];
        if (is_branch_or_jump(x)) return false;
        if (special(x, 0x10)) tracked = rd_of(x);  // MFHI
        else if (special(x, 0x03) && tracked != 32 && rt_of(x) == tracked && sa_of(x) == 5) {
            tracked = rd_of(x);
            sra = i;
        }
    }
    if (sra < 0) return false;
    uint32_t moved = 32;
    int32_t move_at = -1, add_at = -1, k = 0;
    const int32_t tail = sra + int32_t(IDIOM_TAIL_WORDS) < count - 1 ? sra + int32_t(IDIOM_TAIL_WORDS) : count - 1;
    for (int32_t i = sra + 1; i <= tail && (move_at < 0 || add_at < 0); ++i) {
        const uint32_t x = w[i];
        const bool addu = special(x, 0x21), orr = special(x, 0x25);
        if (move_at < 0 && (addu || orr) &&
            ((rs_of(x) == 0 && rt_of(x) == tracked) || (rt_of(x) == 0 && rs_of(x) == tracked))) {
            move_at = i;
            moved = rd_of(x);
            continue;
        }
        if (add_at < 0 && (op_of(x) == 8 || op_of(x) == 9) &&
            (rs_of(x) == tracked || (move_at >= 0 && rs_of(x) == moved))) {
            add_at = i;
            k = int16_t(x & 0xFFFF);
            continue;
        }
        if ((special(x, 0x23) || (addu && rs_of(x) != 0 && rt_of(x) != 0)) &&
            (rs_of(x) == tracked || rt_of(x) == tracked))
            tracked = rd_of(x);
    }
    if (move_at < 0 || add_at < 0 || k == 0) return false;
    const int32_t magnitude = k < 0 ? -k : k;
    sites_add(out, base + 4 * uint32_t(move_at), k <= 0 ? 2 : 1, magnitude);
    sites_add(out, base + 4 * uint32_t(add_at), k <= 0 ? 1 : 2, magnitude);
    return true;
}

uint32_t backdrop_answer(uint32_t pc) {
    Window w;
    window_fill(&w, pc, WINDOW_REACH + 4, BACKDROP_WINDOW_WORDS);
    int32_t magnitude = 0;
    const int32_t kind = psx_ws_backdrop_kind_at(w.count, w.base, physical(pc), &magnitude);
    return uint32_t(kind) | (uint32_t(magnitude & 0xFFFF) << 8);
}

}  // namespace

int psx_ws_backdrop_kind_at(int32_t count, uint32_t window_base, uint32_t pc, int32_t* magnitude_out) {
    if (count <= 0) return 0;
    if (count > int32_t(BACKDROP_WINDOW_WORDS)) count = BACKDROP_WINDOW_WORDS;
    uint32_t w[BACKDROP_WINDOW_WORDS];
    for (int32_t i = 0; i < count; ++i) w[i] = ram_word(window_base + 4 * uint32_t(i));
    BackdropSites sites{};
    for (int32_t m = 0; m < count; ++m) {
        if (!special(w[m], 0x18) || rs_of(w[m]) == rt_of(w[m])) continue;  // MULT rs, rt
        if (!idiom_scan(w, count, window_base, m, rs_of(w[m]), rt_of(w[m]), &sites))
            idiom_scan(w, count, window_base, m, rt_of(w[m]), rs_of(w[m]), &sites);
    }
    for (int32_t i = 0; i < sites.n; ++i) {
        if (sites.site[i].pc != pc) continue;
        if (magnitude_out) *magnitude_out = sites.site[i].magnitude;
        return sites.site[i].kind;
    }
    if (magnitude_out) *magnitude_out = 0;
    return 0;
}

int ws_cull_site(uint32_t pc) {
    if (!pc_in_ram(pc)) return 0;
    return int(cached(s_cull_cache, pc, [pc] {
        Window w;
        window_fill(&w, pc, WINDOW_REACH, WINDOW_WORDS);
        return uint32_t(psx_ws_func_has_screen_cull(w.words, w.count) != 0);
    }));
}

int ws_bltz_cull_site(uint32_t pc) {
    if (!pc_in_ram(pc)) return 0;
    return int(cached(s_bltz_cache, pc, [pc] {
        Window w;
        window_fill(&w, pc, WINDOW_REACH, WINDOW_WORDS);
        return uint32_t(psx_ws_func_has_screen_cull(w.words, w.count) != 0 &&
                        psx_ws_cull_bltz_at(w.words, w.count, w.index) != 0);
    }));
}

int ws_backdrop_hook(GuestCpuContext* ctx, uint32_t pc, uint32_t insn) {
    if (!pc_in_ram(pc)) return 0;
    const uint32_t answer = cached(s_backdrop_cache, pc, [pc] { return backdrop_answer(pc); });
    const int32_t kind = int32_t(answer & 0xFF), magnitude = int32_t(answer >> 8);
    if (kind == 0) return 0;
    uint32_t* r = ctx->gpr;
    const bool immediate = op_of(insn) != 0;
    const uint32_t operand = immediate ? r[rs_of(insn)] + uint32_t(int32_t(int16_t(insn)))
                                       : (rt_of(insn) != 0 ? r[rt_of(insn)] : r[rs_of(insn)]);
    const uint32_t dest = immediate ? rt_of(insn) : rd_of(insn);
    g_ws_bd_from_interp = 1;
    const int32_t result = psx_ws_backdrop_value(int32_t(operand), kind == 2, magnitude);
    r[dest] = uint32_t(result);
    r[0] = 0;
    const uint32_t camera = ctx->read_word(CAMERA_WORD);
    const uint32_t count_byte = ctx->read_byte(r[REG_S0] + 3);
    const uint32_t extent = r[REG_S7] & 0xFFFF;
    psx_ws_backdrop_ring_note(pc, kind, magnitude, int32_t(operand), result, int32_t(extent), int32_t(camera >> 16),
                              int32_t(count_byte), r[REG_S4], r[REG_S0]);
    if (extent >= 1 && extent <= 256) {
        g_ws_backdrop_lo = r[REG_S4];
        g_ws_backdrop_hi = ctx->read_word(r[REG_S4] + 4 * extent) + r[REG_S4] + 1024;
    }
    return 1;
}
