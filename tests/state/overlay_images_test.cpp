// The save-state menu and rewind panel images against their reviewed reference pictures
// (tests/state/golden), with the layout rules checked pixel by pixel as well, so a reference made
// from a broken drawing cannot pass. A missing or different reference leaves the image drawn
// now beside the test binary (overlay_<name>_actual.png) for review.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/png_picture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace fs = std::filesystem;

namespace {

// Pixels are packed as 0xAARRGGBB words while the PNG writer wants the bytes R, G, B, A in memory
// order, so each word is taken apart by shifts: 0xFF171B25 becomes 17 1B 25 FF.
void write_argb_png(const std::string& path, const uint32_t* pixels, int w, int h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; i++) {
        rgba[i * 4 + 0] = uint8_t(pixels[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(pixels[i]);
        rgba[i * 4 + 3] = uint8_t(pixels[i] >> 24);
    }
    stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4);
}

// Compares the colour of every pixel with the reference; alpha is checked by the callers.
void expect_matches_golden(const char* name, const uint32_t* pixels, int w, int h) {
    const std::string golden = std::string(PSX_SOURCE_DIR) + "/tests/state/golden/" + name + ".png";
    const std::string actual = (fs::current_path() / (std::string("overlay_") + name + "_actual.png")).string();
    Picture want;
    if (!load_png(golden, &want)) {
        write_argb_png(actual, pixels, w, h);
        FAIL() << "no reference " << golden << "; the image drawn now is " << actual;
    }
    ASSERT_EQ(want.w, w);
    ASSERT_EQ(want.h, h);
    int differing = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if ((pixels[y * w + x] & 0xFFFFFF) != want.at(x, y) && differing++ == 0) {
                first_x = x;
                first_y = y;
            }
    if (differing) write_argb_png(actual, pixels, w, h);
    EXPECT_EQ(differing, 0) << "first at (" << first_x << ", " << first_y << "); drawn now: " << actual;
}

// Writes a thumbnail beside the slot's state file: three header words (magic, width 128, height
// 96), then one ARGB word per pixel. The seed shifts the gradient so that each slot's picture can
// be told apart. At x = y = 0 the colour is seed, seed * 3 and seed * 7, each cut to 8 bits.
void write_thumb(int slot, uint32_t seed) {
    char path[512];
    ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
    fs::path thumb = fs::path(path).replace_extension(".thumb");
    std::vector<uint32_t> file(3 + 128 * 96);
    file[0] = SAVESTATE_THUMB_MAGIC;
    file[1] = 128;
    file[2] = 96;
    for (uint32_t y = 0; y < 96; y++)
        for (uint32_t x = 0; x < 128; x++)
            file[3 + y * 128 + x] = 0xFF000000u | ((x * 2 + seed) & 0xFF) << 16 | ((y * 2 + seed * 3) & 0xFF) << 8 |
                                    (((x ^ y) + seed * 7) & 0xFF);
    FILE* f = std::fopen(thumb.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 4, file.size(), f);
    std::fclose(f);
}

// The content is only a placeholder; what matters to the menu picture is that the file exists and
// when it was modified. The time is set after the file is closed, since writing would otherwise
// replace it with the current time.
void write_state(int slot, time_t mtime) {
    char path[512];
    ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("state", f);
    std::fclose(f);
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path, times);
}

TEST(SaveStateMenuImage, SlotCardsThumbnailsDatesAndHints) {
    TempDir dir;
    // The reference picture contains dates, so the time zone is fixed; tzset makes the C library
    // pick up the changed variable.
    ScopedEnv tz("TZ", "UTC");
    tzset();
    savestate_configure(dir.path().c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, "openbios", 0);
    const time_t when = 1700000000;  // 2023-11-14 22:13 UTC
    // Slot numbers in calls count from 0 and those on screen from 1, so index 4 is the card of
    // slot 5.
    write_state(4, when);
    write_thumb(4, 10);
    write_state(5, when + 3600);  // slot 6: a state whose thumbnail is missing shows the NEW box
    write_thumb(6, 90);           // slot 7: a thumbnail without a state, so no date

    const uint32_t* pixels = nullptr;
    int w = -1, h = -1;
    // The size starts at -1, so the width of 0 checked below must have been written by the call on
    // the closed menu.
    psx_savestate_menu_set_state(0, 5);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 0) << "closed";
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
    psx_savestate_menu_set_state(1, 5);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&pixels, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // The comparison with the reference ignores alpha, so opacity is checked here for the whole
    // picture.
    for (int i = 0; i < w * h; i++) ASSERT_EQ(pixels[i] >> 24, 0xFFu) << "opaque";
    EXPECT_EQ(pixels[0], 0xFF171B25u) << "header band";
    EXPECT_EQ(pixels[50 * 640 + 5], 0xFF0F1118u) << "background";
    // Positions are row * 640 + column. Cards start at row 58 and follow every 114 rows, so with
    // index 5 selected the tops are at 58 (slot 5), 172 (slot 6) and 286 (slot 7).
    EXPECT_EQ(pixels[(58 + 114) * 640 + 28], 0xFFFFD24Du) << "the middle card (slot 6) is selected";
    EXPECT_EQ(pixels[(58 + 5) * 640 + 30], 0xFF191D27u) << "card fill of slot 5, the first card";
    EXPECT_EQ(pixels[(58 + 114 + 5) * 640 + 30], 0xFF2B2830u) << "selected card fill";
    EXPECT_EQ(pixels[(58 + 114 + 3) * 640 + 146], 0xFF3A4352u) << "slot 6's NEW box";
    // With seed 90 the channels are 90, 270 - 256 = 14 and 630 - 512 = 118, which gives
    // 0xFF5A0E76.
    EXPECT_EQ(pixels[(58 + 228 + 3) * 640 + 146], 0xFF000000u | 90u << 16 | (270u & 0xFF) << 8 | (630u & 0xFF))
        << "slot 7's thumbnail, top-left pixel";
    EXPECT_EQ(pixels[433 * 640 + 32 + 9], 0xFFD7DCE6u) << "D-pad centre";
    EXPECT_EQ(pixels[433 * 640 + 328 + 9], 0xFF171B25u) << "circle hole";
    EXPECT_EQ(pixels[433 * 640 + 328 + 9 + 7], 0xFFFF6B6Bu) << "circle ring";
    expect_matches_golden("savestate_menu", pixels, w, h);

    // The panel is drawn again only when something it shows changed: the same state keeps the
    // picture (a thumbnail written meanwhile is not read), a noted slot change reads it.
    const std::vector<uint32_t> drawn(pixels, pixels + w * h);
    const int new_box = (58 + 114 + 3) * 640 + 146;
    write_thumb(5, 40);
    psx_savestate_menu_set_state(1, 5);
    const uint32_t* again = nullptr;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&again, nullptr, nullptr), 1);
    // The earlier picture was copied, so this comparison still means something if both calls
    // return the same buffer.
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), again)) << "nothing changed: not drawn again";
    psx_savestate_menu_note_slots_changed();
    ASSERT_EQ(psx_savestate_menu_overlay_image(&again, nullptr, nullptr), 1);
    EXPECT_EQ(again[new_box], 0xFF000000u | 40u << 16 | 120u << 8 | 24u) << "slot 6 shows its new thumbnail";
    // At the start of the list the selection sits on the first card instead of the middle one, so
    // the highlight moves from row 172 to row 58.
    psx_savestate_menu_set_state(1, 0);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&again, nullptr, nullptr), 1);
    EXPECT_EQ(again[58 * 640 + 28], 0xFFFFD24Du) << "slot 1, the first card, is selected: drawn again";
    EXPECT_NE(again[(58 + 114) * 640 + 28], 0xFFFFD24Du);
    // A selection out of range is clamped to the nearest end: -3 gives 0 and 40 gives 11.
    psx_savestate_menu_set_state(1, -3);
    EXPECT_EQ(psx_savestate_menu_selected(), 0);
    psx_savestate_menu_set_state(1, 40);
    EXPECT_EQ(psx_savestate_menu_selected(), 11);
    psx_savestate_menu_set_state(0, 0);
    savestate_reset_for_test();
}

GuestCpuContext s_ctx;

// The frame is noted before the stop is requested, because the request may leave guest execution
// without returning here. Frame 48 is 12 times the interval of 4 set in the test.
void count_rewind_frame(void) {
    psx_rewind_note_frame();
    if (s_frame_count >= 48) psx_request_return_to_lobby();
}

TEST(RewindPanelImage, StripAroundTheSelectedRecord) {
    std::string error;
    ASSERT_TRUE(state_machine_boot("bouncing_square", &error)) << error;
    psx_rewind_reset_for_test();
    // Set before the rewind code is configured and before any frame runs, so the short interval is
    // in place from the start.
    ScopedEnv interval("PSX_REWIND_INTERVAL", "4");
    psx_rewind_configure(STATE_TEST_BIOS, STATE_TEST_ENTRY);
    // Starts from the neutral table so that only the rewind poll is replaced. The hooks are
    // removed after the run, while this local table still exists.
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.rewind_poll = psx_rewind_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(count_rewind_frame);
    s_ctx = GuestCpuContext{};
    // 1000 is only an upper bound; the frame hook ends the run at frame 48.
    test_rom_run_frames(&s_ctx, 1000);
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);

    ASSERT_GE(psx_rewind_count(), 8);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    // A first call with nothing held gives the presses a released state to start from. The loop
    // then presses at 20, 36 and 52 and releases 8 later each time, making three separate presses
    // rather than one long hold.
    psx_rewind_nav_held(0, 0, 0, 0, 10);
    for (uint32_t t = 20; t < 60; t += 16) {
        psx_rewind_nav_held(1, 0, 0, 0, t);
        psx_rewind_nav_held(0, 0, 0, 0, t + 8);
    }
    // These times continue the clock of the presses, whose last release was at 60.
    psx_rewind_present_tick(100);
    psx_rewind_present_tick(400);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_rewind_overlay_image(&pixels, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 176);
    // The panel is translucent, with alpha 0xE0. The reference comparison would not notice a
    // change in that, so the full word is checked here.
    EXPECT_EQ(pixels[2 * 640 + 2], 0xE0101218u) << "panel fill";
    EXPECT_EQ(pixels[17 * 640 + 257], 0xFFFFD24Du) << "the selection's frame";
    EXPECT_EQ(pixels[27 * 640 + 153], 0xFF3A3A3Au) << "the older neighbour's frame";
    expect_matches_golden("rewind_panel", pixels, w, h);
    psx_rewind_reset_for_test();
}

}  // namespace
