// VRAM dirty-row mask. The bits are kept exact even when s_all short-cuts the count and the
// any-test, so a reader may always walk the mask itself.
#include "gpu/gpu_vram_dirty.h"

#include "base/env_switch.h"

int32_t g_psx_vram_dirty_tracking = 0;

static uint64_t s_mask[VRAM_DIRTY_WORDS];
// Set only by dirty_fill. Marking all rows one by one leaves it 0, so 0 does not mean that some
// row is clean.
static int32_t s_all;

// The value must be 0 or all ones, because any nonzero value also sets s_all.
static void dirty_fill(uint64_t value) {
    for (uint64_t& word : s_mask) word = value;
    s_all = value != 0;
}

void gpu_vram_dirty_set_tracking(int on) {
    g_psx_vram_dirty_tracking = on ? 1 : 0;
    dirty_fill(on ? ~uint64_t(0) : 0);
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
    row &= VRAM_DIRTY_ROWS - 1;
    // Row 70 is bit 6 of word 1.
    s_mask[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) {
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    if (count >= VRAM_DIRTY_ROWS) {
        dirty_fill(~uint64_t(0));
        return;
    }
    // The row is masked on each call, so first 510 with count 4 marks rows 510, 511, 0 and 1.
    for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int, uint32_t y, int w, int h) {
    // Tested while h is still signed: a negative height cast to unsigned would mark every row.
    if (w > 0 && h > 0) gpu_vram_dirty_mark_rows(y, uint32_t(h));
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) dirty_fill(~uint64_t(0));
}

void gpu_vram_dirty_clear(void) {
    if (g_psx_vram_dirty_tracking) dirty_fill(0);
}

int gpu_vram_dirty_any(void) {
    // Writes made while tracking is off leave no bits, so the answer has to be dirty.
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t word : s_mask)
        if (word) return 1;
    return 0;
}

uint32_t gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || s_all) return VRAM_DIRTY_ROWS;
    uint32_t n = 0;
    for (uint64_t word : s_mask) n += uint32_t(__builtin_popcountll(word));
    return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
    return env_switch_on(EnvSwitchId::PSX_NET_VRAM_DIRTY_VERIFY) ? 1 : 0;
}
