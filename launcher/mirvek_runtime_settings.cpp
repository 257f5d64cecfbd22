// The standard item set of the settings overlay: display, graphics, audio and system items chosen by
// a feature mask, in a fixed row order, followed by the host's extra items. The built table and the
// view-mode labels and values belong to the overlay, which frees them on destroy.
#include <cstdlib>
#include <cstring>

#include "launcher/mirvek_runtime_ui.h"

namespace {

// The rows using these three lists start at min 0 and have no value table, so a label's position
// is its value: "Borderless" is 1. Reordering labels changes what the host's numbers mean.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// kViewModesMax is the room in both view-mode arrays: native plus the two optional modes.
enum : int32_t { kDefaultMaxScale = 8, kViewModesMax = 3 };

struct StandardRow {
    // Serves as the feature bit and as the key for the special cases in the create function. No
    // two rows may share a bit: the item array is sized by counting set bits, so a shared one
    // would write two items into one counted slot.
    int bit;
    const char* id;
    const char* section;
    const char* label;
    int32_t kind;
    int32_t min, max, step;
    const char* const* choices;
    size_t choice_count;
    const char* description;
};

// max of the two scale ranges is filled in from the config; bit 16 sits between bits 6 and 7.
const StandardRow kStandardRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", MIRVEK_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreenChoices, 3,
     "Choose windowed or fullscreen output."},
    {1, "display.window_scale", "Display", "Window scale", MIRVEK_RUNTIME_UI_RANGE, 1, 0, 1, nullptr, 0,
     "Resize the window in native-size steps."},
    {2, "display.view_mode", "Display", "View mode", MIRVEK_RUNTIME_UI_CHOICE, 0, 2, 1, nullptr, 0,
     "Native, fixed widescreen, or live window aspect."},
    {3, "display.widescreen_hud", "Display", "Edge HUD", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Anchor status groups to widescreen edges."},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Snap output to whole native-pixel multiples."},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Smooth the final game image."},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", MIRVEK_RUNTIME_UI_CHOICE, 0, 1, 1,
     kTextureFilterChoices, 2, "Choose nearest or linear sampling."},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", MIRVEK_RUNTIME_UI_CHOICE, 0, 3, 1, kFmvFilterChoices, 4,
     "Choose how full-motion video is scaled up."},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", MIRVEK_RUNTIME_UI_RANGE, 1, 0, 1, nullptr, 0,
     "Set the internal rendering resolution."},
    {8, "graphics.color_correction", "Graphics", "Color correction", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Use display-aware handheld color correction."},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Simulate the original LCD response."},
    {10, "audio.enabled", "Audio", "Audio", MIRVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     "Enable or mute game audio output."},
    {11, "audio.volume", "Audio", "Volume", MIRVEK_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0,
     "Set the in-game mixer volume."},
    {12, "system.resume", "System", "Resume game", MIRVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     "Close settings and return to the game."},
    {13, "system.save_state", "System", "Save state", MIRVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     "Save the current state."},
    {14, "system.load_state", "System", "Load state", MIRVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     "Load the current state slot."},
    {15, "system.reset", "System", "Reset game", MIRVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     "Reset the emulated machine."},
};

// Both scale rows have min 1, so a limit of zero or less would leave no usable range; 0 becomes 8,
// while 4 stays 4.
int32_t scale_or_default(int32_t value) { return value <= 0 ? kDefaultMaxScale : value; }

}  // namespace

MirvekRuntimeUi* mirvek_runtime_ui_create_standard(const MirvekRuntimeUiStandardConfig* config) {
    if (!config) return nullptr;
    // An upper bound, not the final count: a set bit without a row is counted too. Three feature
    // bits and two extras reserve five slots.
    const size_t n = size_t(__builtin_popcountll(config->features)) + config->extra_count;
    if (n == 0) return nullptr;
    // Zero-filling leaves values null in the standard rows that don't set it, and a null table
    // means that choices count up from min.
    auto* items = static_cast<MirvekRuntimeUiItem*>(std::calloc(n, sizeof(MirvekRuntimeUiItem)));
    const char** view_labels = nullptr;
    int* view_values = nullptr;
    size_t view_count = 0;
    bool ok = items != nullptr;
    // The labels depend on the config, so this row can't use a static list like the other choice
    // rows.
    if (ok && (config->features & (1ull << 2))) {
        view_labels = static_cast<const char**>(std::calloc(kViewModesMax, sizeof(const char*)));
        view_values = static_cast<int*>(std::calloc(kViewModesMax, sizeof(int)));
        ok = view_labels && view_values;
        if (ok) {
            // Native is added unconditionally, so the list has at least one entry whatever
            // view_modes holds.
            view_labels[view_count] = config->view_native_label ? config->view_native_label : "Native";
            view_values[view_count++] = 0;
            // Values are kept apart from positions because a mode may be absent. With only bit 2
            // set, the labels are Native and Adaptive and the values 0 and 2, so Adaptive remains
            // 2 although it sits at index 1.
            if (config->view_modes & (1u << 1)) {
                view_labels[view_count] = config->view_fixed_label ? config->view_fixed_label : "16:9 fixed";
                view_values[view_count++] = 1;
            }
            if (config->view_modes & (1u << 2)) {
                view_labels[view_count] = config->view_adaptive_label ? config->view_adaptive_label : "Adaptive";
                view_values[view_count++] = 2;
            }
        }
    }
    MirvekRuntimeUi* ui = nullptr;
    if (ok) {
        size_t at = 0;
        for (const StandardRow& row : kStandardRows) {
            // Only a kept row advances the write position, so the items stay packed and follow
            // table order rather than bit order.
            if (!(config->features & (1ull << row.bit))) continue;
            MirvekRuntimeUiItem& item = items[at++];
            item.id = row.id;
            item.section = row.section;
            item.label = row.label;
            item.description = row.description;
            item.kind = row.kind;
            item.min = row.min;
            item.max = row.max;
            item.step = row.step;
            item.choices = row.choices;
            item.choice_count = row.choice_count;
            // Replaces the table's placeholder max of 0, which would make every step clamp to 0.
            if (row.bit == 1) item.max = scale_or_default(config->max_window_scale);
            if (row.bit == 7) item.max = scale_or_default(config->max_resolution_scale);
            if (row.bit == 2) {
                item.choices = view_labels;
                item.choice_count = view_count;
                item.values = view_values;
            }
        }
        // The copy is shallow: strings, choices and value tables of the extra items stay the
        // host's and must outlive the overlay. A count without an array adds nothing.
        if (config->extra_count && config->extra_items) {
            std::memcpy(items + at, config->extra_items, config->extra_count * sizeof(MirvekRuntimeUiItem));
            at += config->extra_count;
        }
        // Feature bits without a standard item leave spare room at the end, which is no item.
        MirvekRuntimeUiConfig base = config->base;
        base.items = items;
        base.item_count = at;
        // Still returns null when no item was written, for example when the only feature bit set
        // has no row.
        ui = mirvek_runtime_ui_create(&base);
    }
    // Nothing has been handed over yet, so each failure path ends here; free accepts the pointers
    // that are still null.
    if (!ui) {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    // From here destroy frees the three arrays. They must live as long as the overlay, since its
    // config points at the items and the view-mode item points at the other two.
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    return ui;
}
