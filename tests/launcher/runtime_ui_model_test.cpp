// The in-game settings overlay's model: the section list, the cursor's wrapping, how each kind of
// item changes through the host's callbacks, held and repeated inputs, the closed overlay, text
// entry and the standard item set.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/mirvek_runtime_ui.h"

namespace {

// A host that keeps every value by item id and counts its callbacks.
struct Host {
    // An id with no entry makes get return 0, so a test simulates a failed read by leaving the id
    // out or erasing it.
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    // Holds one entry per open-state callback, 1 for opened and 0 for closed, so a test can
    // compare the whole sequence at once.
    std::vector<int> open_changes;
    // sets counts attempts, refused ones included, while changed counts the notes the overlay
    // sends through on_changed.
    int changed = 0, activations = 0, sets = 0;
    bool refuse_set = false, disable_all = false;

    // The callbacks are static because the config holds plain function pointers. Each one gets its
    // Host back by casting u, which config() sets to this.
    static int get(void* u, const MirvekRuntimeUiItem* item, int* out) {
        auto* h = static_cast<Host*>(u);
        // Here a null id is looked up as the empty string. set and the two text callbacks use
        // item->id directly, so they need a non-null id.
        auto it = h->values.find(item->id ? item->id : "");
        if (it == h->values.end()) return 0;
        *out = it->second;
        return 1;
    }
    static int set(void* u, const MirvekRuntimeUiItem* item, int value, int) {
        auto* h = static_cast<Host*>(u);
        // Counted before the refusal check, so a test can tell "asked and refused" from "not asked
        // at all".
        h->sets++;
        if (h->refuse_set) return 0;
        h->values[item->id] = value;
        return 1;
    }
    // Returns the new count, which is nonzero from the first call on and so also reads as success.
    static int act(void* u, const MirvekRuntimeUiItem*) { return ++static_cast<Host*>(u)->activations; }
    static int enabled(void* u, const MirvekRuntimeUiItem*) { return static_cast<Host*>(u)->disable_all ? 0 : 1; }
    static void on_changed(void* u) { static_cast<Host*>(u)->changed++; }
    static void on_open(void* u, int open) { static_cast<Host*>(u)->open_changes.push_back(open); }
    static int get_text(void* u, const MirvekRuntimeUiItem* item, char* buf, size_t size) {
        auto* h = static_cast<Host*>(u);
        auto it = h->texts.find(item->id);
        if (it == h->texts.end()) return 0;
        // strncpy writes no terminator when the text has size or more characters. The long-text
        // test below relies on this to show that the result still ends inside the buffer.
        std::strncpy(buf, it->second.c_str(), size);  // the overlay terminates it
        return 1;
    }
    static int set_text(void* u, const MirvekRuntimeUiItem* item, const char* text) {
        static_cast<Host*>(u)->texts[item->id] = text;
        return 1;
    }

    // The config borrows both the items array and this Host, so both must stay in place for as
    // long as an overlay built from it exists.
    MirvekRuntimeUiConfig config(const MirvekRuntimeUiItem* items, size_t n) {
        MirvekRuntimeUiConfig c{};
        c.items = items;
        c.item_count = n;
        c.user = this;
        c.get_value = get;
        c.set_value = set;
        c.activate = act;
        c.is_enabled = enabled;
        c.on_changed = on_changed;
        c.on_open_changed = on_open;
        c.get_text = get_text;
        c.set_text = set_text;
        return c;
    }
};

// The label repeats the id, and the default range 0..1 with step 1 suits a toggle, so most tests
// name only id, section and kind.
MirvekRuntimeUiItem item(const char* id, const char* section, int32_t kind, int32_t min = 0, int32_t max = 1,
                         int32_t step = 1) {
    MirvekRuntimeUiItem i{};
    i.id = id;
    i.section = section;
    i.label = id;
    i.kind = kind;
    i.min = min;
    i.max = max;
    i.step = step;
    return i;
}

// An overlay opened and inside the section of the given index.
struct Open {
    // The destructor body destroys the overlay before this member goes away. That order is needed
    // because destroying an open overlay still calls the host's open-state callback.
    Host host;
    MirvekRuntimeUi* ui;
    Open(const MirvekRuntimeUiItem* items, size_t n, size_t section = 0) {
        MirvekRuntimeUiConfig c = host.config(items, n);
        ui = mirvek_runtime_ui_create(&c);
        // This already appends a 1 to host.open_changes. Tests that examine opening itself build
        // the overlay by hand instead.
        mirvek_runtime_ui_open(ui);
        mirvek_runtime_ui_enter_section(ui, section);
    }
    ~Open() { mirvek_runtime_ui_destroy(ui); }
    // Sends only presses (the third argument is 1); releases go straight to
    // mirvek_runtime_ui_handle_input. The result is nonzero when the overlay consumed the input.
    int press(int action, int repeat = 0) { return mirvek_runtime_ui_handle_input(ui, action, 1, repeat); }
};

// These are the action numbers handed to mirvek_runtime_ui_handle_input, so their order is part of
// the test: kToggle is 0 and kAccept is 6.
enum { kToggle = 0, kBack, kUp, kDown, kLeft, kRight, kAccept };

TEST(RuntimeUiModel, SectionsInFirstOccurrenceOrderWithTheDefaultName) {
    const MirvekRuntimeUiItem three[] = {item("a", "Display", 0), item("b", "Audio", 0), item("c", "Display", 0)};
    Open o(three, 3);
    ASSERT_EQ(o.ui->section_count, 2u);
    EXPECT_STREQ(o.ui->sections[0], "Display");
    EXPECT_STREQ(o.ui->sections[1], "Audio");
    EXPECT_EQ(mirvek_runtime_ui_section_item_count(o.ui, 0), 2u);
    EXPECT_EQ(mirvek_runtime_ui_section_item_count(o.ui, 1), 1u);
    // Section 0 holds a and c, so its index 1 skips b and gives the third array element. Comparing
    // addresses shows that the overlay hands out the caller's own items, not copies.
    EXPECT_EQ(mirvek_runtime_ui_section_item(o.ui, 0, 1), &three[2]);
    EXPECT_EQ(mirvek_runtime_ui_section_item(o.ui, 0, 2), nullptr);
    // With two sections, index 2 is the first one out of range; 7 below is well past it.
    EXPECT_EQ(mirvek_runtime_ui_section_item_count(o.ui, 2), 0u);
    EXPECT_EQ(mirvek_runtime_ui_section_item(o.ui, 7, 0), nullptr);

    // Null and empty section names are mixed so that the test fails if they become two separate
    // sections.
    const MirvekRuntimeUiItem none[] = {item("x", nullptr, 0), item("y", "", 0), item("z", nullptr, 0)};
    Open d(none, 3);
    ASSERT_EQ(d.ui->section_count, 1u);
    EXPECT_STREQ(d.ui->sections[0], "Settings");
    EXPECT_EQ(mirvek_runtime_ui_section_item_count(d.ui, 0), 3u);

    MirvekRuntimeUiConfig bad{};
    EXPECT_EQ(mirvek_runtime_ui_create(nullptr), nullptr);
    // bad is zeroed, so its item pointer is null here; the next case sets the pointer but leaves
    // the count at 0.
    EXPECT_EQ(mirvek_runtime_ui_create(&bad), nullptr);
    bad.items = none;
    EXPECT_EQ(mirvek_runtime_ui_create(&bad), nullptr);  // no item count
}

TEST(RuntimeUiModel, CursorWrapsAtBothEnds) {
    // The sixth item sits in another section. It proves that moving up from item 0 stops at 4, the
    // last item of S, and not at 5, and it gives the section list a second entry to wrap over.
    const MirvekRuntimeUiItem five[] = {item("a", "S", 0), item("b", "S", 0), item("c", "S", 0), item("d", "S", 0),
                                        item("e", "S", 0), item("f", "T", 0)};
    Open o(five, 6);
    EXPECT_EQ(o.ui->current_item, 0u);
    o.press(kUp);
    EXPECT_EQ(o.ui->current_item, 4u);
    o.press(kDown);
    EXPECT_EQ(o.ui->current_item, 0u);
    o.press(kDown, 1);  // repeats move too
    EXPECT_EQ(o.ui->current_item, 1u);
    // At the section list the sections wrap the same way.
    o.press(kBack);
    // Back inside a section only returns to the section list. From here up and down move
    // current_section: up from 0 of two gives 1, and down gives 0 again.
    EXPECT_FALSE(o.ui->in_section);
    o.press(kUp);
    EXPECT_EQ(o.ui->current_section, 1u);
    o.press(kDown);
    EXPECT_EQ(o.ui->current_section, 0u);
    // A section out of range counts no items: up and down land on 0.
    o.ui->in_section = 1;
    // The fields are written directly because wrapping navigation over two sections cannot reach
    // 9.
    o.ui->current_section = 9;
    o.ui->current_item = 3;
    o.press(kUp);
    EXPECT_EQ(o.ui->current_item, 0u);
}

// One row of the table below: the stored value before a single press, the press itself, and the
// stored value wanted afterwards.
struct AdjustCase {
    const char* name;
    MirvekRuntimeUiItem item;
    int start;
    int action;
    int repeat;
    int want;
};

TEST(RuntimeUiModel, ChangesByKindAsATable) {
    static const int kValues[] = {0, 1, 2};
    static const char* const kLabels[] = {"x", "y", "z"};
    // Has both labels and a value table, so left and right move through table positions. The value
    // 7 is not in the table and counts as position 0, so a step right gives position 1, whose
    // value is 1.
    MirvekRuntimeUiItem with_values = item("v", "S", MIRVEK_RUNTIME_UI_CHOICE, 0, 2);
    with_values.choices = kLabels;
    with_values.choice_count = 3;
    with_values.values = kValues;
    // With neither labels nor values the number itself steps and wraps: right from 12 gives 10,
    // left from 10 gives 12.
    MirvekRuntimeUiItem plain_choice = item("c", "S", MIRVEK_RUNTIME_UI_CHOICE, 10, 12);
    // max is 99 but there are only three labels. Right from 2 must give 0, not 3, which shows that
    // the label count takes precedence over max.
    MirvekRuntimeUiItem counted = item("c", "S", MIRVEK_RUNTIME_UI_CHOICE, 0, 99);
    counted.choices = kLabels;
    counted.choice_count = 3;
    // A value table without a count has no entry to read: the values step like a plain choice.
    static const int kLone[] = {40};
    // choice_count stays 0 although values is set. If the table were read, 40 would turn up;
    // instead 1 goes to 2, and 2 wraps to 0 within min..max.
    MirvekRuntimeUiItem uncounted = item("u", "S", MIRVEK_RUNTIME_UI_CHOICE, 0, 2);
    uncounted.values = kLone;
    // A range clamps where a choice wraps: 98 + 5 = 103 becomes 100, and 3 - 5 = -2 becomes 0. It
    // also accepts repeats, so a held left takes 50 to 45.
    const MirvekRuntimeUiItem range5 = item("r", "S", MIRVEK_RUNTIME_UI_RANGE, 0, 100, 5);
    const MirvekRuntimeUiItem range0 = item("r", "S", MIRVEK_RUNTIME_UI_RANGE, 0, 100, 0);
    // Any nonzero value counts as on, so 5 turns into 0. The direction does not matter: left from
    // 0 switches on.
    const MirvekRuntimeUiItem toggle = item("t", "S", MIRVEK_RUNTIME_UI_TOGGLE);
    const AdjustCase cases[] = {
        {"values: left from the first wraps to the last", with_values, 0, kLeft, 0, 2},
        {"values: right from the last wraps to the first", with_values, 2, kRight, 0, 0},
        {"values: an unknown value steps from index 0", with_values, 7, kRight, 0, 1},
        {"values: accept steps forward", with_values, 1, kAccept, 0, 2},
        {"plain choice wraps over min..max", plain_choice, 12, kRight, 0, 10},
        {"plain choice left", plain_choice, 10, kLeft, 0, 12},
        {"labels count the choices", counted, 2, kRight, 0, 0},
        {"values without a count are not read", uncounted, 1, kRight, 0, 2},
        {"values without a count wrap", uncounted, 2, kRight, 0, 0},
        {"range clamps at max", range5, 98, kRight, 0, 100},
        {"range clamps at min", range5, 3, kLeft, 0, 0},
        {"range step", range5, 50, kLeft, 1, 45},
        {"range step 0 moves by 1", range0, 50, kRight, 0, 51},
        {"toggle on left", toggle, 0, kLeft, 0, 1},
        {"toggle off right", toggle, 5, kRight, 0, 0},
        {"toggle not on a repeat", toggle, 0, kRight, 1, 0},
        {"toggle on accept", toggle, 1, kAccept, 0, 0},
    };
    for (const AdjustCase& c : cases) {
        // A new overlay per case starts the change counter and the toast from zero, so the
        // expectations below describe this one press.
        Open o(&c.item, 1);
        o.host.values[c.item.id] = c.start;
        // The press is consumed even when it changes nothing, as with the repeated toggle.
        EXPECT_EQ(o.press(c.action, c.repeat), 1) << c.name;
        EXPECT_EQ(o.host.values[c.item.id], c.want) << c.name;
        // False only for the repeated toggle, where start and want are both 0. There the toast
        // must stay empty and the host must not be notified.
        const bool moved = c.want != c.start;
        EXPECT_EQ(o.host.changed, moved ? 1 : 0) << c.name;
        EXPECT_STREQ(o.ui->toast, moved ? "Saved" : "") << c.name;
        EXPECT_EQ(o.ui->toast_frames, moved ? 90 : 0) << c.name;
    }
}

TEST(RuntimeUiModel, NothingChangesWithoutACallbackOrAgainstTheHost) {
    const MirvekRuntimeUiItem r = item("r", "S", MIRVEK_RUNTIME_UI_RANGE, 0, 10);
    {
        Open o(&r, 1);
        o.host.values["r"] = 3;
        o.host.refuse_set = true;  // the host refuses: no toast, no change note
        o.press(kRight);
        // The refused attempt is the only one counted in this block. Each later check that sets is
        // still 1 shows that the press was stopped before it reached the host.
        EXPECT_EQ(o.host.sets, 1);
        EXPECT_EQ(o.host.changed, 0);
        EXPECT_EQ(o.ui->toast_frames, 0);
        o.host.refuse_set = false;
        o.host.disable_all = true;  // a disabled item is not even asked
        o.press(kRight);
        EXPECT_EQ(o.host.sets, 1);
        o.host.disable_all = false;
        o.host.values.erase("r");  // get_value fails
        o.press(kRight);
        EXPECT_EQ(o.host.sets, 1);
        // 10 + 1 clamps back to 10. An unchanged value is not sent to the host, so no false
        // "Saved" appears.
        o.host.values["r"] = 10;  // already at max: no set
        o.press(kRight);
        EXPECT_EQ(o.host.sets, 1);
        // This edits the overlay's own config, which is held by value, so the second overlay below
        // still has its set_value.
        o.ui->config.set_value = nullptr;
        o.host.values["r"] = 3;
        o.press(kRight);
        EXPECT_EQ(o.host.values["r"], 3);
    }
    // Out of range cursors change nothing.
    Open o(&r, 1);
    o.host.values["r"] = 3;
    // The two bad positions are tried separately: first a bad item in a valid section, then item 0
    // in a section that does not exist.
    o.ui->current_item = 4;
    mirvek_runtime_ui_adjust_current(o.ui, 1, 0, 0);
    o.ui->current_section = 3;
    o.ui->current_item = 0;
    mirvek_runtime_ui_adjust_current(o.ui, 1, 0, 0);
    EXPECT_EQ(o.host.sets, 0);
    // Nothing is compared here; the check is that a null overlay returns without crashing.
    mirvek_runtime_ui_adjust_current(nullptr, 1, 1, 0);
}

TEST(RuntimeUiModel, HeldAcceptRunsAnActionOnce) {
    const MirvekRuntimeUiItem a = item("a", "S", MIRVEK_RUNTIME_UI_ACTION);
    Open o(&a, 1);
    o.press(kAccept);
    // Only the fresh press before this loop may run the action. Were repeats to count, a held
    // button would run it on each repeat.
    for (int i = 0; i < 5; i++) o.press(kAccept, 1);
    EXPECT_EQ(o.host.activations, 1);
    EXPECT_STREQ(o.ui->toast, "Done");
    EXPECT_EQ(o.host.changed, 0);  // actions are no stored change
    o.press(kLeft);
    o.press(kRight);  // left and right never run an action
    EXPECT_EQ(o.host.activations, 1);
    // No release was sent in between, so a fresh press is recognised by its repeat argument alone.
    o.press(kAccept, 0);
    EXPECT_EQ(o.host.activations, 2);
}

TEST(RuntimeUiModel, ClosedOverlayTakesOnlyAFreshToggle) {
    const MirvekRuntimeUiItem a[] = {item("a", "S", 0), item("b", "T", 0)};
    // Built by hand because Open would open the overlay and enter a section before the first
    // check.
    Host host;
    MirvekRuntimeUiConfig c = host.config(a, 2);
    MirvekRuntimeUi* ui = mirvek_runtime_ui_create(&c);
    ASSERT_NE(ui, nullptr);
    EXPECT_FALSE(mirvek_runtime_ui_is_open(ui));
    // Covers kBack to kAccept and the unknown number 7. A result of 0 tells the caller that the
    // closed overlay did not take the input.
    for (int action = 1; action <= 7; action++) EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, action, 1, 0), 0);
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, kToggle, 0, 0), 0);  // a release
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, kToggle, 1, 1), 0);  // a repeat
    EXPECT_TRUE(host.open_changes.empty());
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, kToggle, 1, 0), 1);
    EXPECT_TRUE(mirvek_runtime_ui_is_open(ui));
    EXPECT_EQ(host.open_changes, std::vector<int>({1}));
    // Open: everything is consumed, releases and unknown actions change nothing.
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, kDown, 0, 0), 1);
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, 42, 1, 0), 1);
    EXPECT_EQ(ui->current_section, 0u);
    // The current section survives closing, the current item does not.
    mirvek_runtime_ui_handle_input(ui, kDown, 1, 0);
    // Down moved the cursor to section 1, and accept enters it; both positions are needed for the
    // closing checks below.
    mirvek_runtime_ui_handle_input(ui, kAccept, 1, 0);
    EXPECT_TRUE(ui->in_section);
    // Still consumed, but without closing; otherwise holding the button that opened the overlay
    // would close it again.
    EXPECT_EQ(mirvek_runtime_ui_handle_input(ui, kToggle, 1, 1), 1);  // a repeat does not close
    EXPECT_TRUE(mirvek_runtime_ui_is_open(ui));
    mirvek_runtime_ui_handle_input(ui, kToggle, 1, 0);
    EXPECT_FALSE(mirvek_runtime_ui_is_open(ui));
    EXPECT_FALSE(ui->in_section);
    mirvek_runtime_ui_handle_input(ui, kToggle, 1, 0);
    EXPECT_EQ(ui->current_section, 1u);
    EXPECT_EQ(ui->current_item, 0u);
    // Back at the section list closes; destroy while open tells the host.
    mirvek_runtime_ui_handle_input(ui, kBack, 1, 0);
    // Reopening landed on the section list, since closing had cleared in_section. One back is
    // therefore enough to close.
    EXPECT_FALSE(mirvek_runtime_ui_is_open(ui));
    mirvek_runtime_ui_open(ui);
    mirvek_runtime_ui_destroy(ui);
    // Traced: toggle 1, toggle 0, toggle 1, back 0, open 1, destroy 0. The host outlives the
    // overlay here, so the last entry can still be read.
    EXPECT_EQ(host.open_changes, std::vector<int>({1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(mirvek_runtime_ui_handle_input(nullptr, kToggle, 1, 0), 0);
}

TEST(RuntimeUiModel, TextEntryStartsOnAcceptAndCommitsThroughTheHost) {
    const MirvekRuntimeUiItem t = item("name", "S", MIRVEK_RUNTIME_UI_TEXT);
    Open o(&t, 1);
    o.host.texts["name"] = std::string(200, 'q');  // longer than the edit buffer
    // A repeated accept must not begin an entry, or the press that opened the section could start
    // typing if held.
    o.press(kAccept, 1);
    EXPECT_FALSE(o.ui->text_active);
    o.press(kAccept);
    EXPECT_TRUE(mirvek_runtime_ui_wants_text_input(o.ui));
    // One byte is kept for the terminator, although the host filled the buffer without writing
    // one.
    EXPECT_EQ(std::strlen(o.ui->text_buffer), size_t(kRuntimeUiTextBytes - 1));
    // A committed text follows the same route as a changed value: the host stores it, then the
    // toast and the change note follow.
    EXPECT_EQ(mirvek_runtime_ui_commit_text(o.ui, &t, "Ada"), 1);
    EXPECT_EQ(o.host.texts["name"], "Ada");
    EXPECT_STREQ(o.ui->toast, "Saved");
    EXPECT_EQ(o.host.changed, 1);
    EXPECT_TRUE(o.ui->text_active);  // the renderer ends the entry
    EXPECT_EQ(mirvek_runtime_ui_commit_text(o.ui, nullptr, "x"), 0);
    EXPECT_EQ(mirvek_runtime_ui_commit_text(o.ui, &t, nullptr), 0);
    mirvek_runtime_ui_close(o.ui);
    EXPECT_FALSE(o.ui->text_active);

    // The starting content shows that a failed get_text yields an empty string and does not leave
    // the old bytes in place.
    char buf[8] = "junk";
    o.host.texts.erase("name");
    mirvek_runtime_ui_current_text(o.ui, &t, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    mirvek_runtime_ui_current_text(o.ui, &t, buf, 0);  // no room: untouched
}

/* ---- the standard item set ------------------------------------------------------------------- */

std::vector<std::string> ids(const MirvekRuntimeUi* ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->config.item_count; i++) out.push_back(ui->config.items[i].id);
    return out;
}

TEST(RuntimeUiStandard, FeaturesPickRowsInTableOrder) {
    MirvekRuntimeUiStandardConfig c{};
    EXPECT_EQ(mirvek_runtime_ui_create_standard(nullptr), nullptr);
    EXPECT_EQ(mirvek_runtime_ui_create_standard(&c), nullptr);  // nothing offered

    // Combining bits with OR keeps no order, so the order of the rows checked below can come only
    // from the overlay's own table.
    c.features = (1ull << 0) | (1ull << 1) | (1ull << 6) | (1ull << 7) | (1ull << 16) | (1ull << 11) | (1ull << 15);
    // Extra items follow the standard rows, and their section is therefore also the last one,
    // index 4 of five.
    const MirvekRuntimeUiItem extra = item("input.gyro_sensitivity", "Input", MIRVEK_RUNTIME_UI_RANGE, 25, 400);
    c.extra_items = &extra;
    c.extra_count = 1;
    MirvekRuntimeUi* ui = mirvek_runtime_ui_create_standard(&c);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ids(ui), std::vector<std::string>({"display.fullscreen", "display.window_scale",
                                                 "graphics.texture_filter", "graphics.fmv_filter",
                                                 "graphics.resolution_scale", "audio.volume", "system.reset",
                                                 "input.gyro_sensitivity"}));
    EXPECT_EQ(ui->config.items[1].max, 8);  // max_window_scale 0
    EXPECT_EQ(ui->config.items[4].max, 8);
    EXPECT_EQ(ui->config.items[5].step, 5);
    EXPECT_STREQ(ui->config.items[3].choices[3], "Bicubic");
    ASSERT_EQ(ui->section_count, 5u);
    EXPECT_STREQ(ui->sections[4], "Input");
    mirvek_runtime_ui_destroy(ui);

    // Only the view mode with no extra modes: one choice "Native" with the value 0.
    MirvekRuntimeUiStandardConfig v{};
    // The single entry must still have a label and a value table, so that it can be shown like any
    // other choice.
    v.features = 1ull << 2;
    v.max_window_scale = 3;
    ui = mirvek_runtime_ui_create_standard(&v);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->config.item_count, 1u);
    const MirvekRuntimeUiItem& mode = ui->config.items[0];
    ASSERT_EQ(mode.choice_count, 1u);
    EXPECT_STREQ(mode.choices[0], "Native");
    EXPECT_EQ(mode.values[0], 0);
    mirvek_runtime_ui_destroy(ui);

    // Each of the two mode bits adds a choice after "Native", which makes three. The label given
    // in the config is used for the last of them, whose value is 2.
    v.view_modes = (1u << 1) | (1u << 2);
    v.view_adaptive_label = "Live";
    // Bit 2 stays set from above. The window scale row comes first in the table, which moves the
    // view mode from items[0] to items[1].
    v.features |= 1ull << 1;
    ui = mirvek_runtime_ui_create_standard(&v);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->config.items[0].max, 3);
    const MirvekRuntimeUiItem& three = ui->config.items[1];
    ASSERT_EQ(three.choice_count, 3u);
    EXPECT_STREQ(three.choices[1], "16:9 fixed");
    EXPECT_STREQ(three.choices[2], "Live");
    EXPECT_EQ(three.values[2], 2);
    mirvek_runtime_ui_destroy(ui);

    // A feature bit without a standard item leaves no item behind.
    MirvekRuntimeUiStandardConfig spare{};
    // Bit 40 has no row, while bit 10 gives audio.enabled. With bit 40 alone the list is empty,
    // and creation fails just as it does with no features.
    spare.features = (1ull << 40) | (1ull << 10);
    ui = mirvek_runtime_ui_create_standard(&spare);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ids(ui), std::vector<std::string>({"audio.enabled"}));
    mirvek_runtime_ui_destroy(ui);
    spare.features = 1ull << 40;
    EXPECT_EQ(mirvek_runtime_ui_create_standard(&spare), nullptr);
}

}  // namespace
