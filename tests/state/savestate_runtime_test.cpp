// A slot saved by this process's machine loads in psx-runtime-testrom as a user starts it: the
// sample game is saved at frame 200 here (through the check-point hook, as the runtime saves),
// and the runtime, started with PSX_LOAD_SLOT=0 on the same game, BIOS and slot folder, loads it
// at its first check point, resumes at the saved PC and plays the sample to its normal end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace fs = std::filesystem;

namespace {

// A feature package for every game whose feature, on by default, writes one byte at the entry.
const char kFeaturePackage[] =
    "format_version = 5\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"pkg\"\n[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n"
    "[[patch]]\nfeature = \"look\"\ntarget = \"main_exe\"\naddress = 2147549184\nexpected = \"00\"\nreplace = \"01\"\n";

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kSampleToml = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/game.toml";
// The same number is in the slot's file name, state_80010000_slot00.pst, and is the patch address
// 2147549184 in kFeaturePackage, so these have to change together.
constexpr uint32_t kSampleEntry = 0x80010000;  // game.toml's entry_pc
constexpr uint32_t kSaveFrame = 200;

GuestCpuContext s_ctx;
// Keeps the request to a single one, since the frame hook goes on running until the save has been
// made. Each test clears it before its run; left true by an earlier test, it would mean no save is
// asked for.
bool s_requested;

// Asking and saving are two steps: the request is made here, and the save is written when
// savestate_poll next runs at a check point. The hook therefore comes back on later frames to see
// whether it is done.
void save_at_frame(void) {
    if (!s_requested && s_frame_count >= kSaveFrame) {
        savestate_request_save(0);
        s_requested = true;
    }
    // A PC other than 0 is the sign that the save was made, and the run can end.
    if (s_requested && savestate_last_save_pc() != 0) psx_request_return_to_lobby();
    // Gives up 90 frames after the request, so a save that never happens fails the checks after
    // the run instead of playing on to the 1000-frame cap.
    if (s_frame_count >= 290) psx_request_return_to_lobby();
}

TEST(SavestateRuntime, SlotSavedHereLoadsInTheRuntimeAndPlaysOn) {
    TempDir dir;
    // The same folder is given to savestate_configure here and to the runtime as --memcard-dir,
    // which is how the second process finds the slot.
    const fs::path cards = dir.path() / "cards";
    std::string error;
    ASSERT_TRUE(state_machine_boot("bouncing_square", &error)) << error;
    savestate_configure(cards.c_str(), memory_get_bios_checksum(), kSampleEntry, "openbios", 0);
    MachineHookTable hooks = *machine_hooks_neutral();
    // The save is made inside this hook; with the neutral table alone the request would stay
    // pending and no slot would be written.
    hooks.savestate_poll = savestate_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(save_at_frame);
    s_requested = false;
    s_ctx = GuestCpuContext{};
    testing::internal::CaptureStdout();
    test_rom_run_frames(&s_ctx, 1000);
    // Ends the capture and drops the text: the run's own messages are not part of what is tested.
    testing::internal::GetCapturedStdout();
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);
    // Taken before savestate_reset_for_test, while the module still reports this save. The
    // runtime's output is compared with it further down.
    const uint32_t saved_pc = savestate_last_save_pc();
    ASSERT_NE(saved_pc, 0u);
    savestate_reset_for_test();
    ASSERT_TRUE(fs::exists(cards / "openbios" / "state_80010000_slot00.pst"));
    ASSERT_TRUE(fs::exists(cards / "openbios" / "state_80010000_slot00.thumb"));

    // The program gets a bin folder of its own in the temporary directory, so the mods and
    // translations it looks for beside itself are not those of the build.
    const std::string runtime = child_program_in(dir.path() / "bin", kRuntime);
    // `env -C` starts the runtime inside the temporary directory, and `-u` removes a
    // PSX_NO_LAUNCHER the developer's shell may have set, so the outcome does not depend on where
    // the test is run.
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", "PSX_LOAD_SLOT=0",
                                     "PSX_POST_LOAD_PROBE=1", runtime, "--headless", "--no-launcher", "--game", kSampleToml, "--memcard-dir",
                                     cards.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth: PSX_LOAD_SLOT=0 staged\n"), std::string::npos) << r.out;
    char loaded[96];
    std::snprintf(loaded, sizeof loaded, "savestate: LOADED slot 0 -> resuming pc=0x%08X", saved_pc);
    // The PC comes from this process and the line from the other, so a match shows that the
    // runtime resumed exactly where the save was taken.
    EXPECT_NE(r.out.find(loaded), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed"), std::string::npos) << r.out;
    // The load armed the post-load probe, which then followed the VBlanks after it.
    EXPECT_NE(r.err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
              std::string::npos)
        << r.err;
    // The armed line alone would appear even if the guest hung right after the load; the first
    // numbered probe line shows that it ran on to a VBlank.
    EXPECT_NE(r.err.find("post_load_probe #1: live=0x"), std::string::npos) << r.err;
}

// What the user gave and how the built programs take it, one row each: the input, the exit status,
// the one line that says how it was read or why it was refused, and what stays as it was. The
// slot rows damage the slot saved here; the game then plays on unloaded and the slot file is left
// as it is for the user to look at.
TEST(SavestateRuntime, RefusalsAndReadingsSayWhatHappenedInOneLine) {
    TempDir dir;
    const fs::path cards = dir.path() / "cards";
    std::string error;
    ASSERT_TRUE(state_machine_boot("bouncing_square", &error)) << error;
    savestate_configure(cards.c_str(), memory_get_bios_checksum(), kSampleEntry, "openbios", 0);
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.savestate_poll = savestate_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(save_at_frame);
    s_requested = false;
    s_ctx = GuestCpuContext{};
    testing::internal::CaptureStdout();
    test_rom_run_frames(&s_ctx, 1000);
    testing::internal::GetCapturedStdout();
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);
    savestate_reset_for_test();
    const fs::path slot = cards / "openbios" / "state_80010000_slot00.pst";
    ASSERT_TRUE(fs::exists(slot));
    // The undamaged bytes stay in memory, and the damaged slots are built from a copy of them, so
    // one row's damage does not carry over into the next.
    std::vector<uint8_t> good;
    ASSERT_TRUE(guest_read_file(slot.string(), &good, &error)) << error;
    const std::string runtime = child_program_in(dir.path() / "bin", kRuntime);

    // A program whose entry point is not word-aligned: exe_pattern.exe with its PC moved by two.
    std::vector<uint8_t> exe;
    ASSERT_TRUE(guest_read_file(guest_artefact_path("exe_pattern.exe"), &exe, &error)) << error;
    // Offset 0x10 of a PS-X EXE header holds the initial PC, low byte first. Adding 2 turns
    // 0x80010000 into 0x80010002, which is even but not a multiple of 4.
    exe[0x10] = uint8_t(exe[0x10] + 2);
    const fs::path odd_exe = dir.path() / "odd_entry.exe";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a child process opens it.
    std::ofstream(odd_exe, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), long(exe.size()));

    // `make` runs just before the row's program starts, while `argv` is built with the table. An
    // empty `line` or `kept` means that output is not checked.
    struct Row {
        const char* input;
        std::function<void()> make;  // the slot as the row leaves it
        std::vector<std::string> argv;
        int status;
        std::string line;  // on stderr
        std::string kept;  // on stdout: what went on as before
    };
    // The removals come before the row's own settings because env drops variables first and then
    // assigns: PSX_REWIND=off from a row takes effect, while a value from the developer's shell
    // does not.
    const auto game = [&](std::vector<std::string> env) {
        std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", "-u", "PSX_REWIND"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), {runtime, "--headless", "--no-launcher", "--game", kSampleToml, "--memcard-dir", cards.string()});
        return argv;
    };
    const auto write_slot = [&](const std::vector<uint8_t>& bytes) {
        // An earlier row leaves a folder at this path, which a file stream cannot open for
        // writing. remove_all clears a file or a folder alike.
        fs::remove_all(slot);
        std::ofstream(slot, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    // The mods store beside the program: one package "pkg" 1.0.0 with this manifest (none: its
    // folder is gone) and a selection of it with these extra keys; the selection file must stay.
    const fs::path mods = dir.path() / "bin" / "mods";
    // The selection file as last written by mod_store. Empty means no mods row is in force, and
    // the loop then skips its checks of that file.
    std::string state_text;
    const auto mod_store = [&](const std::string& id, const std::string& manifest, const std::string& keys) {
        fs::remove_all(mods);
        fs::create_directories(mods);
        // An empty id writes the selection without a package folder, which is how a package can be
        // selected and yet not installed.
        if (!id.empty()) {
            fs::create_directories(mods / "packages" / id / "1.0.0");
            std::ofstream(mods / "packages" / id / "1.0.0" / "manifest.toml") << manifest;
        }
        // `keys` goes at the end because a TOML key belongs to the table opened last: "enabled =
        // false" added here applies to this package.
        state_text = "format_version = 2\n\n[[package]]\nid = \"pkg\"\nversion = \"1.0.0\"\n" + keys;
        std::ofstream(mods / "state.toml") << state_text;
    };
    // The good slot with its raw timers section (id 5, never compressed) changed by `change`.
    const auto with_timers = [&](void (*change)(TimersSnapshot*)) {
        std::vector<uint8_t> b = good;
        BootStateHeader h;
        // Copied out rather than read through a cast pointer, because a position in a byte vector
        // need not be aligned for the struct.
        std::memcpy(&h, b.data(), sizeof h);
        size_t at = BOOT_STATE_HEADER_BYTES;
        // Sections lie one after another, each a record followed by its data, so the walk has to
        // go through them in order. The size test keeps the record's copy inside the buffer if the
        // header counts more sections than there are.
        for (uint32_t n = 0; n < h.section_count && at + BOOT_STATE_RECORD_BYTES <= b.size(); n++) {
            BootStateSection record;
            std::memcpy(&record, b.data() + at, sizeof record);
            at += BOOT_STATE_RECORD_BYTES;
            // The length has to match exactly, since the copies below move a whole TimersSnapshot
            // in and out of the section.
            if (record.id == BOOT_STATE_TIMERS && record.compressed == 0 && record.length == sizeof(TimersSnapshot)) {
                TimersSnapshot t;
                std::memcpy(&t, b.data() + at, sizeof t);
                // The change keeps the section's size, so nothing after it moves. The leftover
                // fraction allowed depends on the mode: with 0x458 counter 2 counts single cycles
                // and no fraction can remain (over 0); 0x658 adds the divide-by-eight clock, where
                // up to 7 cycles can (over 7).
                change(&t);
                std::memcpy(b.data() + at, &t, sizeof t);
                return b;
            }
            at += size_t(record.length);
        }
        // Marks the test failed but still returns the unchanged bytes, because the lambda has to
        // hand back a slot.
        ADD_FAILURE() << "no raw timers section in the slot";
        return b;
    };
    // The translations folder beside the program, holding one table made by `make`.
    const fs::path tables = dir.path() / "bin" / "translations";
    const auto table = [&](const std::function<void(const fs::path&)>& make) {
        // The folder is emptied first so that a.toml is the one table in it, whatever kind of
        // thing the previous row left there.
        fs::remove_all(tables);
        fs::create_directories(tables);
        make(tables / "a.toml");
    };
    // Ends where the reason starts; each slot row adds its own words. Rows that stop before a
    // newline leave out the details that depend on the slot's contents, such as which section was
    // hit.
    const std::string failed = "savestate: LOAD FAILED slot 0 " + slot.string() + ": ";
    const std::string played = "krovaneth runtime: execution completed";
    // The rows run in order on the same folders. The slot rows come first, with no translations;
    // the translation rows follow on the good slot; the PSX_REWIND row clears the translations;
    // the mods rows come last, and the final row removes the mods. Moving a row changes what it
    // finds on disk. The lambdas hold references to the locals above, so the table must not
    // outlive them.
    const Row rows[] = {
        {"a truncated slot", [&] { write_slot(std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))); },
         game({"PSX_LOAD_SLOT=0"}), 0, failed + "truncated or damaged: section ", played},
        {"a byte-flipped slot", [&] {
             std::vector<uint8_t> b = good;
             // XOR with a value other than 0 changes each of the 64 bytes, and the file keeps its
             // length, so this is told as damage and not as truncation.
             for (size_t i = b.size() / 2; i < b.size() / 2 + 64; i++) b[i] ^= 0x5A;
             write_slot(b);
         }, game({"PSX_LOAD_SLOT=0"}), 0, failed + "damaged: section ", played},
        {"a folder at the slot path", [&] { fs::remove_all(slot); fs::create_directories(slot); },
         game({"PSX_LOAD_SLOT=0"}), 0, failed + "a folder, not a savestate file", played},
        {"a slot whose timers fraction is 2e8 cycles",
         // Counter 2 resetting and raising its line at target 1: each count of the 2e8 an event.
         [&] { write_slot(with_timers([](TimersSnapshot* t) { t->mode[2] = 0x458, t->target[2] = 1, t->frac[2] = 200000000; })); },
         game({"PSX_LOAD_SLOT=0"}), 0, failed + "damaged: timers section: counter 2 frac 200000000 is over 0\n", played},
        {"a slot whose timers fraction is all ones",
         [&] { write_slot(with_timers([](TimersSnapshot* t) { t->mode[2] = 0x658, t->target[2] = 1, t->frac[2] = 0xFFFFFFFFu; })); },
         game({"PSX_LOAD_SLOT=0"}), 0, failed + "damaged: timers section: counter 2 frac 4294967295 is over 7\n", played},
        {"a slot whose timer toggles in three phases",
         [&] { write_slot(with_timers([](TimersSnapshot* t) { t->toggle[1] = 2; })); }, game({"PSX_LOAD_SLOT=0"}), 0,
         failed + "damaged: timers section: counter 1 toggle 2 is over 1\n", played},
        {"a translation label running past the end of RAM",
         [&] {
             write_slot(good);
             // 0x801FFFF8 is 8 bytes below the end of the 2 MiB RAM at 0x80200000, so a label of
             // 256 bytes runs 248 past it.
             table([](const fs::path& p) {
                 std::ofstream(p) << "[[glyph_label]]\naddr = 0x801FFFF8\nwidth = 0x100\nsrc_hex = \"8365\"\nen = \"Hi\"\n";
             });
         },
         game({}), 0,
         "[xlate] " + (tables / "a.toml").string() +
             ": 1 row(s) skipped, the first: glyph_label 1: addr 0x801FFFF8 and its 256 bytes run past the end of RAM\n",
         played},
        {"a translation label as wide as RAM",
         [&] {
             // As wide as RAM but starting 0x10 into it, so it ends at 0x80200010, 16 bytes too
             // far. A check of the width alone would let it through.
             table([](const fs::path& p) {
                 std::ofstream(p) << "[[glyph_label]]\naddr = 0x80000010\nwidth = 0x200000\nsrc_hex = \"8365\"\nen = \"Hi\"\n";
             });
         },
         game({}), 0,
         "[xlate] " + (tables / "a.toml").string() +
             ": 1 row(s) skipped, the first: glyph_label 1: addr 0x80000010 and its 2097152 bytes run past the end of RAM\n",
         played},
        {"a translation table over 16 MiB",
         [&] { table([](const fs::path& p) { std::ofstream(p) << "# " << std::string(size_t(17) << 20, 'x') << "\n"; }); },
         game({}), 0, "[xlate] " + (tables / "a.toml").string() + ": is larger than 16777216 bytes; file skipped\n", played},
        {"a translation table that is a FIFO",
         [&] { table([](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }); }, game({}), 0,
         "[xlate] " + (tables / "a.toml").string() + ": is a named pipe (FIFO), not a file; file skipped\n", played},
        {"a translation table that is a folder", [&] { table([](const fs::path& p) { fs::create_directories(p); }); },
         game({}), 0, "[xlate] " + (tables / "a.toml").string() + ": is a directory, not a file; file skipped\n", played},
        {"a translation table that is a device",
         [&] { table([](const fs::path& p) { fs::create_symlink("/dev/zero", p); }); }, game({}), 0,
         "[xlate] " + (tables / "a.toml").string() + ": is a character device, not a file; file skipped\n", played},
        {"a translation table of garbage",
         [&] { table([](const fs::path& p) { std::ofstream(p) << "\x89PNG\r\n\x1A\n"; }); }, game({}), 0,
         "[xlate] " + (tables / "a.toml").string() + ": [error] toml::parse_key: an invalid key appeared (line 1); file skipped\n",
         played},
        {"a translation table with no rows",
         [&] { table([](const fs::path& p) { std::ofstream(p) << "[[entries]]\nsrc_hex = \"8341\"\n"; }); }, game({}), 0,
         "[xlate] " + (tables / "a.toml").string() + ": no [[entry]], [[glyph_label]], [[vram_patch]] or [[msg_sep]] rows\n",
         played},
        {"PSX_REWIND=off", [&] { fs::remove_all(tables); write_slot(good); }, game({"PSX_REWIND=off"}), 0,
         "krovaneth: PSX_REWIND=off reads as on; only a value starting with '0' turns it off\n", "krovaneth: rewind on ("},
        {"PSX_NO_LAUNCHER=no", [&] {}, game({"PSX_NO_LAUNCHER=no"}), 0,
         "krovaneth: PSX_NO_LAUNCHER=no skips the launcher; the switch counts when set, whatever its value (unset it to "
         "see the launcher)\n", played},
        {"a selected legacy package whose manifest breaks", [&] { mod_store("pkg", "id = [\n", "enabled = true\n"); },
         game({}), 1, "krovaneth: cannot launch with selected mods: selected package/version cannot be read: ", ""},
        {"a selected package whose folder is gone", [&] { mod_store("", "", "enabled = true\n"); }, game({}), 1,
         "krovaneth: cannot launch with selected mods: selected package/version is not installed: pkg\n", ""},
        {"a broken feature-style package, its features on by default", [&] { mod_store("pkg", "format_version = \"x\"\n", ""); },
         game({}), 1, "krovaneth: cannot launch with selected mods: selected package/version cannot be read: ", ""},
        {"a broken package switched off", [&] { mod_store("pkg", "id = [\n", "enabled = false\n"); }, game({}), 0,
         "krovaneth: mod package skipped: ", played},
        {"a feature package switched off while broken, its manifest back", [&] { mod_store("pkg", kFeaturePackage, "enabled = false\n# kept by hand\n"); },
         game({}), 0, "", played},
        {"an entry point that is not word-aligned", [&] { fs::remove_all(mods); state_text.clear(); },
         {guest_tool_path("psx-exe-run"), odd_exe.string(), "--frames", "5"}, 2,
         "psx-exe-run: " + odd_exe.string() + ": Invalid entry point 0x80010002. Must be word-aligned\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        row.make();
        // Read after `make` and before the program starts, so it is the slot as the row damaged
        // it. The result of the read is not checked, because in one row the path is a folder.
        const std::vector<uint8_t> slot_before = [&] {
            std::vector<uint8_t> b;
            std::string e;
            guest_read_file(slot.string(), &b, &e);
            return b;
        }();
        const ChildResult r = run_child(row.argv);
        EXPECT_EQ(r.exit_code, row.status) << r.out << r.err;
        // An empty line has to be skipped, not just for speed: an empty string is found first at
        // position 0 and last at the end of the text, so the one-line check would fail on any
        // output.
        if (!row.line.empty()) {
            EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
            // The first and last place the line is found must be the same, which means it was
            // printed once.
            EXPECT_EQ(r.err.find(row.line), r.err.rfind(row.line)) << "one line\n" << r.err;
        }
        // No package's writes reached the game: a plan with any would be applied or rejected.
        EXPECT_EQ(r.out.find("applied mod plan"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("rejected at 0x"), std::string::npos) << r.err;
        // Starts that are refused leave this empty, as they end before there is a game to play on.
        if (!row.kept.empty()) EXPECT_NE(r.out.find(row.kept), std::string::npos) << r.out;
        std::vector<uint8_t> slot_after;
        std::string e;
        guest_read_file(slot.string(), &slot_after, &e);
        EXPECT_EQ(slot_after, slot_before) << "the slot is left as it was";
        if (!state_text.empty()) {
            std::ifstream in(mods / "state.toml");
            // The extra parentheses around the first iterator are needed: without them C++ reads
            // this as the declaration of a function named now.
            const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A start that goes ahead may write the selection anew, so byte equality is asked of
            // refused starts; for the others it is enough that the package is still listed and
            // still off.
            if (row.status != 0) EXPECT_EQ(now, state_text) << "a refused start keeps the selection file as it was";
            EXPECT_NE(now.find("id = \"pkg\""), std::string::npos) << "the selection is kept\n" << now;
            if (row.status == 0) EXPECT_NE(now.find("enabled = false"), std::string::npos) << "still off\n" << now;
            // A comment added by hand would be lost if the program wrote the file out from its
            // parsed values, so the row that has one can ask for identical text even after a
            // successful start.
            if (state_text.find("# kept by hand") != std::string::npos)
                EXPECT_EQ(now, state_text) << "an unchanged selection is not rewritten";
        }
    }
}

}  // namespace
