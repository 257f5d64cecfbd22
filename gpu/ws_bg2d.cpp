// Native-wide 2D background refill (see ws_bg2d.h). Guest memory is read and written through the
// bus (base/guest_peek.h), so the game's watches and dirty-RAM notes see the refill's stores.
#include "gpu/ws_bg2d.h"

#include "base/guest_peek.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_config.h"

// The streaming hooks return the game's own values shifted by the extra columns, and two of them,
// the start-column and column-count hooks, also trigger the refill on the first call of a frame. A
// refill takes each layer in turn: view_of reads the scroll and table pointers from guest memory,
// classify decides what each column needs, and tile_entry looks up the entries that go into the
// ring. The validator runs the same three helpers but compares instead of writing. The refill uses
// the column count last stored by the column-count hook, so a start-column call that comes first
// in a frame works with the previous count.
uint32_t g_bg2d_layer_base = 0x800971F8;
uint32_t g_bg2d_ring_base = 0x800A21B8;
uint32_t g_bg2d_map_size_addr = 0x800CD338;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10;
uint32_t g_bg2d_ring_cols = 64;
uint32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_layer_struct_stride = 84;
uint32_t g_bg2d_packet_cap = 1000;
uint32_t g_bg2d_native_cols = 21;
uint32_t g_bg2d_parent_links = 1;
uint32_t g_qrvd_freshfix = 1;
uint64_t g_qrvd_refill_cols;
int64_t g_qrvd_refill_frame = -1;
uint32_t g_qrvd_void_generation;

namespace {

enum : uint32_t {
    WIDEN_MAX_DISPLAY_W = 384,
    TILE_PIXELS = 16,
    BLOCK_PIXELS = 256,
    BLOCK_BYTES = 512,         // 16 rows of 16 u16 entries
    RING_ROWS = 32,
    SCRATCH_MAP_BASE = 0x1F800004,
    SCRATCH_TILE_BASE = 0x1F800008,
    QRVD_MASK = 63,
    QRVD_CAP = 1000,
    // Layer record fields.
    LAYER_SCROLL_X = 10,
    LAYER_SCROLL_Y = 14,
    LAYER_FIRST_BLOCK = 77,
    LAYER_LAST_BLOCK = 78,
    LAYER_PARENT = 82,
};

// Frame numbers are widened from unsigned 32-bit values, so -1 equals none of them and the first
// stage call goes through.
int64_t s_stage_frame = -1;

uint8_t rd8(uint32_t a) { return g_guest_peek->read_byte(a); }
uint16_t rd16(uint32_t a) { return g_guest_peek->read_half(a); }
uint32_t rd32(uint32_t a) { return g_guest_peek->read_word(a); }
void wr16(uint32_t a, uint16_t v) { g_guest_peek->write_half(a, v); }

bool refill_allowed(void) { return ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= int(WIDEN_MAX_DISPLAY_W); }

// Extra columns per side while widened, else 0.
int32_t widened_cols(void) {
    if (!refill_allowed()) return 0;
    const int s = ws_nw_offset();
    // Rounds up so that a partly visible column is covered too: an extension of 53 pixels gives 68
    // >> 4 = 4 columns, or 64 pixels.
    return s > 0 ? (s + 15) >> 4 : 0;
}

uint32_t layer_record(uint32_t i) { return g_bg2d_layer_base + i * g_bg2d_layer_struct_stride; }
uint32_t ring_cell(uint32_t layer, uint32_t row, uint32_t col) {
    // A layer's ring is 32 rows of two-byte cells. With 64 columns a row takes 128 bytes and a
    // layer 4096, so layer 1, row 2, column 3 lies at ring base + 4096 + 256 + 6.
    return g_bg2d_ring_base + layer * g_bg2d_ring_cols * 64 + row * g_bg2d_ring_cols * 2 + col * 2;
}

// What one layer's walk needs: its scroll, first rows and the guest tables.
struct LayerView {
    int32_t sx, sy;
    int32_t rows;
    uint32_t br, rr, tr;
    uint32_t first, last;
    uint32_t map_w, map_base, tile_base, map_stride;
};

LayerView view_of(uint32_t i) {
    LayerView v{};
    const uint32_t rec = layer_record(i);
    v.sx = int16_t(rd16(rec + LAYER_SCROLL_X));
    v.sy = int16_t(rd16(rec + LAYER_SCROLL_Y));
    const uint8_t parent = rd8(rec + LAYER_PARENT);
    // A parent byte of 0x80 or more, or one past the layer count, means no parent. Only one level
    // is added: the parent's own parent is not followed.
    if (g_bg2d_parent_links && parent < 0x80 && parent < g_bg2d_layer_count) {
        v.sx += int16_t(rd16(layer_record(parent) + LAYER_SCROLL_X));
        v.sy += int16_t(rd16(layer_record(parent) + LAYER_SCROLL_Y));
    }
    // The walk starts one tile row above the view. When that would be above the map it starts at
    // row 0 with one row fewer, 17 instead of 18.
    const int32_t ys = v.sy - 16;
    v.rows = ys < 0 ? 17 : 18;
    const uint32_t y0 = uint32_t(ys < 0 ? 0 : ys);
    v.br = y0 >> 8;
    // The ring repeats every 512 pixels (32 rows), the map block every 256. For sy = 300, y0 is
    // 284, giving block row 1, ring row 17 and row 1 within the block.
    v.rr = (y0 & 0x1FF) >> 4;
    v.tr = v.rr & 15;
    v.first = rd8(rec + LAYER_FIRST_BLOCK);
    v.last = rd8(rec + LAYER_LAST_BLOCK);
    v.map_w = rd8(g_bg2d_map_size_addr);
    v.map_base = rd32(SCRATCH_MAP_BASE);
    v.tile_base = rd32(SCRATCH_TILE_BASE);
    v.map_stride = rd16(g_bg2d_layer_stride_addr);
    return v;
}

enum class Column { Skip, CountOnly, Fill };

// How the column at x is handled, and its ring and tile columns and map block column.
Column classify(const LayerView& v, int32_t x, uint32_t* rc, uint32_t* tc, uint32_t* u) {
    // x must not be negative here; both callers deal with negative columns first. With 64 ring
    // columns the span is 1024 pixels, so x = 1300 leaves 276, which is ring column 17 and tile
    // column 1. The mask relies on the ring width being a power of two.
    const int64_t span = int64_t(TILE_PIXELS) * g_bg2d_ring_cols;
    const uint32_t in_span = uint32_t((int64_t(x) % span) >> 4);
    *rc = in_span & (g_bg2d_ring_cols - 1);
    *tc = in_span & 15;
    if (int64_t(x) < int64_t(v.first) * BLOCK_PIXELS) return Column::CountOnly;
    *u = uint32_t(x) >> 8;
    // With blocks 2 to 5, block 6 becomes 6 - 4 = 2.
    if (*u > v.last) {
        *u -= v.last - v.first + 1;  // the map repeats
        // The repeat applies only while the view's left edge is still inside the map; once the
        // scroll itself is past the last block, the column is counted but not written.
        if (int64_t(v.sx) >= (int64_t(v.last) + 1) * BLOCK_PIXELS) return Column::CountOnly;
    }
    // A zero width or table pointer means there is no map to read, so the column is neither
    // counted nor written.
    if (v.map_w == 0 || v.map_base == 0 || v.tile_base == 0) return Column::Skip;
    return Column::Fill;
}

// The tile entry for ring row n of the column (n from 0), walking down the map's blocks.
uint16_t tile_entry(const LayerView& v, uint32_t layer, uint32_t u, uint32_t tc, uint32_t n) {
    // A column can run into the block below: from row 14 of a block, n = 3 gives 17, which is row
    // 1 of the next block row.
    const uint32_t t_abs = v.tr + n;
    const uint32_t block_row = v.br + t_abs / 16, t = t_abs % 16;
    const uint8_t b = rd8(v.map_base + layer * v.map_stride + block_row * v.map_w + u);
    return rd16(v.tile_base + uint32_t(b) * BLOCK_BYTES + t * 32 + tc * 2);
}

void refill(void) {
    // Cleared before the widening test, so a refill that does nothing reports 0 columns instead of
    // the previous total.
    g_qrvd_refill_cols = 0;
    const int32_t k = widened_cols();
    if (k == 0) return;
    for (uint32_t i = 0; i < g_bg2d_layer_count; i++) {
        const LayerView v = view_of(i);
        const int32_t col0 = v.sx / 16;
        // The native columns are rewritten along with the added ones: 21 native and 4 per side
        // make j run from -4 to 24, 29 columns.
        for (int32_t j = -k; j < int32_t(g_bg2d_native_cols) + k; j++) {
            const int32_t x = v.sx + 16 * j;
            if (x < 0) {
                // Left of the map the cells become 0, so old tiles do not show there. The mask
                // wraps the column: scroll 8 and j = -1 give ring column 63. These columns are not
                // counted.
                const uint32_t col = uint32_t(col0 + j) & (g_bg2d_ring_cols - 1);
                for (int32_t n = 0; n < v.rows; n++) wr16(ring_cell(i, (v.rr + uint32_t(n)) % RING_ROWS, col), 0);
                continue;
            }
            uint32_t rc = 0, tc = 0, u = 0;
            const Column kind = classify(v, x, &rc, &tc, &u);
            if (kind == Column::Skip) continue;
            g_qrvd_refill_cols++;
            if (kind == Column::CountOnly) continue;
            for (int32_t n = 0; n < v.rows; n++)
                wr16(ring_cell(i, (v.rr + uint32_t(n)) % RING_ROWS, rc), tile_entry(v, i, u, tc, uint32_t(n)));
        }
    }
}

void refill_once_per_frame(void) {
    const int64_t frame = int64_t(ws_frame_now());
    if (frame == g_qrvd_refill_frame) return;
    // The frame is marked before permission is checked, so if the first call finds refilling off,
    // later hook calls in that frame do not retry.
    g_qrvd_refill_frame = frame;
    if (g_qrvd_freshfix && refill_allowed()) refill();
}

}  // namespace

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_parent_links(uint32_t on) { g_bg2d_parent_links = on; }

// Moves the start left by the same number of columns that psx_ws_bg2d_startcol subtracts; the two
// must agree or tiles would be drawn at the wrong x.
int32_t psx_ws_bg2d_startx(int32_t x) { return x - 16 * widened_cols(); }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return x - 16 * widened_cols(); }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return x + 16 * widened_cols(); }

int32_t psx_ws_bg2d_undercap(int32_t n, int32_t cap) {
    // While widened, the configured cap replaces the caller's, since more columns need more
    // packets.
    return widened_cols() ? n < int32_t(g_bg2d_packet_cap) : n < cap;
}

int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
    refill_once_per_frame();
    // The mask wraps a start left of column 0: column 2 less 4 with mask 63 is 62.
    return (col - widened_cols()) & mask;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
    // Stored before the refill, which uses it as the width of its walk.
    g_bg2d_native_cols = uint32_t(n);
    refill_once_per_frame();
    return n + 2 * widened_cols();
}

int32_t psx_ws_qrvd_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_qrvd_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_qrvd_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_qrvd_bg_undercap(int32_t n) { return psx_ws_bg2d_undercap(n, QRVD_CAP); }
int32_t psx_ws_qrvd_bg_startcol(int32_t col) { return psx_ws_bg2d_startcol(col, QRVD_MASK); }
int32_t psx_ws_qrvd_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_qrvd_bg_bufbase(int32_t x) { return x; }

void psx_ws_qrvd_bg_stage_init(void) {
    // Returns before the frame is recorded, so a call made while clearing is off does not use up
    // the frame's one clear.
    if (!ws_clear_reveal || ws_mode != 2) return;
    const int64_t frame = int64_t(ws_frame_now());
    if (frame == s_stage_frame) return;
    s_stage_frame = frame;
    g_qrvd_void_generation++;
    for (int32_t i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

// Leaves the once-per-frame mark alone, so a hook later in the same frame may refill again.
void psx_ws_qrvd_bg_refill_all(void) {
    if (g_qrvd_freshfix && refill_allowed()) refill();
}

void gpu_ws_qrvd_set_freshfix(uint32_t on) { g_qrvd_freshfix = on ? 1 : 0; }
uint32_t gpu_ws_qrvd_freshfix_get(void) { return g_qrvd_freshfix; }
uint64_t gpu_ws_qrvd_refill_cols(void) { return g_qrvd_refill_cols; }

int32_t gpu_ws_qrvd_validate(int32_t* mismatches) {
    int32_t compared = 0, differing = 0;
    for (uint32_t i = 0; i < g_bg2d_layer_count; i++) {
        const LayerView v = view_of(i);
        for (int32_t j = 0; j < int32_t(g_bg2d_native_cols); j++) {
            const int32_t x = v.sx + 16 * j;
            if (x < 0) continue;
            uint32_t rc = 0, tc = 0, u = 0;
            // Only columns that a refill would write are compared, so the result can be 0 cells.
            // The check does not depend on widening being active.
            if (classify(v, x, &rc, &tc, &u) != Column::Fill) continue;
            for (int32_t n = 0; n < v.rows; n++) {
                compared++;
                if (rd16(ring_cell(i, (v.rr + uint32_t(n)) % RING_ROWS, rc)) != tile_entry(v, i, u, tc, uint32_t(n)))
                    differing++;
            }
        }
    }
    if (mismatches) *mismatches = differing;
    return compared;
}
