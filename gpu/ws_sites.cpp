// Widescreen cull-site tables, their setters and the "is this a site" predicates, plus the
// automatic recognition of screen-cull code from its screen-size immediates.
#include "gpu/ws_sites.h"

#include <algorithm>
#include <cstring>

#include "gpu/widescreen.h"

namespace {

// One registered set of addresses. Entries 0 to count - 1 are in ws_site_pc form and count stays
// within WS_SITE_CAP. Order and duplicates do not matter, because the lookup is a plain scan for
// membership.
struct PcTable {
    uint32_t pcs[WS_SITE_CAP];
    int32_t count;
};

PcTable s_bias_sites, s_slti_sites, s_range_sites, s_slti_lower_sites, s_negsub_sites, s_vxrange_sites,
    s_depth_sites, s_plane_nx_sites, s_xclip_load_sites;

uint32_t s_backdrop_sites[WS_BACKDROP_SITE_CAP];
int32_t s_backdrop_count = 0;

WsKeepSite s_keep_sites[WS_SITE_CAP];
int32_t s_keep_count = 0;
WsAngleSite s_angle_sites[WS_SITE_CAP];
int32_t s_angle_count = 0;

// Parallel arrays: index i of both describes one site, its address and the instruction word
// expected there.
uint32_t s_signed_bound_addr[WS_SITE_CAP];
uint32_t s_signed_bound_expected[WS_SITE_CAP];
int32_t s_signed_bound_count = 0;

WsAspectConeSite s_cone_sites[WS_SITE_CAP];
int32_t s_cone_count = 0;
WsAspectConeConfig s_cone_config;

// Defaults that apply until gpu_ws_set_cull_imms replaces them. The two lists are replaced
// independently, and neither can be emptied through that setter.
int32_t s_w_imms[WS_CULL_IMM_CAP] = {320, 321};
int32_t s_w_imm_count = 2;
int32_t s_h_imms[WS_CULL_IMM_CAP] = {224, 241};
int32_t s_h_imm_count = 2;

int32_t clamp_count(int32_t n, int32_t cap) { return n < 0 ? 0 : n > cap ? cap : n; }

// Replaces the whole table rather than adding to it. A null pointer or a count of zero or less
// empties it, and entries past the capacity are dropped.
void fill_table(PcTable& t, const uint32_t* pcs, int32_t n) {
    t.count = pcs == nullptr ? 0 : clamp_count(n, WS_SITE_CAP);
    for (int32_t i = 0; i < t.count; ++i) t.pcs[i] = ws_site_pc(pcs[i]);
}

// The queried PC goes through the same ws_site_pc as the stored ones, so both sides are compared
// in one form.
bool table_has(const PcTable& t, uint32_t pc) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < t.count; ++i)
        if (t.pcs[i] == key) return true;
    return false;
}

// Matches the whole 32-bit value. The recognisers pass the raw 16-bit immediate field without sign
// extension, so an encoded -1 arrives here as 65535.
bool list_has(const int32_t* list, int32_t n, uint32_t imm) {
    for (int32_t i = 0; i < n; ++i)
        if (uint32_t(list[i]) == imm) return true;
    return false;
}

uint32_t major_opcode(uint32_t word) { return word >> 26; }
uint32_t field_rs(uint32_t word) { return (word >> 21) & 31; }
uint32_t field_rt(uint32_t word) { return (word >> 16) & 31; }
uint32_t field_rd(uint32_t word) { return (word >> 11) & 31; }

bool is_slti_or_sltiu(uint32_t word) { return major_opcode(word) == 0x0A || major_opcode(word) == 0x0B; }
bool is_special(uint32_t word, uint32_t funct) { return major_opcode(word) == 0 && (word & 0x3F) == funct; }

bool is_width_compare(uint32_t word) {
    return is_slti_or_sltiu(word) && list_has(s_w_imms, s_w_imm_count, word & 0xFFFF);
}

// Null or empty input keeps the current list, unlike the site setters, where it clears the table.
// Entries beyond WS_CULL_IMM_CAP are dropped.
void replace_imms(int32_t* list, int32_t* count, const uint32_t* imms, int32_t n) {
    if (imms == nullptr || n <= 0) return;
    *count = std::min<int32_t>(n, WS_CULL_IMM_CAP);
    for (int32_t i = 0; i < *count; ++i) list[i] = int32_t(imms[i]);
}

// One bit stands for each 4 KiB page of the 2 MiB RAM: 512 pages in 16 words. For example, PC
// 0x45678 lies in page 0x45 = 69, which is bit 5 of word 2. The range check keeps the word index
// at 15 or below.
void mark_site_page(uint32_t pc) {
    if (pc >= 0x200000) return;
    const uint32_t page = pc >> 12;
    g_ws_site_pages[page >> 5] |= 1u << (page & 31);
}

void mark_table_pages(const PcTable& t) {
    for (int32_t i = 0; i < t.count; ++i) mark_site_page(t.pcs[i]);
}

// Every setter ends here, so the page bits always cover exactly the registered sites.
void rebuild_site_pages() {
    // Several sites may share a page bit, so one table's bits cannot be taken out on their own;
    // everything is cleared and marked again. A newly added site table has to be marked here too.
    std::memset(g_ws_site_pages, 0, sizeof g_ws_site_pages);
    for (const PcTable* t : {&s_bias_sites, &s_slti_sites, &s_range_sites, &s_slti_lower_sites, &s_negsub_sites,
                             &s_vxrange_sites, &s_depth_sites, &s_plane_nx_sites, &s_xclip_load_sites})
        mark_table_pages(*t);
    for (int32_t i = 0; i < s_backdrop_count; ++i) mark_site_page(s_backdrop_sites[i]);
    for (int32_t i = 0; i < s_keep_count; ++i) mark_site_page(s_keep_sites[i].pc);
    for (int32_t i = 0; i < s_angle_count; ++i) mark_site_page(s_angle_sites[i].pc);
    for (int32_t i = 0; i < s_signed_bound_count; ++i) mark_site_page(s_signed_bound_addr[i]);
    for (int32_t i = 0; i < s_cone_count; ++i) mark_site_page(s_cone_sites[i].pc);
}

// A one-table setter: the table, then the page bits.
void set_pc_table(PcTable& t, const uint32_t* pcs, int32_t n) {
    fill_table(t, pcs, n);
    rebuild_site_pages();
}

}  // namespace

uint32_t g_ws_site_pages[16];

/* Setters */

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n) {
    // All three tables are replaced on each call, so passing null for one of them empties it. The
    // page bits are rebuilt once, after the last table is filled.
    fill_table(s_bias_sites, bias, bias_n);
    fill_table(s_slti_sites, slti, slti_n);
    fill_table(s_range_sites, range, range_n);
    rebuild_site_pages();
}

void gpu_ws_set_slti_lower_cull_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_slti_lower_sites, pcs, n); }
void gpu_ws_set_negsub_cull_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_negsub_sites, pcs, n); }
void gpu_ws_set_vxrange_cull_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_vxrange_sites, pcs, n); }
void gpu_ws_set_depth_cull_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_depth_sites, pcs, n); }
void gpu_ws_set_plane_nx_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_plane_nx_sites, pcs, n); }
void gpu_ws_set_xclip_load_sites(const uint32_t* pcs, int32_t n) { set_pc_table(s_xclip_load_sites, pcs, n); }

void gpu_ws_set_cull_keep_sites(const uint32_t* pcs, const uint32_t* words, const uint32_t* results, int32_t n) {
    // Addresses and words are both required, and without either the table becomes empty. The
    // results array is optional: a missing one stores 0 for each site, and any nonzero entry is
    // stored as 1.
    s_keep_count = (pcs == nullptr || words == nullptr) ? 0 : clamp_count(n, WS_SITE_CAP);
    for (int32_t i = 0; i < s_keep_count; ++i)
        s_keep_sites[i] = {ws_site_pc(pcs[i]), words[i], uint8_t(results != nullptr && results[i] != 0)};
    rebuild_site_pages();
}

void gpu_ws_set_angle_sites(const uint32_t* pcs, const uint32_t* words, int32_t n) {
    s_angle_count = (pcs == nullptr || words == nullptr) ? 0 : clamp_count(n, WS_SITE_CAP);
    for (int32_t i = 0; i < s_angle_count; ++i) s_angle_sites[i] = {ws_site_pc(pcs[i]), words[i]};
    // The counters start over with the new sites, so they do not mix calls counted under the
    // previous table.
    ws_angle_counters_reset();
    rebuild_site_pages();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* pcs, const uint32_t* words, int32_t n) {
    s_signed_bound_count = (pcs == nullptr || words == nullptr) ? 0 : clamp_count(n, WS_SITE_CAP);
    for (int32_t i = 0; i < s_signed_bound_count; ++i) {
        s_signed_bound_addr[i] = ws_site_pc(pcs[i]);
        s_signed_bound_expected[i] = words[i];
    }
    rebuild_site_pages();
}

void gpu_ws_set_aspect_cone(const int32_t* pcs, const int32_t* words, const int32_t* cosines,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int32_t n, int32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const int32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const int32_t* queue_type_masks) {
    // Clears the full array, not just the first n entries, so nothing of an earlier and longer
    // registration remains in the unused slots.
    for (auto& site : s_cone_sites) site = {};
    // Only the address array is required here; each of the other per-site arrays may be null and
    // then gives a default.
    s_cone_count = pcs == nullptr ? 0 : clamp_count(n, WS_SITE_CAP);
    // The mask keeps a register number within 0..31, so it can index the general registers. A
    // missing array selects register 0.
    auto reg = [](const int32_t* regs, int32_t i) { return uint8_t(regs != nullptr ? regs[i] & 31 : 0); };
    for (int32_t i = 0; i < s_cone_count; ++i) {
        WsAspectConeSite& site = s_cone_sites[i];
        site.pc = ws_site_pc(uint32_t(pcs[i]));
        site.word = words != nullptr ? uint32_t(words[i]) : 0;
        site.cos_q10 = cosines != nullptr ? cosines[i] : 0;
        site.object_reg = reg(object_regs, i);
        site.x_reg = reg(x_regs, i);
        site.z_reg = reg(z_regs, i);
        site.y_reg = reg(y_regs, i);
        // The guard defaults to on: a missing array enables it for each site, whereas the other
        // missing arrays give zero.
        site.queue_guard = queue_guards == nullptr || queue_guards[i] != 0;
    }
    // The shared settings are replaced even when no sites were passed.
    s_cone_config = {};
    s_cone_config.forward_addr = uint32_t(forward_addr);
    s_cone_config.object_type_offset = object_type_offset;
    s_cone_config.hysteresis_pixels = hysteresis_pixels;
    s_cone_config.queue_reserve = queue_reserve;
    // Each non-null queue array must hold WS_ASPECT_CONE_QUEUES entries, whatever n is, because
    // this loop does not depend on the site count.
    for (int q = 0; q < WS_ASPECT_CONE_QUEUES; ++q) {
        WsAspectConeQueue& queue = s_cone_config.queues[q];
        queue.count_addr = queue_count_addrs != nullptr ? uint32_t(queue_count_addrs[q]) : 0;
        queue.capacity = queue_capacities != nullptr ? queue_capacities[q] : 0;
        queue.type_mask = queue_type_masks != nullptr ? uint32_t(queue_type_masks[q]) : 0;
    }
    // Runs once the new sites and settings are both in place.
    ws_aspect_cone_reset();
    rebuild_site_pages();
}

void psx_ws_set_backdrop_sites(const uint32_t* pcs, int32_t n) {
    // This table has its own capacity. The test for n <= 0 is needed because std::min bounds the
    // count only from above.
    s_backdrop_count = (pcs == nullptr || n <= 0) ? 0 : std::min<int32_t>(n, WS_BACKDROP_SITE_CAP);
    for (int32_t i = 0; i < s_backdrop_count; ++i) s_backdrop_sites[i] = ws_site_pc(pcs[i]);
    rebuild_site_pages();
}

// No page rebuild is needed, because these are compare immediates and not addresses.
void gpu_ws_set_cull_imms(const uint32_t* w_imms, int32_t w_n, const uint32_t* h_imms, int32_t h_n) {
    replace_imms(s_w_imms, &s_w_imm_count, w_imms, w_n);
    replace_imms(s_h_imms, &s_h_imm_count, h_imms, h_n);
}

/* Predicates */

int psx_ws_is_cull_bias_site(uint32_t pc) { return table_has(s_bias_sites, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return table_has(s_slti_sites, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return table_has(s_range_sites, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return table_has(s_slti_lower_sites, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return table_has(s_negsub_sites, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return table_has(s_vxrange_sites, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return table_has(s_depth_sites, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return table_has(s_plane_nx_sites, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return table_has(s_xclip_load_sites, pc); }

int psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < s_backdrop_count; ++i)
        if (s_backdrop_sites[i] == key) return 1;
    return 0;
}

// Address and instruction word must both match, so a site stops matching when other code is loaded
// over it. The scan goes on after a word mismatch, which lets one address be registered with
// several expected words.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < s_signed_bound_count; ++i)
        if (s_signed_bound_addr[i] == key && s_signed_bound_expected[i] == word) return 1;
    return 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return list_has(s_w_imms, s_w_imm_count, imm); }
int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg; }

// The result points into the static table, so the next call of the setter changes what it refers
// to. When a pair is registered twice, the first entry wins.
const WsKeepSite* ws_find_keep_site(uint32_t pc, uint32_t word) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < s_keep_count; ++i)
        if (s_keep_sites[i].pc == key && s_keep_sites[i].word == word) return &s_keep_sites[i];
    return nullptr;
}

const WsAngleSite* ws_find_angle_site(uint32_t pc, uint32_t word) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < s_angle_count; ++i)
        if (s_angle_sites[i].pc == key && s_angle_sites[i].word == word) return &s_angle_sites[i];
    return nullptr;
}

// A word of 0 in the query matches on the address alone. A site stored with word 0, as happens
// when the setter got no words, has no such wildcard: a query with a nonzero word does not find
// it. The pointer is mutable and refers to the table entry itself.
WsAspectConeSite* ws_find_aspect_cone_site(uint32_t pc, uint32_t word) {
    const uint32_t key = ws_site_pc(pc);
    for (int32_t i = 0; i < s_cone_count; ++i)
        if (s_cone_sites[i].pc == key && (word == 0 || s_cone_sites[i].word == word)) return &s_cone_sites[i];
    return nullptr;
}

int ws_aspect_cone_site_count(void) { return s_cone_count; }
const WsAspectConeConfig& ws_aspect_cone_config(void) { return s_cone_config; }

/* Automatic recognition */

// A function culls against the screen when it compares with both a width and a height immediate.
// One word counts once, as width when it matches both lists.
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n) {
    if (words == nullptr) return 0;
    // The two compares may come in either order. With the default lists, an SLTI against 224
    // followed later by an SLTIU against 320 returns 1 at the second, while two width compares
    // alone return 0.
    bool width_seen = false, height_seen = false;
    for (int32_t i = 0; i < n; ++i) {
        // The low 16 bits of other instructions may hold the same number with another meaning,
        // such as a load offset of 320, so they are skipped.
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (list_has(s_w_imms, s_w_imm_count, imm)) {
            width_seen = true;
            if (height_seen) return 1;
        } else if (list_has(s_h_imms, s_h_imm_count, imm)) {
            height_seen = true;
            if (width_seen) return 1;
        }
    }
    return 0;
}

// A BLTZ is a screen-cull test when its delay slot compares with the width, or when it tests an
// ADDU sum whose matching SUBU difference is compared with the width a word or two later.
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t i) {
    if (words == nullptr || i < 0 || i >= n) return 0;
    const uint32_t bltz = words[i];
    // Major opcode 1 is shared by several branches that the rt field tells apart: 0 is BLTZ, while
    // BGEZ has 1 and is refused.
    if (major_opcode(bltz) != 1 || field_rt(bltz) != 0) return 0;
    if (i + 1 < n && is_width_compare(words[i + 1])) return 1;
    // The second pattern reads the word before the branch, which does not exist at index 0.
    if (i == 0) return 0;
    const uint32_t addu = words[i - 1];
    // The sum must be the very register the branch tests; otherwise the ADDU has nothing to do
    // with this BLTZ.
    if (!is_special(addu, 0x21) || field_rd(addu) != field_rs(bltz)) return 0;
    // The search starts in the delay slot and covers four words. For ADDU v0,a0,a1; BLTZ v0; SUBU
    // v1,a0,a1; SLTI v0,v1,320, the SUBU is found at i + 1 and the compare at i + 2, so the answer
    // is 1. The farthest compare that can count is at i + 6.
    for (int32_t k = i + 1; k <= i + 4 && k < n; ++k) {
        const uint32_t w = words[k];
        // Both operands must be the same registers in the same order as in the ADDU. A SUBU of
        // another pair is passed over and the search continues.
        if (!is_special(w, 0x23) || field_rs(w) != field_rs(addu) || field_rt(w) != field_rt(addu)) continue;
        for (int32_t j = k + 1; j <= k + 2 && j < n; ++j)
            if (is_width_compare(words[j])) return 1;
    }
    return 0;
}
