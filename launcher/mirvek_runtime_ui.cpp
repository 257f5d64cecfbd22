// The settings overlay's model: the section list built once at create, the cursor, the open flag,
// the toast and text entry. Input arrives as actions; up and down move the cursor (wrapping),
// left, right and accept change the current item through the host's callbacks. The renderers live
// in mirvek_runtime_ui_software.cpp and runtime_ui_imgui.cpp.
#include "launcher/mirvek_runtime_ui.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Static storage matters here, because the section list keeps pointers to names and not copies.
static const char kDefaultSection[] = "Settings";

// Building the section list and looking items up both go through this function, so an item with no
// section and one that spells out "Settings" land in the same section.
const char* mirvek_runtime_ui_section_name(const MirvekRuntimeUiItem* item) {
    return item && item->section && item->section[0] ? item->section : kDefaultSection;
}

MirvekRuntimeUi* mirvek_runtime_ui_create(const MirvekRuntimeUiConfig* config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    // Zero-filling gives the closed starting state and null owned pointers, which destroy can free
    // even when the overlay was not built from the standard set.
    auto* ui = static_cast<MirvekRuntimeUi*>(std::calloc(1, sizeof(MirvekRuntimeUi)));
    if (!ui) return nullptr;
    ui->config = *config;
    // Sized for the worst case, in which each item names a different section.
    ui->sections = static_cast<const char**>(std::calloc(config->item_count, sizeof(const char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < config->item_count; i++) {
        const char* name = mirvek_runtime_ui_section_name(&config->items[i]);
        bool seen = false;
        // Names are compared by text, so items of one section need not be adjacent: sections A, B,
        // A give the list A, B.
        for (size_t s = 0; s < ui->section_count && !seen; s++) seen = !std::strcmp(ui->sections[s], name);
        if (!seen) ui->sections[ui->section_count++] = name;
    }
    return ui;
}

// Callers update the open flag first, so a host that queries the overlay from this callback sees
// the new state.
static void notify_open(MirvekRuntimeUi* ui, int open) {
    if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user, open);
}

void mirvek_runtime_ui_close(MirvekRuntimeUi* ui) {
    if (!ui) return;
    // Text entry ends even if the overlay is already closed, hence its place before the early
    // return.
    ui->text_active = 0;
    if (!ui->open) return;
    ui->open = 0;
    ui->in_section = 0;
    notify_open(ui, 0);
}

void mirvek_runtime_ui_destroy(MirvekRuntimeUi* ui) {
    if (!ui) return;
    // Closing comes before any free, because the host's callback runs while the overlay must still
    // be intact.
    if (ui->open) mirvek_runtime_ui_close(ui);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui);
}

int mirvek_runtime_ui_is_open(const MirvekRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void mirvek_runtime_ui_open(MirvekRuntimeUi* ui) {
    if (!ui) return;
    // The cursor is reset before the open check, so calling this on an open overlay returns it to
    // the section list without a second notification.
    ui->in_section = 0;
    ui->current_item = 0;
    if (ui->open) return;
    ui->open = 1;
    notify_open(ui, 1);
}

int mirvek_runtime_ui_item_enabled(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item) {
    if (!ui) return 0;
    if (!ui->config.is_enabled) return 1;
    return ui->config.is_enabled(ui->config.user, item) != 0 ? 1 : 0;
}

size_t mirvek_runtime_ui_section_item_count(const MirvekRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count || !ui->config.items) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->config.item_count; i++)
        if (!std::strcmp(mirvek_runtime_ui_section_name(&ui->config.items[i]), ui->sections[section])) n++;
    return n;
}

// Only matching items use up the index. With sections A, B, A, index 1 of A passes the first item,
// skips the second and returns the third.
const MirvekRuntimeUiItem* mirvek_runtime_ui_section_item(const MirvekRuntimeUi* ui, size_t section, size_t index) {
    if (!ui || section >= ui->section_count || !ui->config.items) return nullptr;
    for (size_t i = 0; i < ui->config.item_count; i++) {
        const MirvekRuntimeUiItem* item = &ui->config.items[i];
        if (std::strcmp(mirvek_runtime_ui_section_name(item), ui->sections[section])) continue;
        if (index == 0) return item;
        index--;
    }
    return nullptr;
}

const MirvekRuntimeUiItem* mirvek_runtime_ui_current_item(const MirvekRuntimeUi* ui) {
    return ui ? mirvek_runtime_ui_section_item(ui, ui->current_section, ui->current_item) : nullptr;
}

// A result of 0 covers both a missing callback and a host that could not read the value, so the
// caller must not use out then.
int mirvek_runtime_ui_current_value(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, int* out) {
    if (!ui || !out || !ui->config.get_value) return 0;
    return ui->config.get_value(ui->config.user, item, out) != 0 ? 1 : 0;
}

const char* mirvek_runtime_ui_choice_label(const MirvekRuntimeUiItem* item, int value) {
    if (!item || !item->choices || !item->choice_count) return nullptr;
    if (item->values) {
        for (size_t i = 0; i < item->choice_count; i++)
            if (item->values[i] == value) return item->choices[i];
        return nullptr;
    }
    // The subtraction is done in 64 bits so that a very low min cannot overflow it. With min 2 and
    // three choices, value 4 gives index 2, while 5 gives 3, which is out of range and yields
    // null.
    if (value >= item->min && uint64_t(int64_t(value) - item->min) < item->choice_count)
        return item->choices[int64_t(value) - item->min];
    return nullptr;
}

void mirvek_runtime_ui_set_toast(MirvekRuntimeUi* ui, const char* text) {
    if (!ui) return;
    // Longer text is cut to seven characters plus the terminator. Null blanks the text but still
    // starts the frame count.
    std::snprintf(ui->toast, sizeof ui->toast, "%s", text ? text : "");
    ui->toast_frames = kRuntimeUiToastFrames;
}

void mirvek_runtime_ui_current_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* buffer,
                                    size_t size) {
    if (!buffer || size == 0) return;
    // Emptied first, so each early return below leaves a valid string.
    buffer[0] = 0;
    if (!ui || !item || !ui->config.get_text) return;
    // A host that reports failure may already have written part of the text, so it is discarded;
    // the last byte is then forced to zero in case the host filled the whole buffer.
    if (!ui->config.get_text(ui->config.user, item, buffer, size)) buffer[0] = 0;
    buffer[size - 1] = 0;
}

int mirvek_runtime_ui_commit_text(MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->config.set_text) return 0;
    // A refused text leaves both the toast and the change callback untouched.
    if (!ui->config.set_text(ui->config.user, item, text)) return 0;
    mirvek_runtime_ui_set_toast(ui, "Saved");
    if (ui->config.on_changed) ui->config.on_changed(ui->config.user);
    return 1;
}

int mirvek_runtime_ui_wants_text_input(const MirvekRuntimeUi* ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

void mirvek_runtime_ui_enter_section(MirvekRuntimeUi* ui, size_t section) {
    if (!ui || section >= ui->section_count) return;
    // Selects a section without opening the overlay; the item index restarts because the old one
    // belonged to another section.
    ui->current_section = section;
    ui->current_item = 0;
    ui->in_section = 1;
}

void mirvek_runtime_ui_leave_section(MirvekRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->current_item = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Changing the current item.
 * ------------------------------------------------------------------------------------------- */

// The next choice value. Labels with values step through the table (from index 0 when the value
// is not in it); without values the value itself wraps over min .. min + n - 1.
static int next_choice(const MirvekRuntimeUiItem* item, int value, int direction, bool* changed) {
    // choice_count takes precedence over min and max. The fallback is computed in 64 bits, so a
    // full int range does not overflow.
    const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
    *changed = n >= 1;
    // Also keeps the modulo below from dividing by zero when max is less than min.
    if (n < 1) return value;
    // A value table has choice_count entries: without a count there is none to read.
    if (item->values && item->choice_count) {
        int64_t i = 0;
        for (size_t k = 0; k < item->choice_count; k++)
            if (item->values[k] == value) {
                i = int64_t(k);
                break;
            }
        // Adding n keeps the index from going negative when stepping left from 0. With values 0
        // and 2, stepping right from 2 computes (1 + 1 + 2) % 2 = 0 and wraps to value 0.
        return item->values[(i + direction + n) % n];
    }
    return int(((int64_t(value) - item->min) + n + direction) % n + item->min);
}

static int next_range(const MirvekRuntimeUiItem* item, int value, int delta) {
    // Only the sign of delta counts; the size of the change comes from the item.
    int64_t step = item->step < 1 ? 1 : item->step;
    if (delta < 0) step = -step;
    int64_t next = int64_t(value) + step;
    // Ranges stop at their ends instead of wrapping: with step 5 and max 100, 98 becomes 103 and
    // is clamped to 100.
    if (next < item->min) next = item->min;
    if (next > item->max) next = item->max;
    return int(next);
}

void mirvek_runtime_ui_adjust_current(MirvekRuntimeUi* ui, int delta, int activate, int repeat) {
    const MirvekRuntimeUiItem* item = mirvek_runtime_ui_current_item(ui);
    if (!item) return;
    const MirvekRuntimeUiConfig& c = ui->config;
    if (c.is_enabled && !c.is_enabled(c.user, item)) return;
    if (item->kind == MIRVEK_RUNTIME_UI_ACTION) {
        // Left and right pass activate as 0, so only an accept runs an action, and holding it down
        // does not run it again.
        if (activate && !repeat && c.activate && c.activate(c.user, item)) mirvek_runtime_ui_set_toast(ui, "Done");
        return;
    }
    if (item->kind == MIRVEK_RUNTIME_UI_TEXT) {
        if (!activate || repeat) return;
        // The editor buffer is loaded before text entry is flagged, so editing starts from the
        // host's current text.
        mirvek_runtime_ui_current_text(ui, item, ui->text_buffer, sizeof ui->text_buffer);
        ui->text_active = 1;
        return;
    }
    // Both callbacks are needed: the next value is derived from the current one, and the host
    // receives both.
    if (!c.set_value || !c.get_value) return;
    int value = 0;
    if (!c.get_value(c.user, item, &value)) return;
    int next = value;
    if (item->kind == MIRVEK_RUNTIME_UI_TOGGLE) {
        // Ignoring repeats keeps a held key from flipping the setting back and forth. Left, right
        // and accept all flip it.
        if (repeat) return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == MIRVEK_RUNTIME_UI_CHOICE) {
        bool counted = false;
        next = next_choice(item, value, delta < 0 ? -1 : 1, &counted);
        if (!counted) return;
    } else {
        // Any kind not handled above is stepped as a range.
        next = next_range(item, value, delta);
    }
    // At the end of a range or with a single choice nothing changes, so the host is not asked to
    // store and no toast appears.
    if (next == value) return;
    if (!c.set_value(c.user, item, next, value)) return;
    mirvek_runtime_ui_set_toast(ui, "Saved");
    if (c.on_changed) c.on_changed(c.user);
}

/* ---------------------------------------------------------------------------------------------
 * Input.
 * ------------------------------------------------------------------------------------------- */

static size_t wrap_step(size_t current, size_t n, bool down) {
    // Without this, stepping up in an empty list would compute n - 1 below zero.
    if (n == 0) return 0;
    if (down) return current + 1 >= n ? 0 : current + 1;
    // An index beyond the list is pulled back to the last entry: with n = 4, both 0 and 9 go to 3.
    return current == 0 || current > n ? n - 1 : current - 1;
}

int mirvek_runtime_ui_handle_input(MirvekRuntimeUi* ui, int action, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        // While closed, releases, repeats and other actions are reported as unused, leaving them
        // to the host.
        if (action != MIRVEK_RUNTIME_UI_ACTION_TOGGLE || !pressed || repeat) return 0;
        mirvek_runtime_ui_open(ui);
        return 1;
    }
    // While open, releases and unknown actions are swallowed without effect.
    if (!pressed || action < 0 || action > MIRVEK_RUNTIME_UI_ACTION_ACCEPT) return 1;
    const bool inside = ui->in_section != 0;
    switch (action) {
    case MIRVEK_RUNTIME_UI_ACTION_TOGGLE:
        // The key press that opened the overlay may still be held; its repeats must not close it
        // again.
        if (!repeat) mirvek_runtime_ui_close(ui);
        break;
    case MIRVEK_RUNTIME_UI_ACTION_BACK:
        // Otherwise holding back would leave the section and then close the overlay in one go.
        if (repeat) break;
        if (inside)
            mirvek_runtime_ui_leave_section(ui);
        else
            mirvek_runtime_ui_close(ui);
        break;
    case MIRVEK_RUNTIME_UI_ACTION_UP:
    case MIRVEK_RUNTIME_UI_ACTION_DOWN: {
        const bool down = action == MIRVEK_RUNTIME_UI_ACTION_DOWN;
        if (inside)
            ui->current_item =
                wrap_step(ui->current_item, mirvek_runtime_ui_section_item_count(ui, ui->current_section), down);
        else
            ui->current_section = wrap_step(ui->current_section, ui->section_count, down);
        break;
    }
    case MIRVEK_RUNTIME_UI_ACTION_LEFT:
    case MIRVEK_RUNTIME_UI_ACTION_RIGHT:
        // Repeats are passed on, so holding the key keeps stepping ranges and choices; at the
        // section list these actions do nothing.
        if (inside) mirvek_runtime_ui_adjust_current(ui, action == MIRVEK_RUNTIME_UI_ACTION_LEFT ? -1 : 1, 0, repeat);
        break;
    case MIRVEK_RUNTIME_UI_ACTION_ACCEPT:
        if (inside) {
            // Accept counts as a step forward, so it also advances choices and raises ranges.
            mirvek_runtime_ui_adjust_current(ui, 1, 1, repeat);
        } else if (!repeat && ui->current_section < ui->section_count) {
            ui->current_item = 0;
            ui->in_section = 1;
        }
        break;
    }
    return 1;
}
