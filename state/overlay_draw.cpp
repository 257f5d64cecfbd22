// CPU drawing for the state overlays.
#include "state/overlay_draw.h"

#include <cstdlib>

#include "audio_input/host_keymap.h"
#include "base/osd_font.h"

// The overlays draw upper case only: the font's characters 32..90.
enum : int { FONT_LAST = 'Z' };

const uint8_t* overlay_glyph(char c) {
    // Folded before the range check, since lower case lies above 'Z' and would otherwise turn into
    // '?'. The check then keeps the table index in range for every char value, including bytes
    // above 127.
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c < FONT8X8_FIRST || c > FONT_LAST) c = '?';
    return FONT8X8[c - FONT8X8_FIRST];
}

// Every pixel write in these routines ends here, so this is the one place that clips. Rows are
// width pixels apart with no padding, and the colour replaces the old pixel without blending.
static void put(OverlayImage* image, int x, int y, uint32_t colour) {
    if (x >= 0 && y >= 0 && x < image->width && y < image->height) image->pixels[y * image->width + x] = colour;
}

// Both corners are inclusive: x0 = 3, x1 = 5 fills three columns, and x1 below x0 fills none.
void overlay_fill(OverlayImage* image, int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) put(image, x, y, colour);
}

// Grows inwards from the given corners: with thickness 2 over 0..9, the second ring runs over
// 1..8.
void overlay_frame(OverlayImage* image, int x0, int y0, int x1, int y1, int thickness, uint32_t colour) {
    for (int t = 0; t < thickness; t++) {
        overlay_fill(image, x0 + t, y0 + t, x1 - t, y0 + t, colour);
        overlay_fill(image, x0 + t, y1 - t, x1 - t, y1 - t, colour);
        overlay_fill(image, x0 + t, y0 + t, x0 + t, y1 - t, colour);
        overlay_fill(image, x1 - t, y0 + t, x1 - t, y1 - t, colour);
    }
}

// Bit 0 of a font row is the leftmost pixel. Only set bits are painted, so the background stays
// visible. There is no line breaking: a newline comes out as '?'.
void overlay_text(OverlayImage* image, int x, int y, const char* text, uint32_t colour, int scale) {
    for (; *text; text++, x += 8 * scale) {
        const uint8_t* rows = overlay_glyph(*text);
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                if (rows[r] >> c & 1) overlay_fill(image, x + c * scale, y + r * scale, x + c * scale + scale - 1,
                                                   y + r * scale + scale - 1, colour);
    }
}

// The glyphs take a left edge x and a middle row cy, and share the centre column x + 9, so they
// line up when swapped.
void overlay_glyph_dpad(OverlayImage* image, int x, int cy, uint32_t colour) {
    overlay_fill(image, x + 7, cy - 7, x + 11, cy + 7, colour);
    overlay_fill(image, x + 2, cy - 2, x + 16, cy + 2, colour);
}

// Bresenham from (x0, y0) to (x1, y1), stamping a 2 x 2 block over each point and its left and
// upper neighbours.
static void thick_line(OverlayImage* image, int x0, int y0, int x1, int y1, uint32_t colour) {
    // dy is kept negative, so err can hold the sum of both distances.
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        // Stamped before the end test, so the last point is drawn too.
        overlay_fill(image, x0 - 1, y0 - 1, x0, y0, colour);
        if (x0 == x1 && y0 == y1) break;
        // Saved before err changes, so both tests judge the same error and one pass can step both
        // ways. For the cross, dx = 10 and dy = -10: e2 is 0 and each pass moves diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void overlay_glyph_cross(OverlayImage* image, int x, int cy, uint32_t colour) {
    thick_line(image, x + 4, cy - 5, x + 14, cy + 5, colour);
    thick_line(image, x + 14, cy - 5, x + 4, cy + 5, colour);
}

void overlay_glyph_square(OverlayImage* image, int x, int cy, uint32_t colour) {
    overlay_frame(image, x + 3, cy - 6, x + 15, cy + 6, 2, colour);
}

void overlay_glyph_circle(OverlayImage* image, int x, int cy, uint32_t colour, uint32_t hole_colour) {
    const int cx = x + 9;
    for (int dy = -8; dy <= 8; dy++)
        for (int dx = -8; dx <= 8; dx++) {
            // Compares squared distances: (3, 4) gives 25 and is hole, (8, 0) gives 64 and is
            // ring, (6, 6) gives 72 and is left alone.
            const int d = dx * dx + dy * dy;
            if (d <= 25)
                put(image, cx + dx, cy + dy, hole_colour);
            else if (d <= 64)
                put(image, cx + dx, cy + dy, colour);
        }
}

void overlay_blit_scaled(OverlayImage* image, int x, int y, int w, int h, const uint32_t* src, int src_w, int src_h,
                         int opaque) {
    for (int dy = 0; dy < h; dy++)
        for (int dx = 0; dx < w; dx++) {
            // Nearest sample, rounded down: two source rows over h = 4 are read as 0, 0, 1, 1.
            // Since dy stays below h, the row stays below src_h.
            const uint32_t p = src[(dy * src_h / h) * src_w + dx * src_w / w];
            put(image, x + dx, y + dy, opaque ? p | 0xFF000000u : p);
        }
}

// The hints name the key the player bound; the built-in key when the map has no name for it.
const char* overlay_hotkey_label(int action, const char* fallback) {
    // Static so that a label written here outlives the call; the next call reuses it, so copy a
    // label before asking for another.
    static char s_label[OVERLAY_HOTKEY_LABEL_MAX];
    const char* label = host_keymap_label(action, s_label, int(sizeof s_label));
    return label[0] ? label : fallback;
}
