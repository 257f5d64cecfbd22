// The other consoles' bind stores: the Nintendo 64 store's line format, slot order and unbound
// slots; the NES store's template, key names and aliases, zapper flags and camera keys; the Mega
// Drive/Genesis store's in-place section rewrite; the Game Boy store's flat lines. Each reads back
// what it wrote through a fresh initialisation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the "\n" and "\r\n" endings of the fixtures as written on every platform. The
// stream is a temporary, so it is flushed and closed at the end of the statement, before the store
// under test opens the path.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A kind and its code compared as one value, so one EXPECT_EQ covers both and a failure shows the
// pair. The tests below tie kind 1 to key, 2 to button, 3 and 4 to axis+ and axis-, 5 to joybtn
// and 7 to joyaxis-; {0, -1} is a slot with nothing bound.
struct Bind {
    int32_t kind, code;
    bool operator==(const Bind& o) const { return kind == o.kind && code == o.code; }
};

// Found by GoogleTest through the namespace of Bind, so a failed comparison prints {1, 225}
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Bind& b) { return os << "{" << b.kind << ", " << b.code << "}"; }

// Both outputs start at 99, a value no check expects, so a get call that returns without writing
// them fails the comparison instead of passing on leftovers.
Bind n64(const fs::path& path, int device, int input, int slot) {
    Bind b = {99, 99};
    mvu_n64_binds_get(path.c_str(), device, input, slot, &b.kind, &b.code);
    return b;
}

// Input indexes as the get and set calls take them. Other inputs are passed as plain numbers
// below: 1 is B, 8 is L and 9 is R in the file's spelling.
enum { kA = 0, kZ = 2, kStart = 3, kCUp = 10 };

// Compared byte for byte and then skipped by its length, so a change to the header the store
// writes has to be made here too.
const char kN64Header[] =
    "# HalvermoorMirvek input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

TEST(N64BindStore, DefaultsAndTheFileFormat) {
    TempDir dir;
    const fs::path path = dir.path() / "input.cfg";
    mvu_n64_binds_init(path.c_str());
    // Code 225 is the scancode of Left Shift and 44 that of Space, so Z starts with two keys on
    // the keyboard.
    EXPECT_EQ(n64(path, 0, kZ, 0), (Bind{1, 225}));
    EXPECT_EQ(n64(path, 0, kZ, 1), (Bind{1, 44}));
    EXPECT_EQ(n64(path, 1, kZ, 1), (Bind{3, 5}));
    EXPECT_EQ(n64(path, 1, kCUp, 0), (Bind{4, 3}));
    EXPECT_EQ(n64(path, 0, kA, 1), (Bind{0, -1}));
    // Each triple breaks one bound: device 2, input 18, slot 2, then device -1. The store must
    // answer with the unbound pair rather than leave the outputs alone, which would show up as
    // {99, 99}.
    for (const auto& out_of_range : {std::array<int, 3>{2, 0, 0}, {0, 18, 0}, {0, 0, 2}, {-1, 0, 0}})
        EXPECT_EQ(n64(path, out_of_range[0], out_of_range[1], out_of_range[2]), (Bind{0, -1}));
    EXPECT_FALSE(fs::exists(path));  // nothing is written until a change

    // No separate save call exists in these tests: each set has to write the file itself, since
    // the text is read straight afterwards.
    mvu_n64_binds_set(path.c_str(), 1, kStart, 1, 5, 7);   // joystick button
    mvu_n64_binds_set(path.c_str(), 0, kCUp, 1, 9, 3);     // a kind above 7
    const std::string text = read_text(path);
    // Searching backwards from position 0 can match only at position 0, so rfind(x, 0) == 0 is a
    // starts-with test. It is an ASSERT because the substr below relies on the header being there.
    ASSERT_EQ(text.rfind(kN64Header, 0), 0u);
    const std::string body = text.substr(std::strlen(kN64Header));
    // Lines follow input order, with slot 0 before slot 1. A goes straight to B because A's second
    // slot is unbound, while Z and START show both slots.
    EXPECT_EQ(body.rfind("kb.A.0=key:27\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\nkb.START.0=key:40\n"
                         "kb.START.1=key:88\n",
                         0),
              0u);
    // Kind 9 has no word in the format, so its slot is written as none. That differs from a slot
    // of kind 0, which gets no line.
    EXPECT_NE(body.find("kb.C_UP.0=key:12\nkb.C_UP.1=none\n"), std::string::npos);
    EXPECT_NE(body.find("pad.START.0=button:6\npad.START.1=joybtn:7\n"), std::string::npos);
    EXPECT_NE(body.find("pad.STICK_RIGHT.0=axis+:0\n"), std::string::npos);
    EXPECT_EQ(body.find("kb.A.1"), std::string::npos);  // unbound slots write no line
    // A second init loads the file again, so the next two checks test the round trip: joybtn:7
    // returns as {5, 7}, and the kind 9 slot returns as {0, -1} instead of {9, 3}.
    mvu_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 1, kStart, 1), (Bind{5, 7}));
    EXPECT_EQ(n64(path, 0, kCUp, 1), (Bind{0, -1}));
}

TEST(N64BindStore, SlotOrderUnboundSlotsAndSkippedLines) {
    TempDir dir;
    const fs::path path = dir.path() / "n64.cfg";
    // Good and bad lines are mixed on purpose. The last line, pad.Z.0=none, still has to take
    // effect, which shows that a rejected line is skipped and does not end the read.
    write_text(path,
               "# comment\n"
               "\n"
               "kb.A.1=key:5\n"        // slot 1 before slot 0: lost
               "kb.A.0=key:6\n"
               "kb.B.0=key:7\r\n"
               "kb.B.1=joyaxis-:2\n"  // slot 1 after slot 0: kept
               "mouse.A.0=key:1\n"    // unknown device
               "kb.Q.0=key:1\n"       // unknown input
               "kb.L.2=key:1\n"       // slot 2
               "kb.R.0=key\n"         // field without ':' and number
               "kb.R.0=key:x\n"
               "kb.C_UP.0=trigger:1\n"  // unknown word
               "kbZ0=key:1\n"           // no dots
               "pad.Z.0=none\n");
    mvu_n64_binds_init(path.c_str());
    // A slot 0 line resets slot 1 of the same input, so order in the file matters: key:5 is put in
    // slot 1 first, then key:6 fills slot 0 and leaves slot 1 at {0, -1}.
    EXPECT_EQ(n64(path, 0, kA, 0), (Bind{1, 6}));
    EXPECT_EQ(n64(path, 0, kA, 1), (Bind{0, -1}));
    // This line ended in "\r\n"; the carriage return must not spoil the number, so key:7 still
    // reads as 7.
    EXPECT_EQ(n64(path, 0, 1, 0), (Bind{1, 7}));
    EXPECT_EQ(n64(path, 0, 1, 1), (Bind{7, 2}));
    EXPECT_EQ(n64(path, 0, 8, 0), (Bind{1, 20}));   // L keeps its default
    // Two malformed lines name R, one without a number and one with a letter in its place. Neither
    // may turn into code 0; the default key 8 stays.
    EXPECT_EQ(n64(path, 0, 9, 0), (Bind{1, 8}));    // R
    EXPECT_EQ(n64(path, 0, kCUp, 0), (Bind{1, 12}));
    EXPECT_EQ(n64(path, 1, kZ, 0), (Bind{0, -1}));  // "none" unbinds, and a slot-0 line clears slot 1
    EXPECT_EQ(n64(path, 1, kZ, 1), (Bind{0, -1}));

    // A binding set to kind 0 leaves the file and takes its default again after a reload.
    mvu_n64_binds_set(path.c_str(), 0, kA, 0, 0, 0);
    // Until a reload, get hands back exactly what set was given, here code 0. The -1 seen
    // elsewhere comes from slots the store itself left unbound or cleared.
    EXPECT_EQ(n64(path, 0, kA, 0), (Bind{0, 0}));
    EXPECT_EQ(read_text(path).find("kb.A.0"), std::string::npos);
    // Init begins from the defaults and lays the file's lines over them. With no line left for A,
    // nothing overrides default key 27.
    mvu_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 0, kA, 0), (Bind{1, 27}));
    // An unbound second slot is not written either, and the first slot's line unbinds it on reading.
    mvu_n64_binds_set(path.c_str(), 0, kZ, 1, 0, 0);
    EXPECT_EQ(read_text(path).find("kb.Z.1"), std::string::npos);
    mvu_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 0, kZ, 1), (Bind{0, -1}));

    // START is changed on both devices before the reset, so the checks can tell a reset of device
    // 1 alone from a reset of the whole store.
    mvu_n64_binds_set(path.c_str(), 1, kStart, 0, 2, 9);
    mvu_n64_binds_set(path.c_str(), 0, kStart, 0, 1, 50);
    mvu_n64_binds_reset_device(path.c_str(), 1);
    EXPECT_EQ(n64(path, 1, kStart, 0), (Bind{2, 6}));
    EXPECT_EQ(n64(path, 0, kStart, 0), (Bind{1, 50}));  // the keyboard keeps its change
    // Reloading proves that the reset also saved the file, and that it saved the keyboard's key 50
    // rather than the default 40.
    mvu_n64_binds_init(path.c_str());
    EXPECT_EQ(n64(path, 0, kStart, 0), (Bind{1, 50}));
}

TEST(N64BindStore, DefaultFileInTheWorkingDirectory) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and the process is no longer held by this guard
    // when the temporary directory goes away.
    const ScopedWorkingDir cwd(dir.path());
    // Null here and an empty string in the next call must both resolve to input.cfg in the current
    // directory; init and set would otherwise work on different files.
    mvu_n64_binds_init(nullptr);
    mvu_n64_binds_set("", 0, kA, 0, 1, 4);
    EXPECT_NE(read_text(dir.path() / "input.cfg").find("kb.A.0=key:4\n"), std::string::npos);
}

TEST(N64BindStore, Labels) {
    // The kind picks the wording and the code picks the name. Codes without a name fall back by
    // kind: key 1000 gives "Key 1000", button 15 gives "Button", axis 6 gives "Axis+" and axis -1
    // gives "Axis-". Kinds 5 to 7 print their number, and kinds 0 and 8 share one placeholder.
    struct Case {
        int32_t kind, code;
        const char* text;
    } cases[] = {
        {1, 4, "A"},          {1, 40, "Return"},         {1, 0, "Key 0"},        {1, 1000, "Key 1000"},
        {2, 0, "A"},          {2, 4, "Back"},            {2, 14, "D-Pad Right"}, {2, 15, "Button"},
        {3, 0, "L-Stick Right"}, {3, 5, "RT"},           {3, 6, "Axis+"},        {4, 1, "L-Stick Up"},
        {4, 3, "R-Stick Up"}, {4, -1, "Axis-"},          {5, 3, "Btn 3"},        {6, 2, "Axis 2+"},
        {7, 2, "Axis 2-"},    {0, 0, "\xE2\x80\x94"},    {8, 1, "\xE2\x80\x94"},
    };
    for (const Case& c : cases) {
        // Prefilled so that a label call that writes nothing is caught by the comparison.
        char text[32] = "stale";
        mvu_n64_binds_label(c.kind, c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.kind << "/" << c.code;
    }
    // Four bytes leave room for three characters and the terminator, so "D-Pad Right" is cut to
    // "D-P".
    char tiny[4] = "xyz";
    mvu_n64_binds_label(2, 14, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "D-P");
    // A size of 0 forbids even the terminator, so the text from the call before must still be
    // there. This check depends on that order.
    mvu_n64_binds_label(2, 14, tiny, 0);
    EXPECT_STREQ(tiny, "D-P");
    // Has no assertion: the test passes when a null buffer with a nonzero size returns without a
    // crash.
    mvu_n64_binds_label(2, 14, nullptr, 8);
}

/* ---------------------------------------------------------------------------------------------
 * NES.
 * ------------------------------------------------------------------------------------------- */

TEST(NesBindStore, AMissingFileGetsTheTemplate) {
    TempDir dir;
    const fs::path path = dir.path() / "keybinds.ini";
    // In contrast to the Nintendo 64 store, which leaves the disk alone until a change, init
    // creates this file by itself.
    mvu_nes_binds_init(path.c_str());
    const std::string text = read_text(path);
    EXPECT_EQ(text.rfind("# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n"
                         "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
                         "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n"
                         "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\n"
                         "right = Right\n\n"
                         "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\n"
                         "right = D\n\n"
                         "[zapper]\n",
                         0),
              0u);
    EXPECT_NE(text.find("mouse = true\n# Show a crosshair at the aim point (and hide the OS cursor).\n"
                        "crosshair = true\n\n[camera]\n"),
              std::string::npos);
    EXPECT_NE(text.find("look_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos);
    EXPECT_NE(text.find("toggle = Keypad 0\n\n# Gamepad bindings"), std::string::npos);
    EXPECT_NE(text.find("[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
                        "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n"),
              std::string::npos);
    // The template reads back to the defaults.
    mvu_nes_binds_init(path.c_str());
    // Players count from 1 here. The button index runs up 0, down, left, right, then a 4, b 5,
    // start 6, select 7, which is not the order of the lines in the file. Player 2's select is
    // Right Shift, scancode 229.
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 2, 7), 229);
    // Camera index 0 is look_up and 11 is toggle; Keypad 0 has scancode 98.
    EXPECT_EQ(mvu_nes_camera_bind_get(path.c_str(), 11), 98);
    // Init adds lines that are absent, so a complete file has to come through a reload byte for
    // byte.
    EXPECT_EQ(read_text(path), text);  // nothing was missing
}

TEST(NesBindStore, NamesAliasesZapperAndCamera) {
    TempDir dir;
    const fs::path path = dir.path() / "keybinds.ini";
    // Mixed letter case, indentation, spacing around the equals sign, key aliases and different
    // words for true and false. There is no [player2] section, and most camera keys are absent.
    write_text(path,
               "; kept comment\n"
               "[Player1]\n"
               "  A = esc  \n"
               "B=Escape\n"
               "START = lshift\n"
               "select = Nonsense\n"
               "[zapper]\n"
               "mouse = YES\n"
               "crosshair = off\n"
               "[camera]\n"
               "look_up = Space\n"
               "[gamepad1]\n"
               "a = a\n");
    mvu_nes_binds_init(path.c_str());
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 4), 41);  // "esc" and "Escape" are the same key
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 5), 41);
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 6), 225);
    // A name that matches no key reads as 0, meaning unbound. The default is not kept, unlike with
    // a bad field in the Nintendo 64 store.
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 7), 0);
    // Up has no line in the fixture, so it takes its default, scancode 82.
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 0), 82);
    // Player 3 and button 8 are out of range and give 0, the same answer as an unbound button.
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 3, 0), 0);
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 8), 0);
    // Neither expected value is -1, so an output left unwritten is noticed.
    int mouse = -1, crosshair = -1;
    mvu_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    // YES counts as true whatever its letter case, and off as false, which overrides the
    // template's crosshair = true.
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    EXPECT_EQ(mvu_nes_camera_bind_get(path.c_str(), 0), 44);
    // The camera keys the file lacked were written with their defaults; the rest survived.
    std::string text = read_text(path);
    EXPECT_NE(text.find("; kept comment\n"), std::string::npos);
    EXPECT_NE(text.find("look_up = Space\n"), std::string::npos);
    EXPECT_NE(text.find("look_down = Keypad 2\n"), std::string::npos);
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);
    EXPECT_NE(text.find("[gamepad1]\na = a\n"), std::string::npos);

    // The fixture has no [player2], so this set has to bring the section into being. The check
    // below wants "up = Up" right under the header, where the template has "a = K".
    mvu_nes_binds_set(path.c_str(), 2, 0, 82);
    // Code 0 is saved as the word None, and must read back as 0 after the reload further down.
    mvu_nes_binds_set(path.c_str(), 1, 7, 0);
    mvu_nes_zapper_set(path.c_str(), 0, 1);
    mvu_nes_camera_bind_set(path.c_str(), 11, 44);
    text = read_text(path);
    EXPECT_NE(text.find("[player2]\nup = Up\n"), std::string::npos);
    EXPECT_NE(text.find("select = None\n"), std::string::npos);
    EXPECT_NE(text.find("mouse = false\n"), std::string::npos);
    EXPECT_NE(text.find("crosshair = true\n"), std::string::npos);
    mvu_nes_binds_init(path.c_str());
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 2, 0), 82);
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 7), 0);
    EXPECT_EQ(mvu_nes_camera_bind_get(path.c_str(), 11), 44);
    mvu_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);

    // Resets one player and the camera, then reloads: player 1's a goes from Escape back to Z,
    // scancode 29, and look_up from Space back to Keypad 8, scancode 96.
    mvu_nes_binds_reset(path.c_str(), 1);
    mvu_nes_camera_bind_reset(path.c_str());
    mvu_nes_binds_init(path.c_str());
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 1, 4), 29);
    EXPECT_EQ(mvu_nes_binds_get(path.c_str(), 2, 0), 82);  // the other player keeps its change
    EXPECT_EQ(mvu_nes_camera_bind_get(path.c_str(), 0), 96);
    // Lookup by name ignores letter case, and an empty name gives 0, the same as no key.
    EXPECT_EQ(nes_key_from_name("RETURN"), 40);
    EXPECT_EQ(nes_key_from_name("Return"), 40);
    EXPECT_EQ(nes_key_from_name(""), 0);
}

/* ---------------------------------------------------------------------------------------------
 * Mega Drive/Genesis.
 * ------------------------------------------------------------------------------------------- */

TEST(GenesisBindStore, AMissingSectionIsAppendedAndAnExistingOneRewrittenInPlace) {
    TempDir dir;
    const fs::path path = dir.path() / "settings.ini";
    // The [video] and [audio] sections stand around the one the store owns and must survive each
    // rewrite. [input.p2] is absent, so player 2 runs on defaults until its first change.
    write_text(path,
               "[video]\n"
               "scale = 3\n"
               "\n"
               "[input.p1]\n"
               "# player one\n"
               "key.Up = 26\n"
               "pad.A = axis:5:-\n"
               "pad.B = trigger\n"
               "\n"
               "\n"
               "[audio]\n"
               "volume = 7\n");
    mvu_genesis_binds_init(path.c_str());
    EXPECT_EQ(mvu_genesis_binds_get_key(path.c_str(), 1, 0), 26);
    // Index 11 has no line in the section, so a section that is present but incomplete still gets
    // defaults for the rest.
    EXPECT_EQ(mvu_genesis_binds_get_key(path.c_str(), 1, 11), 42);
    EXPECT_EQ(mvu_genesis_binds_get_key(path.c_str(), 2, 0), 12);
    // Direction starts at -9 because -1 is a real result: axis:5:- has to give kind 2, code 5,
    // direction -1.
    int kind = -1, code = -1, direction = -9;
    mvu_genesis_binds_get_pad(path.c_str(), 1, 4, &kind, &code, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(direction, -1);
    mvu_genesis_binds_get_pad(path.c_str(), 1, 5, &kind, &code, &direction);
    EXPECT_EQ(kind, 0);  // an unknown pad value is none
    mvu_genesis_binds_get_pad(path.c_str(), 2, 7, &kind, &code, &direction);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(direction, 0);

    // The first player-2 change appends its section at the end of the file.
    mvu_genesis_binds_set_pad(path.c_str(), 2, 4, 2, 3, 1);
    std::string text = read_text(path);
    // One changed binding writes the whole section, defaults included, after a blank line that
    // separates it from [audio].
    EXPECT_NE(text.find("volume = 7\n\n[input.p2]\nkey.Up = 12\nkey.Down = 14\n"), std::string::npos);
    EXPECT_NE(text.find("key.Mode = 56\npad.Up = button:11\n"), std::string::npos);
    EXPECT_NE(text.find("pad.A = axis:3:+\n"), std::string::npos);
    const std::string last = "pad.Mode = button:4\n";
    // Guards the subtraction below: size_t would wrap on a shorter text and substr would throw
    // instead of reporting a failed check.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);

    // Player 1: its existing lines replaced, the missing ones inserted before the blank lines.
    mvu_genesis_binds_set_key(path.c_str(), 1, 0, 82);
    text = read_text(path);
    // The comment and the order of the lines already there are kept. The unreadable "trigger" is
    // saved as none, the value it was loaded as, and key.Down is the first of the added lines.
    EXPECT_EQ(text.rfind("[video]\nscale = 3\n\n[input.p1]\n# player one\nkey.Up = 82\npad.A = axis:5:-\n"
                         "pad.B = none\nkey.Down = 81\n",
                         0),
              0u);
    // The two blank lines before [audio] stay together after the section, because the additions go
    // in above them.
    EXPECT_NE(text.find("pad.Mode = button:4\n\n\n[audio]\nvolume = 7\n"), std::string::npos);
    // Direction is reduced to its sign for an axis, so -3 comes back as -1. The next call passes
    // the same -3 with a button, where direction has no meaning and comes back as 0.
    mvu_genesis_binds_set_pad(path.c_str(), 1, 5, 2, 1, -3);
    mvu_genesis_binds_set_pad(path.c_str(), 1, 6, 1, 8, -3);
    mvu_genesis_binds_init(path.c_str());
    mvu_genesis_binds_get_pad(path.c_str(), 1, 5, &kind, &code, &direction);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(direction, -1);
    mvu_genesis_binds_get_pad(path.c_str(), 1, 6, &kind, &code, &direction);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(mvu_genesis_binds_get_key(path.c_str(), 1, 0), 82);

    mvu_genesis_binds_reset(path.c_str(), 1);
    mvu_genesis_binds_init(path.c_str());
    EXPECT_EQ(mvu_genesis_binds_get_key(path.c_str(), 1, 0), 82 /* default Up */);
    // Key 82 was also the value set earlier, so it is this pad binding, moving from axis 5 to
    // button 1, that shows the reset took effect.
    mvu_genesis_binds_get_pad(path.c_str(), 1, 4, &kind, &code, &direction);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(code, 1);
    mvu_genesis_binds_get_pad(path.c_str(), 2, 4, &kind, &code, &direction);
    EXPECT_EQ(kind, 2);  // player 2 kept its change
    // A count of sections: each appears once.
    text = read_text(path);
    // Equal first and last positions mean the header was not appended a second time by the
    // repeated rewrites.
    EXPECT_EQ(text.find("[input.p1]"), text.rfind("[input.p1]"));
    EXPECT_EQ(text.find("[input.p2]"), text.rfind("[input.p2]"));
}

/* ---------------------------------------------------------------------------------------------
 * Game Boy.
 * ------------------------------------------------------------------------------------------- */

TEST(GbBindStore, FlatLinesReplacedAndAppended) {
    TempDir dir;
    const fs::path path = dir.path() / "runtime_prefs.ini";
    // A flat file with no sections, shared with a setting that is not a binding. The indented
    // comment names a binding key and must be neither read nor rewritten.
    write_text(path,
               "volume=3\n"
               "  # keyboard.up.0=key:1\n"
               "keyboard.up.0 = key:26\n"
               "keyboard.a.0=none\n"
               "keyboard.b.0=joy:3\n");
    mvu_gb_binds_init(path.c_str());
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 0), 26);
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 4), 0);
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 5), 27);  // an unknown value is ignored
    // Index 7, select, has no line and takes default 42, while index 8 is past the last button and
    // gives 0.
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 7), 42);
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 8), 0);
    mvu_gb_binds_set(path.c_str(), 4, 29);
    // The whole file is compared because a single set rewrites every binding. Lines already there
    // are changed where they stand, so "keyboard.up.0 = key:26" loses its spaces and b's ignored
    // joy:3 becomes its default key:27; the five buttons without a line are appended in index
    // order.
    EXPECT_EQ(read_text(path),
              "volume=3\n  # keyboard.up.0=key:1\nkeyboard.up.0=key:26\nkeyboard.a.0=key:29\nkeyboard.b.0=key:27\n"
              "keyboard.down.0=key:81\nkeyboard.left.0=key:80\nkeyboard.right.0=key:79\nkeyboard.start.0=key:40\n"
              "keyboard.select.0=key:42\n");
    // Unbound is written as an explicit none. Leaving the line out would bring default 42 back on
    // the next init.
    mvu_gb_binds_set(path.c_str(), 7, 0);
    mvu_gb_binds_init(path.c_str());
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 7), 0);
    EXPECT_NE(read_text(path).find("keyboard.select.0=none\n"), std::string::npos);
    mvu_gb_binds_reset(path.c_str());
    mvu_gb_binds_init(path.c_str());
    EXPECT_EQ(mvu_gb_binds_get(path.c_str(), 0), 82);

    // A null path keeps the store in memory.
    mvu_gb_binds_init(nullptr);
    mvu_gb_binds_set(nullptr, 1, 5);
    EXPECT_EQ(mvu_gb_binds_get(nullptr, 1), 5);
}

}  // namespace
