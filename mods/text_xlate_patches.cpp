// Game-text translation written straight into guest RAM and VRAM.
//
// Text the game does not pass to functions sits in fixed RAM buffers (labels drawn glyph by glyph,
// message blocks) or is already pixels in VRAM. A RAM patch waits until its source bytes are seen
// at its address, is written once (codes low byte first, as the game stores them) and is then
// done until the next reload; the passes run every 512 function entries while patches wait. A
// VRAM patch is looked at after each upload that covers it whole, and written again each time an
// upload brings its source pixels back.
#include <cstring>

#include "base/guest_peek.h"
#include "core/dirty_ram.h"
#include "base/ram_written.h"
#include "gpu/gpu_render.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_sjis.h"
#include "mods/text_xlate_state.h"

namespace text_xlate {

static const uint8_t kSpaceLowFirst[2] = {0x40, 0x81};

void guest_write_text(uint8_t* ram, uint32_t address, const uint8_t* bytes, size_t length, size_t bless_length) {
    const uint32_t at = guest_ram_offset(address);
    std::memcpy(ram + at, bytes, length);
    ram_written_mark_range(at, uint32_t(length));
    dirty_ram_text_bless(address & 0x1FFFFFFFu, ram + at, uint32_t(bless_length));
}

// Whether [address, address + length) lies in RAM and holds exactly bytes.
static bool ram_holds(const uint8_t* ram, uint32_t address, const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || !guest_ram_span(address, bytes.size())) return false;
    return std::memcmp(ram + guest_ram_offset(address), bytes.data(), bytes.size()) == 0;
}

static bool try_glyph_label(uint8_t* ram, GlyphLabel* g) {
    // The loader keeps only labels inside RAM; checked again since the write trusts it.
    if (!guest_ram_span(g->addr, g->width) || g->width < g->src.size() || !ram_holds(ram, g->addr, g->src))
        return false;
    const size_t cap = g->width & ~1u;
    std::vector<uint8_t> out;
    out.reserve(cap);
    for (size_t pos = 0; pos < g->text.size();) {
        uint32_t ch = 0;
        pos += sj_next_char(g->text, pos, &ch);
        if (out.size() + 2 > cap) break;
        const uint16_t code = sj_char_code(ch);  // controls included: all full-width spaces here
        out.push_back(uint8_t(code));
        out.push_back(uint8_t(code >> 8));
    }
    while (out.size() + 2 <= cap) out.insert(out.end(), kSpaceLowFirst, kSpaceLowFirst + 2);
    if (out.empty()) return false;
    guest_write_text(ram, g->addr, out.data(), out.size(), out.size());
    g->patched = true;
    return true;
}

void glyph_pass(uint8_t* ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int waiting = 0;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!try_glyph_label(ram, &g)) waiting++;
    }
    g_glyph_pending = waiting;
}

static bool try_msg_inplace(uint8_t* ram, MsgInplace* m) {
    if (!ram_holds(ram, m->ram_addr, m->src)) return false;
    std::vector<uint8_t> out = sj_transcode(m->text, true, SJ_CONTROLS_MESSAGE);
    while (out.size() > m->src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    if (out.empty()) {
        m->patched = true;
        return true;
    }
    if (m->term != TERM_NONE)
        while (out.size() + 2 <= m->src.size()) out.insert(out.end(), kSpaceLowFirst, kSpaceLowFirst + 2);
    const size_t written = out.size();
    if (m->term == TERM_FFFF) out.insert(out.end(), {0xFF, 0xFF});
    if (m->term == TERM_NUL) out.push_back(0x00);
    // The terminator may fall just past the source; a byte past the end of RAM is never written.
    size_t length = out.size();
    while (length > written && !guest_ram_span(m->ram_addr, length)) length--;
    size_t bless = written + 2;
    while (bless > length && !guest_ram_span(m->ram_addr, bless)) bless--;
    guest_write_text(ram, m->ram_addr, out.data(), length, bless);
    m->patched = true;
    return true;
}

void msg_inplace_pass(uint8_t* ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int waiting = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.text.empty()) continue;
        if (!try_msg_inplace(ram, &m)) waiting++;
    }
    g_msg_inplace_pending = waiting;
}

void msg_sep_pass(uint8_t* ram) {
    std::lock_guard<std::mutex> lock(g_mtx);
    int waiting = 0;
    static const std::vector<uint8_t> kSpace(kSpaceLowFirst, kSpaceLowFirst + 2);
    static const uint8_t kSeparator[2] = {0xFF, 0xFF};
    for (NulSep& s : g_msg_seps) {
        if (s.patched) continue;
        if (!ram_holds(ram, s.addr, kSpace)) {
            waiting++;
            continue;
        }
        guest_write_text(ram, s.addr, kSeparator, 2, 2);
        s.patched = true;
    }
    g_msg_sep_pending = waiting;
}

static bool vram_holds(const VramPatch& p) {
    for (int32_t row = 0; row < p.h; row++)
        for (int32_t col = 0; col < p.w; col++)
            if (gr_vram_read(p.x + col, p.y + row) != p.src[size_t(row) * size_t(p.w) + size_t(col)]) return false;
    return true;
}

int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force) {
    int written = 0;
    for (VramPatch& p : g_vram_patches) {
        const bool covered = int64_t(p.x) >= ux && int64_t(p.y) >= uy && int64_t(p.x) + p.w <= int64_t(ux) + uw &&
                             int64_t(p.y) + p.h <= int64_t(uy) + uh;
        if (!force && !covered) continue;
        if (!vram_holds(p)) continue;
        for (int32_t row = 0; row < p.h; row++)
            for (int32_t col = 0; col < p.w; col++)
                gr_vram_write(p.x + col, p.y + row, p.pixels[size_t(row) * size_t(p.w) + size_t(col)]);
        p.applied++;
        written++;
    }
    return written;
}

}  // namespace text_xlate

using namespace text_xlate;

int text_xlate_vram_upload(int x, int y, int w, int h) {
    if (g_vram_patch_n.load(std::memory_order_relaxed) <= 0 || !g_apply_armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> lock(g_mtx);
    return vram_patches_apply_locked(x, y, w, h, false);
}
