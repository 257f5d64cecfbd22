// The settings overlay drawn on the CPU into a 32-bit ARGB buffer, with a built-in 5x7 font.
//
// Everything scales with s = height / 224 (at least 1): a darkened backdrop, a centred panel with
// an accent border, the title line, the rows of the section list or of the current section (the
// current row always in view), a footer with the current item's help, and the toast. Colours come
// from a six-colour palette chosen by the config's platform id. Nothing is allocated: spans are
// filled straight into the caller's buffer, values are formatted into a local buffer.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/mirvek_runtime_ui.h"
#include "launcher/mirvek_runtime_ui_software.h"
#include "launcher/launcher_theme.h"

namespace {

// Seven rows of five pixels, row r in bits 5r..5r+4, the row's highest bit the leftmost pixel.
constexpr uint64_t glyph(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6) {
    // Each argument must stay within 0x1F, because a sixth bit would spill into the row below.
    // Seven rows need 35 bits, so a 32-bit type would lose part of the last row, which lands in
    // bits 30 to 34.
    return r0 | r1 << 5 | r2 << 10 | r3 << 15 | r4 << 20 | r5 << 25 | r6 << 30;
}

// Codes 32..95. Several codes carry the question-mark-like fallback glyph (34, 36, 38, 42, 59,
// 64, 92, 94); every other code outside the table is drawn with it too.
constexpr uint64_t kFont5x7[64] = {
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),  // 32 ' '
    glyph(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),  // 33 '!'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 34 '"'
    glyph(0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00),  // 35 '#'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 36 '$'
    glyph(0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11),  // 37 '%'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 38 '&'
    glyph(0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00),  // 39 "'"
    glyph(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02),  // 40 '('
    glyph(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),  // 41 ')'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 42 '*'
    glyph(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),  // 43 '+'
    glyph(0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04),  // 44 ','
    glyph(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),  // 45 '-'
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06),  // 46 '.'
    glyph(0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10),  // 47 '/'
    glyph(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E),  // 48 '0'
    glyph(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),  // 49 '1'
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F),  // 50 '2'
    glyph(0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E),  // 51 '3'
    glyph(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),  // 52 '4'
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E),  // 53 '5'
    glyph(0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E),  // 54 '6'
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),  // 55 '7'
    glyph(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E),  // 56 '8'
    glyph(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E),  // 57 '9'
    glyph(0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00),  // 58 ':'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 59 ';'
    glyph(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02),  // 60 '<'
    glyph(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),  // 61 '='
    glyph(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08),  // 62 '>'
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),  // 63 '?'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 64 '@'
    glyph(0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // 65 'A'
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),  // 66 'B'
    glyph(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),  // 67 'C'
    glyph(0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E),  // 68 'D'
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),  // 69 'E'
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),  // 70 'F'
    glyph(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),  // 71 'G'
    glyph(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // 72 'H'
    glyph(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),  // 73 'I'
    glyph(0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C),  // 74 'J'
    glyph(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),  // 75 'K'
    glyph(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),  // 76 'L'
    glyph(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),  // 77 'M'
    glyph(0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11),  // 78 'N'
    glyph(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // 79 'O'
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),  // 80 'P'
    glyph(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),  // 81 'Q'
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),  // 82 'R'
    glyph(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),  // 83 'S'
    glyph(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),  // 84 'T'
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // 85 'U'
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),  // 86 'V'
    glyph(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),  // 87 'W'
    glyph(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),  // 88 'X'
    glyph(0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04),  // 89 'Y'
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),  // 90 'Z'
    glyph(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),  // 91 '['
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 92 '\\'
    glyph(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),  // 93 ']'
    glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04),  // 94 '^'
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),  // 95 '_'
};

// Kept apart from the table so that glyph_for has something to return without an index. Its third
// and fourth rows differ from the real '?' at code 63.
constexpr uint64_t kFallbackGlyph = glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04);

// By launcher theme family: default, PS, GBA, GBC, GB, GE, NDS, N64, NES.
constexpr mirvek_soft::Palette kPalettes[kLauncherThemeFamilies] = {
    {0x131A28, 0x2B3550, 0x242F46, 0x9A5CFF, 0x8690A8, 0xEBEDF6},
    {0x121725, 0x283147, 0x202C45, 0x2D7CFF, 0x7D89A2, 0xE8EBF5},
    {0x17152A, 0x342F52, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4},
    {0x1A121D, 0x3B2943, 0x2D1F34, 0x9A5CFF, 0x97899E, 0xEEEAF0},
    {0x141A0F, 0x2D381F, 0x232C18, 0x9A5CFF, 0x8A9279, 0xE9ECDF},
    {0x111725, 0x25344B, 0x1F2C43, 0x16A1E6, 0x7E8AA3, 0xE9ECF5},
    {0x13151A, 0x343B44, 0x212A30, 0x5392EC, 0x8E97A2, 0xEBEFF4},
    {0x181A1D, 0x34363B, 0x2C2E34, 0x3473DF, 0x898E97, 0xECEDF0},
    {0x181B1E, 0x33373C, 0x2C2F36, 0xE43127, 0x898E95, 0xEBEBED},
};

// Divided as integers in layout_for, so the scale moves in whole steps: a height of 447 still
// gives 1, and 448 gives 2.
constexpr int kBaseHeight = 224;
// Room for one formatted value with its terminator; snprintf cuts a longer choice label at 95
// bytes.
constexpr int kValueBytes = 96;
const char kHint[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// The buffer as bytes: pitch need not be a multiple of four.
void put(uint32_t* pixels, int pitch, int x, int y, uint32_t argb) {
    // Copying bytes keeps the write valid when a row starts at an unaligned address. The
    // coordinates are widened before multiplying, so x and y must not be negative; rect clips them
    // first.
    std::memcpy(reinterpret_cast<unsigned char*>(pixels) + size_t(y) * size_t(pitch) + size_t(x) * 4, &argb, 4);
}
uint32_t get(const uint32_t* pixels, int pitch, int x, int y) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(pixels) + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
    return v;
}

// Alpha must lie in 0..255, or the weights no longer add up to 255. Division truncates: black over
// a 0xFF channel at alpha 130 gives 125 * 255 / 255 = 125. The top byte of both inputs is ignored
// and the result is opaque.
uint32_t blend(uint32_t src, uint32_t dst, int alpha) {
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        out |= ((uint32_t(alpha) * s + uint32_t(255 - alpha) * d) / 255) << shift;
    }
    return out;
}

}  // namespace

namespace mirvek_soft {

// The family number indexes the table unchecked, so the rows of kPalettes must stay in the order
// launcher_theme_family numbers them.
Palette palette_for(const char* platform_id) { return kPalettes[launcher_theme_family(platform_id)]; }

// For 640 x 480 the scale is 480 / 224 = 2, the panel is 488 wide at x = 76 and 456 high at y =
// 12, and the content runs from 92 to 548. A very small buffer can produce negative sizes, which
// rect then draws as nothing.
Layout layout_for(int width, int height) {
    Layout l{};
    l.scale = height / kBaseHeight < 1 ? 1 : height / kBaseHeight;
    const int s = l.scale;
    // The panel is 244 units wide unless that would leave less than 6 units of margin on each
    // side. At 240 x 160 the limit applies: 240 - 12 = 228.
    l.panel_w = 244 * s < width - 12 * s ? 244 * s : width - 12 * s;
    l.panel_x = (width - l.panel_w) / 2;
    l.panel_y = 6 * s;
    l.panel_h = height - 12 * s;
    l.content_left = l.panel_x + 8 * s;
    l.content_right = l.panel_x + l.panel_w - 8 * s;
    return l;
}

void rect(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h, uint32_t rgb, int alpha) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // The far edges are summed in 64 bits so that a large x + w cannot overflow before it is
    // clamped to the buffer.
    const int64_t x1 = int64_t(x) + w > width ? width : int64_t(x) + w;
    const int64_t y1 = int64_t(y) + h > height ? height : int64_t(y) + h;
    // Drops zero and negative sizes as well as rectangles wholly outside the buffer. Past this
    // point both far edges are positive and within the buffer, so the casts to int below lose
    // nothing.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return;
    const uint32_t solid = (rgb & 0xFFFFFFu) | 0xFF000000u;
    for (int py = y0; py < int(y1); py++)
        for (int px = x0; px < int(x1); px++)
            put(pixels, pitch, px, py, alpha == 255 ? solid : blend(rgb, get(pixels, pitch, px, py), alpha));
}

// Lower case is folded before the range test because its codes lie above the table: 'a' (97)
// becomes 65 and reads entry 33. Codes 123 to 126 are not folded and get the fallback.
uint64_t glyph_for(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    return c >= 32 && c <= 95 ? kFont5x7[c - 32] : kFallbackGlyph;
}

// Null measures as empty. The gap after the last glyph is included, so "Hi" at scale 2 measures 24
// although its ink can reach only 22. The bytes skipped here must be the ones draw_text skips, or
// right-aligned text would shift.
int text_width(const char* text, int scale) {
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++)
        if (*p < 128) n++;
    return n * 6 * scale;
}

void draw_text(uint32_t* pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t rgb,
               const char* text, int clip_right) {
    if (!text) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (*p >= 128) continue;
        // Only the five glyph columns are tested, not the gap after them. With scale 2 and
        // clip_right 100, a glyph at x = 90 is drawn and one at 91 ends the string. Returning is
        // enough, since x only grows.
        if (x + 5 * scale > clip_right) return;
        // Column 0 reads bit 4 of its row, as the highest bit is leftmost. Each set bit becomes a
        // scale x scale square through rect, so text partly outside the buffer is clipped per
        // square.
        const uint64_t g = glyph_for(*p);
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++)
                if ((g >> (5 * row + (4 - col))) & 1)
                    rect(pixels, width, height, pitch, x + col * scale, y + row * scale, scale, scale, rgb, 255);
        x += 6 * scale;
    }
}

// The tests run from most to least specific: an action returns before any value is looked up, and
// whatever no branch handles ends as a plain number. The item must not be null.
void value_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* out, size_t size) {
    if (item->kind == MIRVEK_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, ">");
        return;
    }
    int value = 0;
    // A failed lookup shows "?" so that the initial 0 is not mistaken for a real value.
    if (!mirvek_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, size, "?");
        return;
    }
    if (item->kind == MIRVEK_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", value ? "On" : "Off");
        return;
    }
    // A choice with no labels falls through to the number; one whose label lookup returns null
    // shows "?".
    if (item->kind == MIRVEK_RUNTIME_UI_CHOICE && item->choices && item->choice_count) {
        const char* label = mirvek_runtime_ui_choice_label(item, value);
        std::snprintf(out, size, "%s", label ? label : "?");
        return;
    }
    std::snprintf(out, size, "%d", value);
}

}  // namespace mirvek_soft

using namespace mirvek_soft;

namespace {

// Carries the buffer and its dimensions so that the drawing calls below need not repeat them. It
// borrows the pixels and must not outlive them.
struct Canvas {
    uint32_t* pixels;
    int width, height, pitch;
    void fill(int x, int y, int w, int h, uint32_t rgb, int alpha = 255) const {
        rect(pixels, width, height, pitch, x, y, w, h, rgb, alpha);
    }
    void text(int x, int y, int scale, uint32_t rgb, const char* s, int clip_right) const {
        draw_text(pixels, width, height, pitch, x, y, scale, rgb, s, clip_right);
    }
};

}  // namespace

// Draws back to front into the caller's finished frame, so the order of the calls decides what
// covers what. The only field of ui assigned here is toast_frames, which makes each call count as
// one frame of the toast.
void mirvek_runtime_ui_render_argb8888(MirvekRuntimeUi* ui, uint32_t* pixels, int width, int height, int pitch) {
    // Pitch is in bytes and must hold a full row of four-byte pixels; the product is taken in 64
    // bits so that a large width cannot overflow. A closed overlay leaves the buffer untouched.
    if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < 4 * int64_t(width)) return;
    const Canvas c{pixels, width, height, pitch};
    const Palette pal = palette_for(ui->config.platform_id);
    const Layout l = layout_for(width, height);
    const int s = l.scale;
    const int left = l.content_left, right = l.content_right, content_w = right - left;
    const int bottom = l.panel_y + l.panel_h;

    // The backdrop blends with the pixels already present, so the frame must be in the buffer
    // first. Rendering twice over the same frame would darken it twice.
    c.fill(0, 0, width, height, 0x000000, 130);
    c.fill(l.panel_x, l.panel_y, l.panel_w, l.panel_h, pal.panel, 238);
    // The four accent edges lie inside the panel rectangle and must follow its fill, which would
    // otherwise tint them.
    c.fill(l.panel_x, l.panel_y, l.panel_w, s, pal.accent);
    c.fill(l.panel_x, bottom - s, l.panel_w, s, pal.accent);
    c.fill(l.panel_x, l.panel_y, s, l.panel_h, pal.accent);
    c.fill(l.panel_x + l.panel_w - s, l.panel_y, s, l.panel_h, pal.accent);

    const char* title = ui->config.title ? ui->config.title : "Settings";
    c.text(left, 14 * s, s, pal.accent, title, right);
    // Extra height for a subtitle on its own line. It also moves the divider and the top of the
    // list, and so can reduce the number of visible rows.
    int shift = 0;
    const char* subtitle = ui->config.subtitle;
    if (subtitle && subtitle[0]) {
        const int sub_w = text_width(subtitle, s);
        // Both strings share a line only with at least 4 units between them. At scale 1 with 228
        // pixels of content, "Settings" takes 48: a 29-character subtitle fits (48 + 4 + 174 =
        // 226), while one of 30 needs 232 and drops by 10.
        if (text_width(title, s) + 4 * s + sub_w > content_w) shift = 10 * s;
        // A subtitle wider than the content starts at the left edge, so its end is cut rather than
        // its beginning.
        const int sub_x = right - sub_w < left ? left : right - sub_w;
        c.text(sub_x, 14 * s + shift, s, pal.muted, subtitle, right);
    }
    c.fill(left, 30 * s + shift, content_w, s, pal.divider);

    const int list_top = 38 * s + shift, pitch_y = 15 * s;
    // At height 224 without a shift, bottom is 218 and (218 - 28 - 38) / 15 gives 10 rows; a
    // wrapped subtitle leaves 9. The minimum of 1 below covers short buffers and keeps the later
    // conversion to size_t from wrapping a negative count.
    int visible = (bottom - 28 * s - list_top) / pitch_y;
    if (visible < 1) visible = 1;
    const bool inside = ui->in_section != 0;
    const size_t count = inside ? mirvek_runtime_ui_section_item_count(ui, ui->current_section) : ui->section_count;
    const size_t current = inside ? ui->current_item : ui->current_section;
    // Scrolls just far enough to make the current row the last visible one. With 10 visible rows
    // and current = 12, first is 3 and rows 3 to 12 are shown. Comparing before subtracting avoids
    // unsigned wraparound near the top of the list.
    const size_t first = current + 1 > size_t(visible) ? current + 1 - size_t(visible) : 0;
    for (size_t row = first; row < count && row < first + size_t(visible); row++) {
        const int text_y = list_top + int(row - first) * pitch_y + 3 * s;
        const bool is_current = row == current;
        // The band starts 3 units above the text and fills the whole row pitch. It is drawn before
        // the text because it is opaque and would cover it.
        if (is_current) c.fill(l.panel_x + 4 * s, text_y - 3 * s, l.panel_w - 8 * s, pitch_y, pal.highlight);
        if (!inside) {
            // The name is clipped 12 units from the right edge, leaving 7 clear before the
            // five-unit arrow.
            c.text(left, text_y, s, is_current ? pal.text : pal.muted, ui->sections[row], right - 12 * s);
            c.text(right - 5 * s, text_y, s, is_current ? pal.accent : pal.muted, ">", right);
            continue;
        }
        const MirvekRuntimeUiItem* item = mirvek_runtime_ui_section_item(ui, ui->current_section, row);
        // Skipping a null item leaves a blank row; the rows after it keep their places because
        // text_y comes from the row number.
        if (!item) continue;
        char value[kValueBytes];
        value_text(ui, item, value, sizeof value);
        // A disabled item can still be current: it keeps the highlight band, but its label and
        // value stay muted.
        const bool lit = is_current && mirvek_runtime_ui_item_enabled(ui, item);
        // The value's width sets where the label must stop, 8 units before it, so a long label
        // gives way to the value.
        const int value_x = right - text_width(value, s);
        c.text(value_x, text_y, s, lit ? pal.accent : pal.muted, value, right);
        c.text(left, text_y, s, lit ? pal.text : pal.muted, item->label ? item->label : "", value_x - 8 * s);
    }

    c.fill(left, bottom - 32 * s, content_w, s, pal.divider);
    // The key hint remains in the section list and for items without a description. Either text is
    // a single line, cut at the right edge.
    const char* footer = kHint;
    if (inside) {
        const MirvekRuntimeUiItem* item = mirvek_runtime_ui_current_item(ui);
        if (item && item->description && item->description[0]) footer = item->description;
    }
    c.text(left, bottom - 25 * s, s, pal.muted, footer, right);

    // The count drops after drawing, so a toast set to n frames appears in n calls. The early
    // return for a closed overlay leaves the count as it is.
    if (ui->toast_frames > 0) {
        c.text(right - text_width(ui->toast, s), bottom - 12 * s, s, pal.accent, ui->toast, right);
        ui->toast_frames--;
    }
}
