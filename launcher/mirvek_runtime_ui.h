// The in-game settings overlay: a list of sections, each a list of setting items, driven by seven
// input actions and drawn either into an ARGB8888 pixel buffer (mirvek_runtime_ui_render_argb8888)
// or as a Dear ImGui window (mirvek_runtime_ui_render_imgui).
//
// The overlay owns no setting. Every value is read and written through the host's callbacks, which
// also decide what each item means; the overlay only walks the table, keeps the cursor and calls
// back. An item's section is its `section` text, or "Settings" when that is null or empty; the
// section list holds each distinct name once, in the order it first occurs in the table.
//
// Flow: closed -> open at the section list (action 0, or _open) <-> inside a section (accept or
// _enter_section / back or _leave_section) -> closed (action 0, back at the section list, _close,
// or destroy). The current section survives closing; the current item does not. A change that the
// host stores shows the toast "Saved", an action it runs "Done", for 90 drawn frames.
//
// Every function accepts a null overlay and then does nothing (or answers 0 / null). Every
// callback is optional; an operation that needs a missing one does nothing. The component is
// exported whole: a host creates and drives it; nothing in this runtime does.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum MirvekRuntimeUiItemKind : int32_t {
    MIRVEK_RUNTIME_UI_TOGGLE = 0,
    MIRVEK_RUNTIME_UI_RANGE = 1,
    MIRVEK_RUNTIME_UI_CHOICE = 2,
    MIRVEK_RUNTIME_UI_ACTION = 3,
    MIRVEK_RUNTIME_UI_TEXT = 4,
};

enum MirvekRuntimeUiAction : int32_t {
    MIRVEK_RUNTIME_UI_ACTION_TOGGLE = 0,  // open or close the overlay
    MIRVEK_RUNTIME_UI_ACTION_BACK = 1,
    MIRVEK_RUNTIME_UI_ACTION_UP = 2,
    MIRVEK_RUNTIME_UI_ACTION_DOWN = 3,
    MIRVEK_RUNTIME_UI_ACTION_LEFT = 4,
    MIRVEK_RUNTIME_UI_ACTION_RIGHT = 5,
    MIRVEK_RUNTIME_UI_ACTION_ACCEPT = 6,
};

enum : uint32_t { MIRVEK_RUNTIME_UI_FLAG_TOUCH = 1u };  // the ImGui renderer's touch layout

enum : int32_t {
    kRuntimeUiToastFrames = 90,
    kRuntimeUiToastBytes = 8,   // "Saved" or "Done"
    kRuntimeUiTextBytes = 128,  // the text editor's buffer
};

struct MirvekRuntimeUiItem {
    const char* id;           // stable key such as "display.fullscreen"
    const char* section;      // null or empty: "Settings"
    const char* label;        // null draws an empty label
    const char* description;  // one line of help; null or empty: none
    int32_t kind;             // MirvekRuntimeUiItemKind
    int32_t min;              // range and choice
    int32_t max;
    int32_t step;  // range: change per step, below 1 counts as 1
    const char* const* choices;
    size_t choice_count;
    const int* values;  // choice: the value of each label; null: label i has value min + i
};

struct MirvekRuntimeUiConfig {
    const char* title;     // null: "Settings"
    const char* subtitle;  // right-aligned on the title line; null or empty: none
    const MirvekRuntimeUiItem* items;  // borrowed; must outlive the overlay
    size_t item_count;
    void* user;  // first argument of every callback
    int (*get_value)(void* user, const MirvekRuntimeUiItem* item, int* out);               // non-zero: read
    int (*set_value)(void* user, const MirvekRuntimeUiItem* item, int new_value, int old_value);  // non-zero: stored
    int (*activate)(void* user, const MirvekRuntimeUiItem* item);                          // non-zero: done
    int (*is_enabled)(void* user, const MirvekRuntimeUiItem* item);  // missing: every item is enabled
    void (*on_changed)(void* user);                                  // after every stored change
    void (*on_open_changed)(void* user, int open);
    int (*get_text)(void* user, const MirvekRuntimeUiItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const MirvekRuntimeUiItem* item, const char* text);
    const char* platform_id;   // chooses the colours; may be null
    const char* accept_label;  // ImGui footer; null: "Select"
    const char* back_label;    // ImGui footer; null: "Back"
    uint32_t flags;            // MIRVEK_RUNTIME_UI_FLAG_TOUCH
};

// One zero-filled allocation; the renderers read it directly.
struct MirvekRuntimeUi {
    MirvekRuntimeUiConfig config;
    const char** sections;  // room for item_count names
    size_t section_count;
    size_t current_section;
    size_t current_item;  // among the items of the current section
    int open;
    int in_section;  // 0 at the section list, 1 inside the current section
    int toast_frames;
    char toast[kRuntimeUiToastBytes];
    // Owned only by an overlay built by mirvek_runtime_ui_create_standard; freed by destroy.
    MirvekRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int* owned_view_values;
    int text_active;
    char text_buffer[kRuntimeUiTextBytes];
};

// What the standard item set offers, after a complete configuration (whose items are ignored).
struct MirvekRuntimeUiStandardConfig {
    MirvekRuntimeUiConfig base;
    uint64_t features;    // bit n: the standard item of that bit exists
    uint32_t view_modes;  // bit 1: fixed widescreen, bit 2: adaptive
    const char* view_native_label;    // null: "Native"
    const char* view_fixed_label;     // null: "16:9 fixed"
    const char* view_adaptive_label;  // null: "Adaptive"
    int32_t max_window_scale;         // <= 0: 8
    int32_t max_resolution_scale;     // <= 0: 8
    const MirvekRuntimeUiItem* extra_items;  // copied after the standard ones
    size_t extra_count;
};

// Null for a null config, no items or no memory; else a closed overlay at section 0, item 0.
MirvekRuntimeUi* mirvek_runtime_ui_create(const MirvekRuntimeUiConfig* config);
// Closes (telling the host) when open, then frees everything the overlay owns.
void mirvek_runtime_ui_destroy(MirvekRuntimeUi* ui);
int mirvek_runtime_ui_is_open(const MirvekRuntimeUi* ui);
void mirvek_runtime_ui_open(MirvekRuntimeUi* ui);
void mirvek_runtime_ui_close(MirvekRuntimeUi* ui);
// The item's section name: its section, or "Settings" when that is null or empty.
const char* mirvek_runtime_ui_section_name(const MirvekRuntimeUiItem* item);
int mirvek_runtime_ui_item_enabled(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item);
size_t mirvek_runtime_ui_section_item_count(const MirvekRuntimeUi* ui, size_t section);
const MirvekRuntimeUiItem* mirvek_runtime_ui_section_item(const MirvekRuntimeUi* ui, size_t section, size_t index);
// The current item of the current section; null when there is none.
const MirvekRuntimeUiItem* mirvek_runtime_ui_current_item(const MirvekRuntimeUi* ui);
int mirvek_runtime_ui_current_value(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, int* out);
// The label a choice item shows for value (through its value table, else counted from its
// minimum); null when no choice carries that value.
const char* mirvek_runtime_ui_choice_label(const MirvekRuntimeUiItem* item, int value);
// Steps, flips or runs the current item: delta's sign is the direction, activate marks an accept.
void mirvek_runtime_ui_adjust_current(MirvekRuntimeUi* ui, int delta, int activate, int repeat);
void mirvek_runtime_ui_current_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* buffer,
                                    size_t size);
// 1 when the host stored the text (toast "Saved"); text entry is left to the renderer.
int mirvek_runtime_ui_commit_text(MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, const char* text);
int mirvek_runtime_ui_wants_text_input(const MirvekRuntimeUi* ui);
void mirvek_runtime_ui_enter_section(MirvekRuntimeUi* ui, size_t section);
void mirvek_runtime_ui_leave_section(MirvekRuntimeUi* ui);
// 1 when the overlay consumed the input (every input while open; only a fresh toggle while closed).
int mirvek_runtime_ui_handle_input(MirvekRuntimeUi* ui, int action, int pressed, int repeat);
// Sets the toast text for kRuntimeUiToastFrames drawn frames.
void mirvek_runtime_ui_set_toast(MirvekRuntimeUi* ui, const char* text);

MirvekRuntimeUi* mirvek_runtime_ui_create_standard(const MirvekRuntimeUiStandardConfig* config);

// Draws over the buffer's contents: 0xAARRGGBB words, pitch bytes between rows. Nothing unless the
// overlay is open, pixels is set, both sizes are positive and pitch >= 4 * width.
void mirvek_runtime_ui_render_argb8888(MirvekRuntimeUi* ui, uint32_t* pixels, int width, int height, int pitch);
// Draws one ImGui window between the host's new-frame and render. Nothing unless the overlay is
// open, an ImGui context exists and the display size is positive.
void mirvek_runtime_ui_render_imgui(MirvekRuntimeUi* ui);

}  // extern "C"
