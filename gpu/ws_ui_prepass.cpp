// Ordering-table pre-pass and the UI transforms of projection-squash widescreen.
//
// The host stretches the whole 4:3 picture; 3D was squashed by the GTE already, 2D elements must
// be squashed here, each about an anchor that keeps a left-aligned element at the left edge, a
// centred one in the centre and a right-aligned one at the right edge. Before each linked-list DMA
// the pre-pass reads the ordering table once: the textured rectangles and axis-aligned textured
// quads of its topmost slot (drawn last, where HUDs live) are grouped by palette, page and 24-line
// band and horizontal proximity, and each group is anchored by the third of the view it sits in.
// While the list is then drawn, those commands are squashed about their anchors. Fixed-size
// sprites without a tag or entry may be squashed about a pivot of their own position.
//
// The walk also ranks the linked-list nodes: empty nodes separate ordering-table slots.
#include <cstdlib>

#include "base/guest_peek.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

namespace {

enum : uint32_t {
    OT_RANK_NONE = 0xFFFF,
    PREPASS_NODE_LIMIT = 0x40001,
    LIST_END = 0xFFFFFF,
    PREPASS_WORDS = 12,  // read of each command
    DENSE_ENTRIES = 32,
    BAND_LINES = 24,
    GROUP_GAP = 24,
};

WsUiPrepassEntry ws_ui_prepass[WS_UI_PREPASS_CAP];
int32_t s_prepass_count;
uint16_t s_prepass_rank = OT_RANK_NONE;
int32_t ws_auto_ui_dense;
uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;

uint16_t next_rank(uint16_t rank) { return rank == OT_RANK_NONE ? 0 : uint16_t(rank + 1); }

int display_height(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height != 0 ? info.height : 240;
}

bool squash_active(void) { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// A box that covers the whole view, or is large in both directions (a backdrop, a window).
bool box_is_screen_sized(int x0, int y0, int x1, int y1) {
    const int l = ws_disp_x(), w = ws_disp_w(), h = display_height();
    if (x0 <= l && x1 >= l + w && y0 <= 0 && y1 >= h) return true;
    return x1 - x0 > w / 2 && y1 - y0 > h / 4;
}

// Left third, centre or right third of a view of the given width, for the extent 3 * (left + right).
int anchor_for_extent(int64_t d, int width) {
    if (d < 2 * int64_t(width)) return 0;
    return d > 4 * int64_t(width) ? width : width >> 1;
}

uint32_t group_key(uint32_t clut, int y0, int height, bool polygon, uint32_t page) {
    const int m = y0 + height / 2;
    uint32_t k = m >= 0 ? uint32_t((m / BAND_LINES) * 8) & 0xFF : 0;
    const uint32_t t = polygon ? 1 : 2;
    if (polygon) k = ((page & 0x1FF) << 11) ^ k;
    const uint32_t h = (clut * 0x9E3779B1u) ^ k;
    return h == t ? 1 : h ^ t;
}

// The bounding box of a command the pre-pass may squash (textured rectangle or axis-aligned
// textured quad), its palette and page; false for every other command.
struct PrepassShape {
    int x0, y0, x1, y1;
    uint32_t clut, page;
    bool polygon;
};

bool prepass_shape(uint32_t opcode, const uint32_t* w, int words, PrepassShape* p) {
    if (opcode >= 0x64 && opcode <= 0x7F && (opcode & 4)) {
        int width, height;
        if (opcode <= 0x67) {
            if (words < 4) return false;
            width = int(w[3] & 0x3FF);
            height = int((w[3] >> 16) & 0x1FF);
        } else if (opcode >= 0x74 && opcode <= 0x77) {
            width = height = 8;
        } else if (opcode >= 0x7C) {
            width = height = 16;
        } else {
            return false;  // 1 x 1
        }
        if (width == 0 || height == 0) return false;
        p->x0 = gpu_sext11(w[1]);
        p->y0 = gpu_sext11(w[1] >> 16);
        p->x1 = p->x0 + width;
        p->y1 = p->y0 + height;
        p->clut = w[2] >> 16;
        p->page = 0;
        p->polygon = false;
        return true;
    }
    if (opcode < 0x20 || opcode > 0x3F || (opcode & 0x0C) != 0x0C) return false;
    const int stride = (opcode & 0x10) ? 3 : 2;
    const int first = 1;
    int xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        const int k = first + i * stride;
        if (k >= words) return false;
        xs[i] = gpu_sext11(w[k]);
        ys[i] = gpu_sext11(w[k] >> 16);
    }
    if (!ws_axis_aligned_quad(xs, ys)) return false;
    gpu_bounds(xs, ys, 4, &p->x0, &p->x1, &p->y0, &p->y1);
    p->clut = w[2] >> 16;
    p->page = w[2 + stride] >> 16;  // the second vertex's texture word
    p->polygon = true;
    return true;
}

uint32_t read_resolved(uint32_t address) { return g_guest_peek->read_word_raw(g_guest_peek->mod_gpu_dma_resolve_address(address)); }

// Adds the qualifying commands of one non-empty node.
void prepass_node(uint32_t node, uint32_t n, uint16_t rank) {
    const int l = ws_disp_x();
    uint32_t i = 1;
    while (i <= n) {
        const uint32_t first = node + 4 * i;
        const uint32_t opcode = read_resolved(first) >> 24;
        const int len = gp0_command_word_count(opcode);
        if (len < 1 || i + uint32_t(len) - 1 > n || (opcode >= 0xA0 && opcode <= 0xBF)) return;
        uint32_t w[PREPASS_WORDS];
        const int words = len < int(PREPASS_WORDS) ? len : int(PREPASS_WORDS);
        for (int k = 0; k < words; ++k) w[k] = read_resolved(first + 4 * uint32_t(k));
        PrepassShape p;
        if (prepass_shape(opcode, w, words, &p) && !box_is_screen_sized(p.x0, p.y0, p.x1, p.y1)) {
            if (s_prepass_count >= WS_UI_PREPASS_CAP) return;
            ws_ui_prepass[s_prepass_count++] =
                WsUiPrepassEntry{group_key(p.clut, p.y0, p.y1 - p.y0, p.polygon, p.page), p.x0 - l, p.x1 - p.x0, 0,
                                 g_guest_peek->mod_gpu_dma_resolve_address(first) & 0x1FFFFC, rank};
        }
        i += uint32_t(len);
    }
}

// The walk ended: keep the topmost slot's entries and anchor them.
void prepass_finish(void) {
    if (s_prepass_count == 0) return;
    uint16_t top = 0;
    for (int32_t i = 0; i < s_prepass_count; ++i) top = ws_ui_prepass[i].rank > top ? ws_ui_prepass[i].rank : top;
    int32_t kept = 0;
    for (int32_t i = 0; i < s_prepass_count; ++i)
        if (ws_ui_prepass[i].rank == top) ws_ui_prepass[kept++] = ws_ui_prepass[i];
    s_prepass_count = kept;
    s_prepass_rank = top;
    ws_auto_ui_dense = kept >= int32_t(DENSE_ENTRIES) && !ws_gte_game_mode_cfg;
    ws_ui_group_assign(ws_ui_prepass, kept, ws_disp_w(), ws_auto_ui_dense);
    for (int32_t i = 0; i < kept; ++i) ws_ui_prepass[i].anchor += ws_disp_x();
}

const WsUiPrepassEntry* prepass_entry_for(uint32_t source) {
    const uint32_t key = source & 0x1FFFFC;
    for (int32_t i = 0; i < s_prepass_count; ++i)
        if (ws_ui_prepass[i].addr == key) return &ws_ui_prepass[i];
    return nullptr;
}

// The gates shared by the rectangle and quad transforms; the entry's anchor when all pass.
bool auto_ui_anchor(int x0, int y0, int x1, int y1, int* anchor) {
    if (ws_mode != 0 && ws_packet_tagged()) return false;
    if (box_is_screen_sized(x0, y0, x1, y1)) return false;
    if (!ws_auto_ui_squash || !squash_active()) return false;
    uint32_t s;
    if (!ws_cmd_source(&s)) return false;
    const WsUiPrepassEntry* e = prepass_entry_for(s);
    if (e == nullptr) return false;
    ++ws_auto_ui_candidate_count;
    ++ws_auto_ui_transform_count;
    *anchor = e->anchor;
    return true;
}

int find_root(int* parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

/* ---------------------------------------------------------------- linked-list walk */

uint16_t gp0_ot_rank = OT_RANK_NONE;

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = OT_RANK_NONE; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = OT_RANK_NONE; }

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
    if (word_count == 0) gp0_ot_rank = next_rank(gp0_ot_rank);
}

void gpu_ws_prepass_linked_list(uint32_t start_address) {
    s_prepass_rank = OT_RANK_NONE;
    s_prepass_count = 0;
    ws_auto_ui_dense = 0;
    if (!ws_auto_ui_squash || !squash_active()) return;
    uint16_t rank = OT_RANK_NONE;
    uint32_t node = start_address & 0xFFFFFF;
    for (uint32_t visited = 0; visited < PREPASS_NODE_LIMIT; ++visited) {
        const uint32_t header = read_resolved(node);
        const uint32_t n = header >> 24, next = header & 0xFFFFFF;
        if (n == 0)
            rank = next_rank(rank);
        else if (rank != OT_RANK_NONE)
            prepass_node(node, n, rank);
        if (next == LIST_END) {
            prepass_finish();
            return;
        }
        node = next;
    }
    s_prepass_count = 0;  // no end in sight: nothing is trusted
}

int32_t ws_ui_prepass_count(void) { return s_prepass_count; }
const WsUiPrepassEntry* ws_ui_prepass_entries(void) { return ws_ui_prepass; }
uint16_t ws_ui_prepass_rank(void) { return s_prepass_rank; }

void ws_auto_ui_reset(void) {
    gp0_ot_rank = OT_RANK_NONE;
    s_prepass_rank = OT_RANK_NONE;
    s_prepass_count = 0;
    ws_auto_ui_dense = 0;
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void ws_auto_ui_debug(int32_t* dense, int32_t* ot_rank, uint64_t* candidates, uint64_t* transforms) {
    *dense = ws_auto_ui_dense;
    *ot_rank = gp0_ot_rank == OT_RANK_NONE ? -1 : gp0_ot_rank;
    *candidates = ws_auto_ui_candidate_count;
    *transforms = ws_auto_ui_transform_count;
}

/* ------------------------------------------------------------------------- grouping */

void ws_ui_group_assign(WsUiPrepassEntry* items, int32_t count, int32_t display_width, int32_t dense) {
    if (items == nullptr || count <= 0 || display_width <= 0) return;
    if (dense) {
        for (int32_t i = 0; i < count; ++i) items[i].anchor = display_width >> 1;
        return;
    }
    int* parent = static_cast<int*>(std::malloc(sizeof(int) * 3 * size_t(count)));
    if (parent == nullptr) {
        for (int32_t i = 0; i < count; ++i)
            items[i].anchor = anchor_for_extent(6 * int64_t(items[i].x) + 3 * int64_t(items[i].w), display_width);
        return;
    }
    int* left = parent + count;
    int* right = left + count;
    for (int32_t i = 0; i < count; ++i) parent[i] = i;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j) {
            if (items[i].key != items[j].key) continue;
            const int lo = items[i].x > items[j].x ? items[i].x : items[j].x;
            const int ei = items[i].x + items[i].w, ej = items[j].x + items[j].w;
            const int gap = lo - (ei < ej ? ei : ej);
            if (gap <= int(GROUP_GAP)) parent[find_root(parent, i)] = find_root(parent, j);
        }
    for (int32_t i = 0; i < count; ++i) {
        left[i] = 0x7FFFFFFF;
        right[i] = -0x7FFFFFFF;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int r = find_root(parent, i);
        left[r] = items[i].x < left[r] ? items[i].x : left[r];
        right[r] = items[i].x + items[i].w > right[r] ? items[i].x + items[i].w : right[r];
    }
    for (int32_t i = 0; i < count; ++i) {
        const int r = find_root(parent, i);
        items[i].anchor = anchor_for_extent(3 * (int64_t(left[r]) + right[r]), display_width);
    }
    std::free(parent);
}

int ws_ui_anchor_for_bounds(int x, int w, int display_width) {
    return anchor_for_extent(6 * int64_t(x) + 3 * int64_t(w), display_width);
}

/* ---------------------------------------------------------------------- transforms */

int ws_axis_aligned_quad(const int xs[4], const int ys[4]) {
    int min_x, max_x, min_y, max_y;
    gpu_bounds(xs, ys, 4, &min_x, &max_x, &min_y, &max_y);
    if (min_x == max_x || min_y == max_y) return 0;
    unsigned corners = 0;
    for (int i = 0; i < 4; ++i) {
        if ((xs[i] != min_x && xs[i] != max_x) || (ys[i] != min_y && ys[i] != max_y)) return 0;
        corners |= 1u << ((xs[i] == min_x ? 0 : 1) + (ys[i] == min_y ? 0 : 2));
    }
    return corners == 15;
}

int ws_auto_ui_transform_rect(int* x, int y, int* w, int h) {
    if (*w <= 0) return 0;
    int anchor;
    if (!auto_ui_anchor(*x, y, *x + *w, y + h, &anchor)) return 0;
    *x = gp0_squash_about(anchor, *x);
    *w = gp0_squash_width(*w);
    return 1;
}

int ws_auto_ui_transform_quad(int xs[4], const int ys[4]) {
    if (!ws_axis_aligned_quad(xs, ys)) return 0;
    int x0, x1, y0, y1;
    gpu_bounds(xs, ys, 4, &x0, &x1, &y0, &y1);
    int anchor;
    if (!auto_ui_anchor(x0, y0, x1, y1, &anchor)) return 0;
    for (int i = 0; i < 4; ++i) xs[i] = gp0_squash_about(anchor, xs[i]);
    return 1;
}

int ws_sprt_fixed_transform(int* x, int y, int size) {
    if (!squash_active()) return 0;
    int anchor, d;
    if (ws_tagged_anchor(&anchor)) {
        d = *x - anchor;
    } else {
        int w = size;
        if (ws_auto_ui_transform_rect(x, y, &w, size)) return w;
        if (!ws_hud_sprt) return 0;
        anchor = ws_disp_x();
        d = *x - anchor;
        const int dw = ws_disp_w();
        const int64_t f = 6 * int64_t(d) + 3 * int64_t(size);
        if (f >= 2 * int64_t(dw)) {
            const int pivot = f <= 4 * int64_t(dw) ? dw / 2 : dw;
            anchor += pivot;
            d -= pivot;
        }
    }
    *x = gp0_squash_about(anchor, anchor + d);
    return gp0_squash_width(size);
}

int ws_hud_pivot(int x, int w) {
    int l = 0, width, half, view_w, side;
    if (ws_local_viewport_layout(&l, &half, &view_w, &side)) {
        width = half;
        x -= l;
    } else {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        width = info.width != 0 ? info.width : 320;
    }
    const int64_t f = 6 * int64_t(x) + 3 * int64_t(w);
    if (f < 2 * int64_t(width)) return l;
    return f > 4 * int64_t(width) ? l + width : l + width / 2;
}
