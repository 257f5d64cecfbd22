// Save-state menu image.
#include "state/psx_savestate_menu.h"

#include <cstdio>
#include <ctime>

#include "audio_input/host_keymap.h"
#include "state/overlay_draw.h"
#include "state/savestate.h"

// Draws the save-state menu into one static image and hands out a pointer to it while the menu is
// open. The open flag and slot come in through psx_savestate_menu_set_state; a change there, or a
// note that the slots changed, only marks the image stale. The drawing waits until
// psx_savestate_menu_overlay_image is called with the menu open. Input, loading and saving are not
// handled here, although the captions name their keys.
enum : uint32_t {
    MENU_BACKGROUND = 0xFF0F1118,
    MENU_BAND = 0xFF171B25,
    MENU_TITLE = 0xFFFFD24D,
    MENU_KEY_LABEL = 0xFFB8BDC8,
    MENU_RANGE = 0xFF7F8796,
    MENU_CARD_SELECTED = 0xFF2B2830,
    MENU_CARD = 0xFF191D27,
    MENU_CARD_BORDER = 0xFF303746,
    MENU_CAPTION = 0xFFE2E5EB,
    MENU_DATE_SELECTED = 0xFFFFFFFF,
    MENU_DATE = 0xFFB2B8C2,
    MENU_EMPTY_FILL = 0xFF242A35,
    MENU_EMPTY_BORDER = 0xFF3A4352,
    MENU_EMPTY_TEXT = 0xFF707887,
    GLYPH_DPAD = 0xFFD7DCE6,
    GLYPH_CROSS = 0xFF5FA8FF,
    GLYPH_SQUARE = 0xFFFF7EB6,
    GLYPH_CIRCLE = 0xFFFF6B6B,
};

enum : int {
    CARDS = 3,
    CARD_TOP = 58,
    CARD_STEP = 114,
    BUTTON_ROW_CY = 433,
    BUTTON_CAPTION_Y = 428,
};

static int s_open;
static int s_selected;
static int s_dirty = 1;
static uint32_t s_panel[SAVESTATE_MENU_W * SAVESTATE_MENU_H];
static uint32_t s_thumbs[SAVESTATE_SLOTS][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
// Filled by redraw() together with s_thumbs; a slot's pixels count only while its entry here is
// nonzero.
static int s_have_thumb[SAVESTATE_SLOTS];

void psx_savestate_menu_set_state(int open, int slot) {
    // Both values are normalised before the comparison, so any nonzero open flag or an
    // out-of-range slot does not look like a change. Repeating the same state costs no redraw.
    open = open != 0;
    slot = slot < 0 ? 0 : slot > int(SAVESTATE_SLOTS) - 1 ? int(SAVESTATE_SLOTS) - 1 : slot;
    if (open == s_open && slot == s_selected) return;
    s_open = open;
    s_selected = slot;
    s_dirty = 1;
}

// Needed after a slot is written, because the open flag and selection may be the same as before
// and set_state would then see no change.
void psx_savestate_menu_note_slots_changed(void) { s_dirty = 1; }
int psx_savestate_menu_needs_present(void) { return s_open; }
int psx_savestate_menu_is_open(void) { return s_open; }
int psx_savestate_menu_selected(void) { return s_selected; }

// Uses the thumbnails redraw() has just read, so it must run after that loop.
static void draw_card(OverlayImage* image, int slot, int y0) {
    const bool selected = slot == s_selected;
    overlay_fill(image, 28, y0, 611, y0 + 107, selected ? MENU_CARD_SELECTED : MENU_CARD);
    overlay_frame(image, 28, y0, 611, y0 + 107, 1, selected ? MENU_TITLE : MENU_CARD_BORDER);
    char text[32];
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    overlay_text(image, 46, y0 + 18, text, selected ? MENU_TITLE : MENU_CAPTION, 1);
    if (s_have_thumb[slot]) {
        // 136 x 102 keeps the shape of the 128 x 96 thumbnail, both sides growing by 1.0625. It
        // covers columns 146 to 281, the same box the empty placeholder fills with inclusive
        // corners.
        overlay_blit_scaled(image, 146, y0 + 3, 136, 102, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H, 1);
    } else {
        overlay_fill(image, 146, y0 + 3, 281, y0 + 104, MENU_EMPTY_FILL);
        overlay_frame(image, 146, y0 + 3, 281, y0 + 104, 1, MENU_EMPTY_BORDER);
        overlay_text(image, 197, y0 + 46, "NEW", MENU_EMPTY_TEXT, 1);
    }
    time_t mtime = 0;
    // Checked apart from the thumbnail, so a slot that has a time but no readable picture shows
    // its date beside the NEW box.
    if (savestate_slot_mtime(slot, &mtime)) {
        tm local;
        localtime_r(&mtime, &local);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    } else {
        std::snprintf(text, sizeof text, "NEW SLOT");
    }
    overlay_text(image, 306, y0 + 42, text, selected ? MENU_DATE_SELECTED : MENU_DATE, 1);
    if (selected) overlay_text(image, 524, y0 + 82, "SELECT", MENU_TITLE, 1);
}

static void redraw(void) {
    OverlayImage image = {s_panel, SAVESTATE_MENU_W, SAVESTATE_MENU_H};
    overlay_fill(&image, 0, 0, SAVESTATE_MENU_W - 1, SAVESTATE_MENU_H - 1, MENU_BACKGROUND);
    overlay_fill(&image, 0, 0, SAVESTATE_MENU_W - 1, 46, MENU_BAND);
    overlay_text(&image, 24, 14, "SAVE STATES", MENU_TITLE, 2);
    char text[96];
    std::snprintf(text, sizeof text, "%s MENU", overlay_hotkey_label(HOST_KEY_SAVE_STATE_MENU, "F7"));
    overlay_text(&image, 432, 18, text, MENU_KEY_LABEL, 1);
    // Reads every slot, not just the three on show, on each redraw, including one caused only by a
    // moved selection.
    for (uint32_t slot = 0; slot < SAVESTATE_SLOTS; slot++)
        s_have_thumb[slot] = savestate_read_thumb(int(slot), s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
    int first = s_selected - 1;
    // Keeps the selected slot on the middle card except at the ends: slot 0 gives first = 0 and
    // sits on top, and the last slot sits at the bottom. This needs at least CARDS slots, or first
    // would go negative.
    first = first < 0 ? 0 : first > int(SAVESTATE_SLOTS) - CARDS ? int(SAVESTATE_SLOTS) - CARDS : first;
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, int(SAVESTATE_SLOTS));
    overlay_text(&image, 24, 42, text, MENU_RANGE, 1);
    // Card tops are 58, 172 and 286. Each card is 108 rows high, so the last ends at row 393,
    // clear of the button band at 410.
    for (int k = 0; k < CARDS; k++) draw_card(&image, first + k, CARD_TOP + CARD_STEP * k);

    overlay_fill(&image, 0, 410, SAVESTATE_MENU_W - 1, SAVESTATE_MENU_H - 1, MENU_BAND);
    overlay_glyph_dpad(&image, 32, BUTTON_ROW_CY, GLYPH_DPAD);
    overlay_text(&image, 56, BUTTON_CAPTION_Y, "SLOT", MENU_CAPTION, 1);
    overlay_glyph_cross(&image, 132, BUTTON_ROW_CY, GLYPH_CROSS);
    overlay_text(&image, 156, BUTTON_CAPTION_Y, "LOAD", MENU_CAPTION, 1);
    overlay_glyph_square(&image, 230, BUTTON_ROW_CY, GLYPH_SQUARE);
    overlay_text(&image, 254, BUTTON_CAPTION_Y, "SAVE", MENU_CAPTION, 1);
    overlay_glyph_circle(&image, 328, BUTTON_ROW_CY, GLYPH_CIRCLE, MENU_BAND);
    overlay_text(&image, 352, BUTTON_CAPTION_Y, "BACK", MENU_CAPTION, 1);
    overlay_text(&image, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", MENU_KEY_LABEL, 1);
}

// The buffer belongs to this code and is reused by the next redraw. Each output pointer may be
// null.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (!s_open) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (s_dirty) {
        redraw();
        s_dirty = 0;
    }
    if (pixels) *pixels = s_panel;
    if (width) *width = SAVESTATE_MENU_W;
    if (height) *height = SAVESTATE_MENU_H;
    return 1;
}
