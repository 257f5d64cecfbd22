// The settings overlay's two renderers: the software renderer's panel geometry, palette, glyphs,
// clipping and blending, checked pixel by pixel in small buffers; the value texts of both
// renderers as one table; and the ImGui window's size and columns by display size and layout,
// drawn in a headless ImGui frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/mirvek_runtime_ui.h"
#include "launcher/mirvek_runtime_ui_software.h"
#include "launcher/runtime_ui_imgui.h"
#include "tests/launcher/headless_ui.h"

namespace {

using namespace mirvek_soft;

// Neither black nor white, so a darkened pixel, a painted one and an untouched one can be told
// apart.
constexpr uint32_t kGrey = 0xFF808080u;

// A read-only host: it supplies values by id, and a missing id counts as no value.
struct Values {
    std::map<std::string, int> v;
    static int get(void* u, const MirvekRuntimeUiItem* item, int* out) {
        auto& m = static_cast<Values*>(u)->v;
        auto it = m.find(item->id);
        if (it == m.end()) return 0;
        *out = it->second;
        return 1;
    }
};

MirvekRuntimeUiItem toggle(const char* id, const char* section) {
    MirvekRuntimeUiItem i{};
    i.id = id;
    i.section = section;
    i.label = id;
    i.kind = MIRVEK_RUNTIME_UI_TOGGLE;
    i.max = 1;
    return i;
}

struct Overlay {
    Values values;
    // The overlay keeps a pointer to values as its user data, so an Overlay must stay where it was
    // built. The destructor body removes ui while values still exists.
    MirvekRuntimeUi* ui;
    explicit Overlay(const char* platform = "psx", const MirvekRuntimeUiItem* items = nullptr, size_t n = 0) {
        // Static because the overlay refers to the items after the constructor has returned.
        static const MirvekRuntimeUiItem kOne[] = {toggle("a", "Display"), toggle("b", "Audio")};
        MirvekRuntimeUiConfig c{};
        c.items = items ? items : kOne;
        // The count passed in is used only with a caller's own items; the default pair always
        // counts 2.
        c.item_count = items ? n : 2;
        c.user = &values;
        c.get_value = Values::get;
        // Selects the palette. Callbacks not assigned here stay null, so this overlay can show
        // values but cannot store them.
        c.platform_id = platform;
        ui = mirvek_runtime_ui_create(&c);
        mirvek_runtime_ui_open(ui);
    }
    ~Overlay() { mirvek_runtime_ui_destroy(ui); }
};

struct Buffer {
    // pitch is in bytes, as the renderer expects, while px holds 32-bit words; at() divides by 4
    // to convert.
    int w, h, pitch;
    std::vector<uint32_t> px;
    // The padding words are part of px, so a stray write past the visible width lands in memory
    // the test can examine.
    Buffer(int width, int height, uint32_t fill = kGrey, int pad_words = 0)
        : w(width), h(height), pitch((width + pad_words) * 4), px(size_t(width + pad_words) * height, fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * (pitch / 4) + x]; }
};

// The expected result of one blend, computed apart from the renderer. Each colour channel is
// (alpha * src + (255 - alpha) * dst) / 255, rounded down, and the result is opaque. Black at 130
// over grey 128 gives 125 * 128 / 255 = 62.
uint32_t blended(uint32_t src, uint32_t dst, int alpha) {
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8)
        out |= ((uint32_t(alpha) * ((src >> sh) & 0xFF) + uint32_t(255 - alpha) * ((dst >> sh) & 0xFF)) / 255) << sh;
    return out;
}

TEST(RuntimeUiSoftware, PanelGeometryByBufferSize) {
    // The panel is 244s wide, or W - 12s when that is less, and H - 12s high. At 640 x 480 with s
    // = 2 that is 488 by 456, centred at x = (640 - 488) / 2 = 76. At 100 x 900 with s = 4 the
    // width is 100 - 48 = 52.
    const struct {
        int w, h, scale, x, width, height;
    } cases[] = {
        {320, 200, 1, 38, 244, 188},
        {640, 480, 2, 76, 488, 456},
        {256, 224, 1, 6, 244, 212},  // narrower than the panel: W - 12s
        {100, 900, 4, 24, 52, 852},
    };
    for (const auto& c : cases) {
        const Layout l = layout_for(c.w, c.h);
        EXPECT_EQ(l.scale, c.scale) << c.w;
        EXPECT_EQ(l.panel_x, c.x) << c.w;
        EXPECT_EQ(l.panel_w, c.width) << c.w;
        EXPECT_EQ(l.panel_y, 6 * c.scale) << c.w;
        EXPECT_EQ(l.panel_h, c.height) << c.w;
        // The text area is inset by 8s on both sides. In the 640-wide case it runs from 76 + 16 =
        // 92 to 564 - 16 = 548.
        EXPECT_EQ(l.content_left, c.x + 8 * c.scale);
        EXPECT_EQ(l.content_right, c.x + c.width - 8 * c.scale);
    }

    // Drawn: the backdrop darkened, the border s thick in the accent, the panel blended inside.
    const Palette ps = palette_for("psx");
    // The backdrop is darkened before the panel is drawn, so the panel's colour must be computed
    // over this value and not over the original grey.
    const uint32_t dark = blended(0, kGrey, 130);
    for (const auto& c : {cases[0], cases[1]}) {
        Overlay o;
        Buffer b(c.w, c.h);
        mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, b.h, b.pitch);
        // bottom is the first row below the panel: its top at 6s plus its height.
        const int s = c.scale, y_mid = c.h / 2 + 3, bottom = 6 * s + c.height;
        EXPECT_EQ(b.at(0, 0), dark);
        EXPECT_EQ(b.at(c.x - 1, y_mid), dark);
        // Walks the border from the outside in, one pixel line at a time, on all four sides. The
        // checks after the loop sample just outside it, and at c.x + s just inside.
        for (int t = 0; t < s; t++) {
            EXPECT_EQ(b.at(c.x + t, y_mid), 0xFF000000u | ps.accent) << c.w;
            EXPECT_EQ(b.at(c.x + c.width - 1 - t, y_mid), 0xFF000000u | ps.accent) << c.w;
            EXPECT_EQ(b.at(c.x + 60, 6 * s + t), 0xFF000000u | ps.accent) << c.w;
            EXPECT_EQ(b.at(c.x + 60, bottom - 1 - t), 0xFF000000u | ps.accent) << c.w;
        }
        EXPECT_EQ(b.at(c.x + c.width, y_mid), dark);
        EXPECT_EQ(b.at(c.x + 60, 6 * s - 1), dark);
        EXPECT_EQ(b.at(c.x + 60, bottom), dark);
        EXPECT_EQ(b.at(c.x + s, y_mid), blended(ps.panel, dark, 238)) << c.w;
        // The current section's highlight bar starts at panel x + 4s on the first list row.
        EXPECT_EQ(b.at(c.x + 4 * s, 38 * s + 1), 0xFF000000u | ps.highlight) << c.w;
        EXPECT_EQ(b.at(c.x + 4 * s - 1, 38 * s + 1), blended(ps.panel, dark, 238)) << c.w;
        // The title divider at y 30s across the content width.
        EXPECT_EQ(b.at(c.x + 8 * s, 30 * s), 0xFF000000u | ps.divider);
    }
}

TEST(RuntimeUiSoftware, PalettesByPlatformId) {
    // The rows show that case is ignored and that a prefix is enough: "Ps2" gets the same colours
    // as "psx", and "gbx" those of "gb". "GBC" has a panel of its own, so it must be recognised
    // before the shorter "gb". Null, empty and unmatched ids get the default.
    const struct {
        const char* id;
        uint32_t accent, panel;
    } cases[] = {
        {nullptr, 0x9A5CFF, 0x131A28}, {"psx", 0x2D7CFF, 0x121725}, {"Ps2", 0x2D7CFF, 0x121725},
        {"gba", 0x766CF0, 0x17152A},   {"GBC", 0x9A5CFF, 0x1A121D}, {"gb", 0x9A5CFF, 0x141A0F},
        {"gbx", 0x9A5CFF, 0x141A0F},   {"genesis", 0x16A1E6, 0x111725}, {"nds", 0x5392EC, 0x13151A},
        {"n64", 0x3473DF, 0x181A1D},   {"nes", 0xE43127, 0x181B1E}, {"nx", 0x9A5CFF, 0x131A28},
        {"g", 0x9A5CFF, 0x131A28},     {"", 0x9A5CFF, 0x131A28},
    };
    for (const auto& c : cases) {
        const Palette p = palette_for(c.id);
        // A null char pointer must not be streamed, so the message prints a word in its place.
        EXPECT_EQ(p.accent, c.accent) << (c.id ? c.id : "null");
        EXPECT_EQ(p.panel, c.panel) << (c.id ? c.id : "null");
    }
}

TEST(RuntimeUiSoftware, BadArgumentsLeaveTheBufferUntouched) {
    Overlay o;
    Buffer b(64, 48);
    const std::vector<uint32_t> before = b.px;
    // A row of 64 pixels needs 256 bytes, and this pitch gives 252.
    mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, b.h, 4 * b.w - 4);  // pitch too small
    mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, b.h, -4 * b.w);
    mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), 0, b.h, b.pitch);
    mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, 0, b.pitch);
    mirvek_runtime_ui_render_argb8888(o.ui, nullptr, b.w, b.h, b.pitch);
    mirvek_runtime_ui_render_argb8888(nullptr, b.px.data(), b.w, b.h, b.pitch);
    // From here the arguments are valid again and only the closed state keeps the renderer from
    // drawing.
    mirvek_runtime_ui_close(o.ui);
    mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, b.h, b.pitch);
    // One comparison covers all the calls above, so a failure does not say which of them wrote.
    EXPECT_EQ(b.px, before);
    // A wider pitch keeps the padding words untouched.
    mirvek_runtime_ui_open(o.ui);
    // Three extra words make the pitch (64 + 3) * 4 = 268 bytes.
    Buffer padded(64, 48, kGrey, 3);
    mirvek_runtime_ui_render_argb8888(o.ui, padded.px.data(), padded.w, padded.h, padded.pitch);
    for (int y = 0; y < padded.h; y++)
        for (int x = padded.w; x < padded.w + 3; x++) ASSERT_EQ(padded.at(x, y), kGrey) << x << "," << y;
    // Confirms that something was drawn at all; without this the padding check would also pass for
    // a renderer that did nothing.
    EXPECT_NE(padded.at(0, 0), kGrey);
}

// The lit pixels of one glyph drawn at scale 1, as seven 5-bit rows.
std::vector<int> drawn_rows(const char* text, int scale = 1) {
    // Starts at zero and has room for two glyph cells, so a character that wrongly took up space
    // would push the next glyph out of the sampled columns.
    Buffer b(16 * scale, 8 * scale, 0);
    draw_text(b.px.data(), b.w, b.h, b.pitch, 0, 0, scale, 0xFFFFFF, text, b.w);
    std::vector<int> rows;
    for (int r = 0; r < 7; r++) {
        int bits = 0;
        // The leftmost column becomes the highest bit: the top row of A, with its three middle
        // pixels lit, reads 01110, or 0x0E. At larger scales only the top-left pixel of each block
        // is sampled.
        for (int c = 0; c < 5; c++) bits = bits << 1 | (b.at(c * scale, r * scale) == 0xFFFFFFFFu ? 1 : 0);
        rows.push_back(bits);
    }
    return rows;
}

TEST(RuntimeUiSoftware, GlyphsCapitalsAndFallback) {
    const std::vector<int> A = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
    // Differs from the real question mark only in the third and fourth rows, so the test can tell
    // a character without a glyph from a "?" that was asked for.
    const std::vector<int> fallback = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};
    const std::vector<int> question = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};
    const std::vector<int> seven = {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    EXPECT_EQ(drawn_rows("A"), A);
    EXPECT_EQ(drawn_rows("a"), A);
    EXPECT_EQ(drawn_rows("A", 2), A);
    EXPECT_EQ(drawn_rows("7"), seven);
    EXPECT_EQ(drawn_rows("?"), question);
    // These are printable characters without a glyph of their own, plus two control characters.
    for (const char* f : {"`", "{", "~", "\x7f", "\x01", "\"", ";", "@", "\\", "^"})
        EXPECT_EQ(drawn_rows(f), fallback) << int(f[0]);
    // The literal is split because A is also a hexadecimal digit and would otherwise be read as
    // part of the \xA9 escape.
    EXPECT_EQ(drawn_rows("\xC3\xA9" "A"), A);  // bytes of 128 and above take no room
    // Only A and b count: two glyphs of 6 columns each at scale 2 make 24.
    EXPECT_EQ(text_width("\xC3\xA9" "Ab", 2), 24);

    // A 2 x 2 block per lit pixel at scale 2.
    Buffer b(16, 16, 0);
    // 0x06 is 00110, so columns 2 and 3 are lit. At scale 2 the dot covers x 4..7 and y 10..13;
    // the checks take two opposite corners and the nearest pixels to the left and above.
    draw_text(b.px.data(), b.w, b.h, b.pitch, 0, 0, 2, 0x123456, ".", b.w);  // rows 5 and 6: 0x06
    EXPECT_EQ(b.at(4, 10), 0xFF123456u);
    EXPECT_EQ(b.at(7, 13), 0xFF123456u);
    EXPECT_EQ(b.at(3, 10), 0u);
    EXPECT_EQ(b.at(4, 9), 0u);
}

TEST(RuntimeUiSoftware, TextStopsAtTheLastWholeGlyph) {
    // A glyph is 5 pixels wide and the next one starts 6 further on, so glyph g is drawn only if
    // 6g + 5 fits within the limit. The second needs 11 and the third 17; at 10 or 16 it is left
    // out whole, not cut.
    const struct {
        int clip_right;
        int glyphs;
    } cases[] = {{4, 0}, {5, 1}, {10, 1}, {11, 2}, {16, 2}, {17, 3}, {100, 3}};
    for (const auto& c : cases) {
        Buffer b(40, 8, 0);
        draw_text(b.px.data(), b.w, b.h, b.pitch, 0, 0, 1, 0xFFFFFF, "HHH", c.clip_right);
        int drawn = 0;
        for (int g = 0; g < 3; g++) drawn += b.at(6 * g, 0) != 0;  // H's top-left pixel is lit
        EXPECT_EQ(drawn, c.glyphs) << c.clip_right;
    }
}

TEST(RuntimeUiSoftware, RectClipsAndBlends) {
    Buffer b(8, 8, 0xFF102030u);
    // Runs from -3 up to but not including 2, so after clipping it covers only 0 and 1 in each
    // direction.
    rect(b.px.data(), b.w, b.h, b.pitch, -3, -3, 5, 5, 0xFFFFFF, 128);
    EXPECT_EQ(b.at(1, 1), blended(0xFFFFFF, 0xFF102030u, 128));
    // The literal guards against an error in blended() itself. For the lowest channel, (128 * 255
    // + 127 * 48) / 255 = 151, which is 0x97.
    EXPECT_EQ(b.at(1, 1), 0xFF878F97u);
    EXPECT_EQ(b.at(2, 2), 0xFF102030u);
    // Reaches far past the right and bottom edges, so only columns and rows 6 and 7 are painted.
    // At alpha 255 the old colour is fully replaced.
    rect(b.px.data(), b.w, b.h, b.pitch, 6, 6, 50, 50, 0xABCDEF, 255);
    EXPECT_EQ(b.at(7, 7), 0xFFABCDEFu);
    EXPECT_EQ(b.at(5, 7), 0xFF102030u);
    const std::vector<uint32_t> before = b.px;
    // Three rectangles with nothing to paint: one starting just past the right edge, one of zero
    // width and one of negative height.
    rect(b.px.data(), b.w, b.h, b.pitch, 8, 0, 4, 4, 0, 255);
    rect(b.px.data(), b.w, b.h, b.pitch, 0, 0, 0, 4, 0, 255);
    rect(b.px.data(), b.w, b.h, b.pitch, 0, 0, 4, -1, 0, 255);
    EXPECT_EQ(b.px, before);
}

/* ---- value texts of both renderers ------------------------------------------------------------ */

TEST(RuntimeUiRenderers, ValueTextsAsATable) {
    static const char* const kLabels[] = {"Off", "Low", "High"};
    static const int kVals[] = {0, 5, 9};
    // The section is left null, which puts the single item in the default section.
    const auto make = [](const char* id, int32_t kind, int32_t min, const char* const* choices, size_t n,
                         const int* values) {
        MirvekRuntimeUiItem i{};
        i.id = id;
        i.kind = kind;
        i.min = min;
        i.max = 100;
        i.choices = choices;
        i.choice_count = n;
        i.values = values;
        return i;
    };
    // Without a value table the label index is value - min: with min 1, the value 2 gives index 1,
    // "Low", while 0 and 4 fall outside the three labels. With a table the value is searched for:
    // 9 is at index 2, "High", and 4 is not found. The renderers differ for actions, missing
    // values, the gyro item (150 becomes 1.50x only in ImGui) and texts.
    const struct {
        MirvekRuntimeUiItem item;
        int value;  // -999: no value
        const char* soft;
        const char* imgui;
    } cases[] = {
        {make("act", MIRVEK_RUNTIME_UI_ACTION, 0, nullptr, 0, nullptr), 1, ">", "OPEN"},
        {make("t", MIRVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr), 3, "On", "On"},
        {make("t", MIRVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr), 0, "Off", "Off"},
        {make("t", MIRVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr), -999, "?", "Unavailable"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 1, kLabels, 3, nullptr), 2, "Low", "Low"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 1, kLabels, 3, nullptr), 0, "?", "Unavailable"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 1, kLabels, 3, nullptr), 4, "?", "Unavailable"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 0, kLabels, 3, kVals), 9, "High", "High"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 0, kLabels, 3, kVals), 4, "?", "Unavailable"},
        {make("c", MIRVEK_RUNTIME_UI_CHOICE, 0, nullptr, 0, nullptr), 7, "7", "7"},
        {make("r", MIRVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr), -12, "-12", "-12"},
        {make("input.gyro_sensitivity", MIRVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr), 150, "150", "1.50x"},
        {make("txt", MIRVEK_RUNTIME_UI_TEXT, 0, nullptr, 0, nullptr), 4, "4", "(not set)"},
    };
    for (const auto& c : cases) {
        Overlay o("psx", &c.item, 1);
        // Leaving the map empty makes Values::get return 0, which is how the "no value" rows are
        // produced.
        if (c.value != -999) o.values.v[c.item.id] = c.value;
        char soft[96], gui[128];
        value_text(o.ui, &c.item, soft, sizeof soft);
        runtime_ui_imgui_value_text(o.ui, &c.item, gui, sizeof gui);
        EXPECT_STREQ(soft, c.soft) << c.item.id << " " << c.value;
        EXPECT_STREQ(gui, c.imgui) << c.item.id << " " << c.value;
    }
}

TEST(RuntimeUiSoftware, ToastCountsDownPerDrawnFrame) {
    Overlay o;
    mirvek_runtime_ui_set_toast(o.ui, "Saved");
    Buffer b(320, 240);
    for (int i = 0; i < 3; i++) mirvek_runtime_ui_render_argb8888(o.ui, b.px.data(), b.w, b.h, b.pitch);
    // Drawing is what advances the countdown, so a toast lasts a number of frames and not a length
    // of time.
    EXPECT_EQ(o.ui->toast_frames, kRuntimeUiToastFrames - 3);
}

/* ---- ImGui window ------------------------------------------------------------------------------ */

TEST(RuntimeUiImgui, MetricsByDisplaySize) {
    // Without touch the window is W - 48 by H - 48, capped at 780 by 680, and two columns start at
    // a window width of 640; hence the pair 687 and 688. With touch the margin per side is 0.025
    // of the shorter side but at least 20, so 1080 gives 27 and 1920 becomes 1866. The touch row
    // height stays within 92..124, since 0.085 * 2000 = 170 is cut to 124.
    const struct {
        float w, h;
        bool touch;
        float win_w, win_h, row_h;
        bool two;
    } cases[] = {
        {1280, 720, false, 780, 672, 44, true},
        {600, 800, false, 552, 680, 44, false},
        {687, 500, false, 639, 452, 44, false},
        {688, 500, false, 640, 452, 44, true},
        {1920, 1080, true, 1866, 1026, 92, true},  // 0.085 * 1080 = 91.8 is raised to 92
        {800, 600, true, 760, 560, 92, false},     // margin 40 when 0.025 * min <= 20
        {3000, 2000, true, 2900, 1900, 124, true},
    };
    for (const auto& c : cases) {
        const RuntimeUiImguiMetrics m = runtime_ui_imgui_metrics(c.w, c.h, c.touch);
        EXPECT_FLOAT_EQ(m.window_w, c.win_w) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(m.window_h, c.win_h) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(m.row_h, c.row_h) << c.w << "x" << c.h;
        EXPECT_EQ(m.two_columns, c.two) << c.w << "x" << c.h;
    }
    const RuntimeUiImguiMetrics touch = runtime_ui_imgui_metrics(1920, 1080, true);
    // Spacing and rounding grow with the row height relative to the 44 of the plain layout: here
    // by 92 / 44, so a padding of 24 becomes about 50.2.
    EXPECT_FLOAT_EQ(touch.padding, 24 * 92.0f / 44);
    EXPECT_FLOAT_EQ(touch.window_rounding, 14 * 92.0f / 44);
}

// Matches part of the name because ImGui builds a child window's name from its parent's name, its
// own and an id.
ImGuiWindow* window_named(const char* fragment) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, fragment) && w->Active) return w;
    return nullptr;
}

TEST(RuntimeUiImgui, WindowSizeAndColumnsFollowTheDisplay) {
    HeadlessUi ui;
    const MirvekRuntimeUiItem items[] = {toggle("a", "Display"), toggle("b", "Audio")};
    Overlay o("psx", items, 2);
    const struct {
        float w, h;
        bool touch;
        float win_w, win_h;
        bool two;
    } cases[] = {{1280, 720, false, 780, 672, true},
                 {600, 800, false, 552, 680, false},
                 {1920, 1080, true, 1866, 1026, true},
                 {800, 600, true, 760, 560, false}};
    for (const auto& c : cases) {
        // The same overlay serves every case: the flags are changed in its live config, and the
        // next frame must follow them.
        o.ui->config.flags = c.touch ? uint32_t(MIRVEK_RUNTIME_UI_FLAG_TOUCH) : 0u;
        // Set before the frame begins, because ImGui takes the display size over when a new frame
        // starts.
        ImGui::GetIO().DisplaySize = ImVec2(c.w, c.h);
        ui.frame([&] {
            mirvek_runtime_ui_render_imgui(o.ui);
            ImGuiWindow* win = window_named("##mirvek-runtime-ui");
            // A failed ASSERT returns only from this lambda, but that is enough to keep the null
            // window from being used below.
            ASSERT_NE(win, nullptr);
            EXPECT_FLOAT_EQ(win->Size.x, c.win_w) << c.w;
            EXPECT_FLOAT_EQ(win->Size.y, c.win_h) << c.w;
            EXPECT_FLOAT_EQ(win->Pos.x, (c.w - c.win_w) / 2) << c.w;
            EXPECT_FLOAT_EQ(win->Pos.y, (c.h - c.win_h) / 2) << c.w;
            // The wide layout has separate section and item children, and the narrow one a single
            // content child. Checking all three also shows that the layouts are not drawn
            // together.
            EXPECT_EQ(window_named("##sections") != nullptr, c.two) << c.w;
            EXPECT_EQ(window_named("##items") != nullptr, c.two) << c.w;
            EXPECT_EQ(window_named("##content") != nullptr, !c.two) << c.w;
            if (c.two) {
                // With touch the section column takes a fifth of the window, held between 280 and
                // 520: 0.2 * 1866 = 373.2. The plain layout uses a fixed 190.
                const float want = c.touch ? std::min(std::max(0.2f * c.win_w, 280.0f), 520.0f) : 190.0f;
                EXPECT_NEAR(window_named("##sections")->Size.x, want, 1.0f) << c.w;  // children are whole pixels
            }
        });
    }
    // The style pushed for the window is popped after it.
    const ImGuiStyle before = ImGui::GetStyle();
    ui.frame([&] { mirvek_runtime_ui_render_imgui(o.ui); });
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, before.WindowPadding.x);
    // Empty stacks after the frame mean that every pushed colour and style variable was popped; a
    // leftover would restyle whatever is drawn next.
    EXPECT_EQ(GImGui->ColorStack.Size, 0);
    EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
}

TEST(RuntimeUiImgui, ClosedOverlayOrEmptyDisplayDrawsNoWindow) {
    HeadlessUi ui;
    Overlay o;
    mirvek_runtime_ui_close(o.ui);
    ui.frame([&] {
        mirvek_runtime_ui_render_imgui(o.ui);
        // Looked up inside the frame, while the Active flags still describe what this frame has
        // submitted.
        EXPECT_EQ(window_named("##mirvek-runtime-ui"), nullptr);
    });
    mirvek_runtime_ui_open(o.ui);
    ImGui::GetIO().DisplaySize = ImVec2(0, 0);
    ui.frame([&] {
        mirvek_runtime_ui_render_imgui(o.ui);
        EXPECT_EQ(window_named("##mirvek-runtime-ui"), nullptr);
    });
    // A usable size again, so this frame draws. The toast was set after the two empty frames, and
    // exactly one step is counted, just as in the software renderer.
    ImGui::GetIO().DisplaySize = ImVec2(1100, 880);
    mirvek_runtime_ui_set_toast(o.ui, "Done");
    ui.frame([&] { mirvek_runtime_ui_render_imgui(o.ui); });
    EXPECT_EQ(o.ui->toast_frames, kRuntimeUiToastFrames - 1);
}

}  // namespace
