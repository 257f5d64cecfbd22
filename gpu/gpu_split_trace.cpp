// Vertical split-screen trace. Each draw-area command is checked against the left and right
// halves of the display; at every VBlank the frame's record ages the two halves, and a split
// screen is one whose halves were both drawn within the last 8 frames. A change of display size
// forgets both halves at once.
#include "gpu/gpu_state.h"

// Ages count VBlanks since a half was last drawn. The unseen mark lies far above the recent limit,
// so a half that was never drawn fails the recency test without a separate check.
enum : uint8_t { SPLIT_AGE_UNSEEN = 255, SPLIT_AGE_RECENT = 8 };

// One frame's record: left and right are 0/1 flags, and display_w stays 0 until a draw area passes
// the early checks.
struct SplitTrace {
    uint8_t left;
    uint8_t right;
    uint16_t display_w;
    uint16_t display_h;
};

static SplitTrace split_trace_this, split_trace_last;
static uint16_t split_recent_display_w, split_recent_display_h;
static uint8_t split_recent_left_age = SPLIT_AGE_UNSEEN, split_recent_right_age = SPLIT_AGE_UNSEEN;

void split_trace_reset(void) {
    split_trace_this = SplitTrace{};
    split_trace_last = SplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = SPLIT_AGE_UNSEEN;
}

void split_trace_note_draw_area(void) {
    const GpuState& s = g_gpu;
    int32_t w0, h0;
    gpu_display_size_unclamped(&w0, &h0);
    const int32_t w = w0 > int32_t(GPU_DISPLAY_MAX_WIDTH) ? int32_t(GPU_DISPLAY_MAX_WIDTH) : w0;
    const int32_t h = h0 > int32_t(GPU_DISPLAY_MAX_HEIGHT) ? int32_t(GPU_DISPLAY_MAX_HEIGHT) : h0;
    if (h0 < 128 || w0 < 256 || s.display_disabled || s.display_depth || (w & 1)) return;
    if (s.display_area_x + w > int32_t(GPU_VRAM_WIDTH) || s.display_area_y + h > int32_t(GPU_VRAM_HEIGHT)) return;
    if (s.draw_area_left >= s.draw_area_right || s.draw_area_top >= s.draw_area_bottom) return;
    // Flags gathered at another size earlier in the same frame say nothing about the new halves.
    if (split_trace_this.display_w != 0 && (split_trace_this.display_w != w || split_trace_this.display_h != h))
        split_trace_this.left = split_trace_this.right = 0;
    split_trace_this.display_w = uint16_t(w);
    split_trace_this.display_h = uint16_t(h);
    // Draw area edges are inclusive, hence the -1 terms. For a 320-wide display at x 0, tol is 10
    // and mid 160: a left half starts at 10 or less and ends in 149..169, a right half starts in
    // 150..170 and ends at 309 or more.
    const int32_t tol = w0 <= 287 ? 8 : w >> 5;
    const int32_t mid = s.display_area_x + w / 2;
    const int32_t left = s.draw_area_left, right = s.draw_area_right;
    if (left <= s.display_area_x + tol && right >= mid - 1 - tol && right <= mid - 1 + tol) split_trace_this.left = 1;
    if (left >= mid - tol && left <= mid + tol && right >= s.display_area_x + w - 1 - tol) split_trace_this.right = 1;
}

// Stopping at 255 keeps the byte from wrapping to 0, which would read as just drawn.
static uint8_t split_age(uint8_t age, uint8_t seen) {
    if (seen) return 0;
    return age == SPLIT_AGE_UNSEEN ? age : uint8_t(age + 1);
}

void split_trace_age_at_vblank(void) {
    split_trace_last = split_trace_this;
    const SplitTrace& t = split_trace_this;
    // This must precede the ageing below, so halves seen at the new size still get age 0. A frame
    // without an accepted draw area has width 0 and only ages the halves.
    if (t.display_w != 0 && (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = SPLIT_AGE_UNSEEN;
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
    }
    split_recent_left_age = split_age(split_recent_left_age, t.left);
    split_recent_right_age = split_age(split_recent_right_age, t.right);
    split_trace_this = SplitTrace{};
}

int gpu_last_frame_vertical_split_screen(void) {
    return split_recent_left_age <= SPLIT_AGE_RECENT && split_recent_right_age <= SPLIT_AGE_RECENT;
}

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}
