// Host hotkeys: config.ini [KeyMap] lines, the defaults for actions left without a binding,
// modifier matching, labels and the pad-binding codes on an SDL virtual gamepad.
#include "audio_input/host_keymap.h"

#include <gtest/gtest.h>

#include <fstream>

#include "audio_input/host_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// loader opens the file. The bindings it sets are global and outlive this call, which is why the
// tests using it finish with host_keymap_load(nullptr). What comes back is whatever the loader
// printed to stderr.
std::string load(const std::string& text) {
    TempDir dir;
    std::ofstream(dir.path() / "config.ini") << text;
    testing::internal::CaptureStderr();
    host_keymap_load((dir.path() / "config.ini").c_str());
    return testing::internal::GetCapturedStderr();
}

// The label is copied into a string before the local buffer goes away. The longest label checked
// here, "Ctrl+Alt+DELETE", needs 16 bytes with its terminator.
std::string label(int32_t action) {
    char buffer[32];
    return host_keymap_label(action, buffer, sizeof buffer);
}

TEST(HostKeymap, DefaultsWithoutAFile) {
    host_keymap_load(nullptr);
    const HostKeymapEntry* full = host_keymap_entry(HOST_KEY_FULLSCREEN);
    ASSERT_EQ(full->count, 2);
    EXPECT_EQ(full->bindings[0].keycode, 13);
    EXPECT_EQ(full->bindings[0].scancode, 40);
    // A mask holds the left and right bits of a modifier together: 0x0300 is 0x0100 | 0x0200, so
    // either Alt key satisfies the binding.
    EXPECT_EQ(full->bindings[0].mods, 0x0300);
    EXPECT_EQ(full->bindings[1].keycode, 102);
    EXPECT_EQ(full->bindings[1].mods, 0x00C0);
    // Keys that produce no character use their scancode with bit 0x40000000 set as the keycode, so
    // 0x40000057 is scancode 87.
    EXPECT_EQ(host_keymap_entry(HOST_KEY_VOLUME_UP)->bindings[0].keycode, 0x40000057);
    EXPECT_EQ(host_keymap_entry(HOST_KEY_REWIND)->bindings[0].scancode, 65);
    EXPECT_EQ(host_keymap_entry(HOST_KEY_SAVE_STATE_MENU)->bindings[0].keycode, 0x40000040);
    EXPECT_EQ(host_keymap_entry(7), nullptr);
    EXPECT_EQ(label(HOST_KEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOST_KEY_REWIND), "F8");
    EXPECT_EQ(label(HOST_KEY_VOLUME_DOWN), "KEYPAD -");  // SDL's name, upper-cased
    // A path that cannot be opened must give the defaults, just as nullptr does.
    host_keymap_load("/nonexistent/config.ini");
    EXPECT_EQ(host_keymap_entry(HOST_KEY_TURBO)->bindings[0].scancode, 43);
}

TEST(HostKeymap, KeyMapLines) {
    const std::string err = load("Fullscreen = F9\n"
                                 "[KeyMap]\n"
                                 "  Fullscreen = F11\n"
                                 "FULLSCREEN = F12\n"
                                 "# Rewind = F1\n"
                                 "Rewind = None\n"
                                 "SaveStateMenu = (unbound)\n"
                                 "Turbo = Shift+Tab\n"
                                 "VolumeUp = a, b, c, d, e\n"
                                 "VolumeDown = Ctrl+Alt+Delete, NoSuchKey\n"
                                 "DisplayPerf = /\n"
                                 "Unknown = F3\n"
                                 "[Other]\n"
                                 "Turbo = F4\n");
    // The unknown name is reported and skipped on its own. Delete, earlier in the same list, stays
    // bound, as the count of 1 below shows.
    EXPECT_NE(err.find("host_keymap: unknown key 'NoSuchKey'"), std::string::npos) << err;
    const HostKeymapEntry* full = host_keymap_entry(HOST_KEY_FULLSCREEN);
    ASSERT_EQ(full->count, 1);  // F11 replaced both defaults; F12 replaced F11
    EXPECT_EQ(full->bindings[0].keycode, 0x40000045);
    EXPECT_EQ(host_keymap_entry(HOST_KEY_REWIND)->bindings[0].keycode, 0x40000041);  // None: the default F8
    EXPECT_EQ(host_keymap_entry(HOST_KEY_SAVE_STATE_MENU)->bindings[0].keycode, 0x40000040);
    EXPECT_EQ(host_keymap_entry(HOST_KEY_VOLUME_UP)->count, 4);  // a fifth is dropped
    const HostKeyBinding& del = host_keymap_entry(HOST_KEY_VOLUME_DOWN)->bindings[0];
    EXPECT_EQ(host_keymap_entry(HOST_KEY_VOLUME_DOWN)->count, 1);
    EXPECT_EQ(del.keycode, 0x7F);
    // 0x03C0 is the Ctrl pair 0x00C0 joined with the Alt pair 0x0300.
    EXPECT_EQ(del.mods, 0x03C0);
    EXPECT_EQ(label(HOST_KEY_DISPLAY_PERF), "SLASH");
    EXPECT_EQ(label(HOST_KEY_VOLUME_DOWN), "Ctrl+Alt+DELETE");
    // The later Turbo = F4 stands under [Other] and must not reach this action; a plain F4 would
    // have left mods at 0.
    EXPECT_EQ(host_keymap_entry(HOST_KEY_TURBO)->bindings[0].mods, 0x0003);

    // Shift+Tab: only with Shift, whatever Caps Lock, Num Lock or GUI say; never with Ctrl as well.
    struct Case {
        int32_t keycode, scancode, mods;
        int match;
    };
    // One bit of the Shift pair 0x0003 is enough, while a Ctrl or Alt bit the binding did not ask
    // for rejects the event: 0x0041 fails on 0x0040. An equal keycode or an equal scancode
    // suffices, but when both are 0 nothing matches.
    const Case cases[] = {
        {9, 43, 0x0001, 1},           {9, 43, 0x0002 | 0x2000, 1},  // right Shift with Caps Lock on
        {9, 43, 0x0001 | 0x1000, 1},  {9, 43, 0x0001 | 0x0400, 1},  // Num Lock, GUI
        {9, 43, 0x0003, 1},           {9, 43, 0x0041, 0},           // both Shifts; Shift and Ctrl
        {9, 43, 0, 0},                {9, 43, 0x0101, 0},           // no Shift; Shift and Alt
        {0, 43, 0x0001, 1},           {9, 0, 0x0001, 1},            // by scancode; by keycode
        {0, 0, 0x0001, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_keymap_match_event(HOST_KEY_TURBO, c.keycode, c.scancode, c.mods), c.match)
            << c.keycode << "/" << c.scancode << "/" << c.mods;
    EXPECT_EQ(host_keymap_match(HOST_KEY_TURBO, 9, 1), 1);
    // There is no action 9, so even Turbo's own key and modifier give 0.
    EXPECT_EQ(host_keymap_match_event(9, 9, 43, 1), 0);

    uint8_t keys[SDL_NUM_SCANCODES] = {};
    // The array is indexed by scancode, and 43 is Tab. With the key held in both of the next two
    // checks, only the modifiers decide the result.
    keys[43] = 1;
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, keys, 0x0001), 1);
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, keys, 0), 0);
    EXPECT_EQ(host_keymap_down(HOST_KEY_TURBO, nullptr, 0x0001), 0);
    host_keymap_load(nullptr);
}

TEST(HostKeymap, LabelsOfOneCharacterKeys) {
    const struct {
        const char* key;
        const char* label;
    } cases[] = {{"'", "APOS"}, {"<", "COMMA"}, {"-", "MINUS"}, {".", "DOT"}, {";", "SEMI"}, {"=", "EQUAL"},
                 {"[", "LBRK"}, {"\\", "BSLH"}, {"]", "RBRK"}, {"`", "GRAVE"}, {"q", "Q"}, {"5", "5"}};
    for (const auto& c : cases) {
        // With "=" the line reads "DisplayPerf = =", so it has to be split at the first equals
        // sign, and with ";" the value must not be taken for a comment. The lower-case header
        // shows that section names ignore case.
        load(std::string("[keymap]\nDisplayPerf = ") + c.key + "\n");
        EXPECT_EQ(label(HOST_KEY_DISPLAY_PERF), c.label) << c.key;
    }
    // Four bytes leave room for three characters and the terminator.
    char small[4];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, small, sizeof small), "Alt");  // cut to fit
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, nullptr, 8), "");
    EXPECT_STREQ(host_keymap_label(9, small, sizeof small), "");
    host_keymap_load(nullptr);
}

TEST(HostKeymap, PadBindingCodes) {
    ScopedSdl sdl;
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    VirtualGamepad pad;
    ASSERT_TRUE(pad.ok());
    EXPECT_EQ(hotkey_pad_binding_down(1272), 0);  // no open gamepad
    // The binding check finds its gamepad through g_players, so the opened handle has to be stored
    // there before any code can read as down.
    g_players[0].gamepad = SDL_GameControllerOpen(0);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    struct Case {
        const char* what;
        void (*press)(VirtualGamepad&);
        int32_t code;
        int down;
    };
    // Codes from 1 are a button index plus one, so 7 is button 6, and they count only while Back
    // (button 4) is held. Codes from 100 are axis halves, also with Back: 100 + 2 * axis, plus 1
    // for the positive half, so axis 5 positive is 111. Above 1000 the rest is a bit mask of
    // buttons that must be down together: 2040 is 1000 + 16 + 1024, buttons 4 and 10. An empty
    // mask is never down.
    const Case cases[] = {
        {"Start with Back", [](VirtualGamepad& p) { p.button(6, true), p.button(4, true); }, 7, 1},
        {"Start alone", [](VirtualGamepad& p) { p.button(6, true); }, 7, 0},
        {"left stick right with Back", [](VirtualGamepad& p) { p.axis(0, 16001), p.button(4, true); }, 101, 1},
        {"left stick right at 16000", [](VirtualGamepad& p) { p.axis(0, 16000), p.button(4, true); }, 101, 0},
        {"left stick left with Back", [](VirtualGamepad& p) { p.axis(0, -16001), p.button(4, true); }, 100, 1},
        {"right trigger with Back", [](VirtualGamepad& p) { p.trigger(5, 20000), p.button(4, true); }, 111, 1},
        {"Back and right shoulder", [](VirtualGamepad& p) { p.button(4, true), p.button(10, true); }, 2040, 1},
        {"right shoulder alone", [](VirtualGamepad& p) { p.button(10, true); }, 2040, 0},
        {"Back and right stick click", [](VirtualGamepad& p) { p.button(4, true), p.button(8, true); }, 1272, 1},
        {"chord without Back's bit", [](VirtualGamepad& p) { p.button(0, true); }, 1001, 1},
        {"code 0", [](VirtualGamepad& p) { p.button(4, true); }, 0, 0},
        {"code 1000", [](VirtualGamepad& p) { p.button(4, true); }, 1000, 0},
        {"code 27", [](VirtualGamepad& p) { p.button(4, true), p.button(26, true); }, 27, 0},
        {"code 112", [](VirtualGamepad& p) { p.button(4, true); }, 112, 0},
        {"negative", [](VirtualGamepad& p) { p.button(4, true); }, -5, 0},
    };
    for (const Case& c : cases) {
        // Presses stay on the virtual device until released, so without this one case would leak
        // into the next.
        pad.release_all();
        c.press(pad);
        EXPECT_EQ(hotkey_pad_binding_down(c.code), c.down) << c.what;
    }
    // The global outlives this test, so it must not keep a closed handle.
    SDL_GameControllerClose(g_players[0].gamepad);
    g_players[0].gamepad = nullptr;
}

}  // namespace
