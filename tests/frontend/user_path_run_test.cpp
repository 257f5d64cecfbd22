// What the built programs do when a path a user gave names something that is no file: a named
// pipe, a link to a device, a cue sheet naming one, a folder, a dangling link, a name too long, a
// full or read-only place to write. Each row starts one program as a user would (psx-runtime-testrom
// and the setup host from a link in the row's own folder, psx-exe-run from the build), waits for it
// to end by itself and checks that it ended with the documented status, said what was wrong in one
// line, never opened a pipe for reading (a stand-by writer would have had to let it go), and left
// everything outside its folder, and the user's pipes, as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "tests/frontend/session_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kUserPathTestrom = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kUserPathSetupHost = std::string(PSX_TOOLS_DIR) + "/../psx-runtime";
const std::string kUserPathExeRun = std::string(PSX_TOOLS_DIR) + "/psx-exe-run";
const std::string kUserPathProgram = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/bouncing_square.exe";
// 604 characters, beyond the 255 bytes that common Linux file systems allow for one name, so the
// system refuses the name itself whether or not such a file exists.
const std::string kUserPathLongName = std::string(600, 'n') + ".bin";
const char kUserPathNoBios[] = "krovaneth: no BIOS selected; exiting.";
constexpr uid_t kUnprivilegedUid = 65534;  // nobody

// A folder beyond every row's own, which no run may change (links lead into it).
fs::path s_user_path_outside;

// Reads the whole file, and gives an empty text when it cannot be opened. Rows use it on the
// regular game.toml the test wrote; calling it on a named pipe would block the test itself, since
// opening a pipe to read waits for a writer.
std::string user_path_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent folders first, so a row can name a deep path such as a package's manifest in
// one call. An existing file is replaced, which is how rows rewrite game.toml.
void user_path_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A sheet with one track starting at time zero. The name is put between the quotes as given, so it
// may be absolute, like /dev/zero, or relative to the sheet, like track.bin.
std::string user_path_cue(const std::string& file) {
    return "FILE \"" + file + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

// Decides what the test prepares before arrange runs. Testrom and SetupHost get a program in bin,
// a game.toml, a blank game.iso and the arguments of testrom_args; ExeRun gets none of these and
// starts with an empty argument list.
enum class Program { Testrom, SetupHost, ExeRun };

// One row. The runtimes work in <dir>, run from a link in <dir>/bin (their settings, sidecars and
// mods store beside it), on game.toml naming session_exit.exe and the disc <dir>/game.iso, cards
// in <dir>; arrange adds what the row is about and may change the arguments.
struct UserPathRow {
    const char* name;
    Program program;
    // Runs in the test's own process, after the standard files are written and before ownership
    // changes, pipe writers and snapshots. Entries added to env are NAME=value words handed to the
    // env command, and args may be edited by position, as laid out in testrom_args.
    std::function<void(const fs::path& dir, std::vector<std::string>* args, std::vector<std::string>* env)> arrange;
    int status;
    // The start of the one line the row is about (on either stream), or empty when the row only
    // has to end with its status.
    std::function<std::string(const fs::path& dir)> line;
    bool unprivileged = false;   // run as nobody when the test is root, so read-only folders hold
    rlim_t file_size_limit = 0;  // the room the disk has for any one file; 0: as much as it has
    bool line_is_last = false;   // the line is the last on standard error
    const char* never = nullptr;  // a text neither stream may hold
    bool windowed = false;        // in a window on the test's own Xvfb, where binds are read
};

// The display of the windowed rows, started once.
std::string s_user_path_display;

// Takes out the first argument, so the list must still begin with "--headless", and each later
// position moves down by one. A row that also replaces a value by its index has to do that before
// calling this.
void windowed(std::vector<std::string>* args, std::vector<std::string>* env) {
    args->erase(args->begin());  // "--headless"
    args->push_back("--renderer");
    args->push_back("software");
    env->push_back("DISPLAY=" + s_user_path_display);
    env->push_back("SDL_VIDEODRIVER=x11");
    env->push_back(window_child_leak_check_off());
}

// The arguments a user gives the test ROM's runtime; the disc unless the row names none.
std::vector<std::string> testrom_args(const fs::path& dir, const std::string& disc) {
    // The order is a contract with the rows, which replace values by index: 3 is the path after
    // --game and 5 is the folder after --memcard-dir. An option added ahead of these would make
    // those rows overwrite the wrong word. The disc pair comes after them, at 6 and 7, and is
    // found by name instead.
    std::vector<std::string> args = {"--headless", "--no-launcher", "--game", (dir / "game.toml").string(),
                                     "--memcard-dir", dir.string()};
    if (!disc.empty()) {
        args.push_back("--disc");
        args.push_back((dir / disc).string());
    }
    return args;
}

// Replaces the word after "--disc" and does nothing when the option is absent. The bound i + 1 <
// size keeps the value's index inside the list.
void set_disc(std::vector<std::string>* args, const fs::path& disc) {
    for (size_t i = 0; i + 1 < args->size(); i++)
        if ((*args)[i] == "--disc") (*args)[i + 1] = disc.string();
}

// Removes the option together with its value, since a value left alone would be read as an
// argument of its own. With the standard eight words, "--disc" is at 6, so 6 and 7 go and six
// words stay. The size is read again on each turn, so the loop ends correctly after the list
// shrinks.
void drop_disc(std::vector<std::string>* args) {
    for (size_t i = 0; i + 1 < args->size(); i++)
        if ((*args)[i] == "--disc") args->erase(args->begin() + long(i), args->begin() + long(i) + 2);
}

// Two blank cards in <dir>, so that a run has nothing to create and only the guest's save to write.
void blank_cards(const fs::path& dir, const fs::path& cards) {
    fs::create_directories(cards);
    for (const char* name : {"card1.mcd", "card2.mcd"}) {
        // 131072 bytes is the 128 KiB of a raw memory card image, and the letters MC are the magic
        // at the start of its header. The rest stays zero.
        std::string image(131072, '\0');
        image[0] = 'M';
        image[1] = 'C';
        user_path_write(cards / name, image);
    }
    (void)dir;
}

// A package that is switched on, and state.toml as the store itself writes it for that choice.
void selected_mod(const fs::path& store) {
    // The manifest has to be in place before the manager scans, and the hand-written state.toml
    // before it loads. Scanning, loading and saving then rewrites that file in the store's own
    // form, so a later run that keeps the same choice has no different text to write.
    user_path_write(store / "packages/p/1.0.0/manifest.toml",
                    "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
                    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
    user_path_write(store / "state.toml", "format_version = 2\n[[package]]\nid = \"p\"\nenabled = true\n");
    KrovanethV4::ModPackageManager manager;
    manager.set_root(store);
    std::string error;
    // The calls depend on this order, and && stops at the first that fails with its message in
    // error. A failed ASSERT returns from this helper alone, which is why the test looks for a
    // fatal failure after arrange.
    ASSERT_TRUE(manager.scan(&error) && manager.load_state(&error) && manager.save_state(&error)) << error;
}

// Shared by the row that places a pipe here and by the line it expects. It must be the very path
// the runtime forms for slot 0, or the refusal would not name it and the row would fail.
std::string slot_path(const fs::path& dir) { return (dir / "openbios/state_80180000_slot00.pst").string(); }

// The members are given by position, and those left out keep their defaults, so setting a late one
// means spelling out those before it: "false, 0, false, nullptr, true" changes windowed alone. The
// lambdas capture nothing and read s_user_path_outside and s_user_path_display when called, so the
// test must set both before it walks the table.
const UserPathRow kUserPathRows[] = {
    // Discs, cue sheets and their tracks.
    {"a disc that is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // Opening a pipe for reading blocks until some writer opens it, so a program that opened
         // this path without first checking its kind would hang instead of ending with status 1.
         mkfifo((d / "pipe.bin").c_str(), 0644);
         set_disc(a, d / "pipe.bin");
     },
     1, [](const fs::path& d) { return "krovaneth: the disc image " + (d / "pipe.bin").string() + " is a named pipe (FIFO), not a file; refused"; }},
    {"a disc that links to /dev/zero", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // Unlike a pipe, this opens at once and then gives zeros without end, so a program that
         // reads to the end of the file would not finish. The expected line names the link the
         // user gave, not its target.
         fs::create_symlink("/dev/zero", d / "zero.bin");
         set_disc(a, d / "zero.bin");
     },
     1, [](const fs::path& d) { return "krovaneth: the disc image " + (d / "zero.bin").string() + " is a character device, not a file; refused"; }},
    {"a cue sheet whose FILE is /dev/zero", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         user_path_write(d / "sheet.cue", user_path_cue("/dev/zero"));
         set_disc(a, d / "sheet.cue");
     },
     1, [](const fs::path& d) { return "krovaneth: the cue sheet " + (d / "sheet.cue").string() + " names /dev/zero, which is a character device, not a file; refused"; }},
    {"a cue sheet whose FILE is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The sheet gives a relative name, and the expected line shows it resolved against the
         // sheet's folder as the full path of track.bin.
         mkfifo((d / "track.bin").c_str(), 0644);
         user_path_write(d / "sheet.cue", user_path_cue("track.bin"));
         set_disc(a, d / "sheet.cue");
     },
     1, [](const fs::path& d) { return "krovaneth: the cue sheet " + (d / "sheet.cue").string() + " names " + (d / "track.bin").string() + ", which is a named pipe (FIFO), not a file; refused"; }},
    {"game.toml's disc is /dev/zero", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The key goes right before "exe = " so that it lands in the [game] table; added at the
         // end of the text it would belong to [recompiler]. The --disc argument is then dropped,
         // which leaves this key as the one naming a disc.
         std::string toml = user_path_read(d / "game.toml");
         toml.insert(toml.find("exe = "), "disc = \"/dev/zero\"\n");
         user_path_write(d / "game.toml", toml);
         drop_disc(a);
     },
     1, [](const fs::path&) { return std::string("krovaneth: the disc image /dev/zero is a character device, not a file; refused"); }},
    {"a disc that is a folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // A folder can be opened for reading on Linux and fails later, at the read, so a
         // successful open alone would not tell it from a file.
         fs::create_directory(d / "folder.bin");
         set_disc(a, d / "folder.bin");
     },
     1, [](const fs::path& d) { return "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file: " + (d / "folder.bin").string() + ": is a folder, not a file."; }},
    {"a disc that is a dangling link", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // gone.bin is not created, so the link exists while its target does not. The expected
         // line tells that apart from a plain missing file by naming both the link and where it
         // leads.
         fs::create_symlink(s_user_path_outside / "gone.bin", d / "dangling.bin");
         set_disc(a, d / "dangling.bin");
     },
     1, [](const fs::path& d) { return "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file: " + (d / "dangling.bin").string() + ": is a symbolic link to " + (s_user_path_outside / "gone.bin").string() + ", which does not exist."; }},
    {"a disc with a 600-character name", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) { set_disc(a, d / kUserPathLongName); },
     1, [](const fs::path& d) { return "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file: " + (d / kUserPathLongName).string() + ": the name is too long."; }},
    {"a FIFO where a cue sheet beside the disc could be", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "other.cue").c_str(), 0644); },
     0, nullptr},
    // Files the runtime reads at start-up.
    {"settings.toml is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "bin/settings.toml").c_str(), 0644); },
     0, [](const fs::path& d) { return "Settings file ignored: cannot read " + (d / "bin/settings.toml").string() + ": is a named pipe (FIFO), not a file; no settings were read this run and nothing was moved"; }},
    {"game.toml is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The pipe gets a name of its own and the value after --game, at index 3, is pointed at
         // it. The game.toml the test wrote stays in the folder, unused by this row.
         mkfifo((d / "pipe.toml").c_str(), 0644);
         (*a)[3] = (d / "pipe.toml").string();
     },
     1, [](const fs::path& d) { return "krovaneth: failed to load --game " + (d / "pipe.toml").string() + ": cannot read " + (d / "pipe.toml").string() + ": is a named pipe (FIFO), not a file"; }},
    {"the game's executable is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         mkfifo((d / "prog.exe").c_str(), 0644);
         // Like the standard game.toml, this one has no load_address, so the loader has to take it
         // from the executable's header. With a pipe as prog.exe that header cannot be read, and
         // the expected line gives both the missing key and the reason.
         user_path_write(d / "game.toml", "[game]\nname = \"Session Test\"\nexe = \"prog.exe\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
     },
     1, [](const fs::path& d) { return "krovaneth: failed to load --game " + (d / "game.toml").string() + ": game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (" + (d / "prog.exe").string() + " is a named pipe (FIFO), not a file)"; }},
    {"game_options.toml is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "game_options.toml").c_str(), 0644); },
     0, [](const fs::path& d) { return "krovaneth: game_options.toml ignored: cannot read " + (d / "game_options.toml").string() + ": is a named pipe (FIFO), not a file"; }},
    {"the game options' saved values are a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         // One option is declared so that there is a value to keep, hence "1 field(s)" in the
         // expected line. That line is the ordinary one and does not mention the pipe; that
         // game.options was not waited on is checked by its stand-by writer.
         user_path_write(d / "game_options.toml", "[[option]]\nname = \"difficulty\"\naddr = \"800A0000\"\nsize = 1\nmax = 3\n");
         mkfifo((d / "game.options").c_str(), 0644);
     },
     0, [](const fs::path& d) { return "krovaneth: game options persistence armed (1 field(s)) -> " + (d / "game.options").string(); }},
    {"disc.cfg is a FIFO and nothing else names a disc", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The --disc argument has to go as well, or the run would have its disc from the command
         // line and would not depend on disc.cfg.
         mkfifo((d / "bin/disc.cfg").c_str(), 0644);
         drop_disc(a);
     },
     1, [](const fs::path&) { return std::string("krovaneth: no disc image selected; exiting."); }},
    // Only a build without its own BIOS consults bios.cfg: the setup host.
    {"bios.cfg is a FIFO", Program::SetupHost,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "bin/bios.cfg").c_str(), 0644); },
     1, [](const fs::path& d) { return "krovaneth: cannot read " + (d / "bin/bios.cfg").string() + ": is a named pipe (FIFO), not a file; it is not used and is left as it is"; }},
    {"bios.cfg links to /dev/zero", Program::SetupHost,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { fs::create_symlink("/dev/zero", d / "bin/bios.cfg"); },
     1, [](const fs::path& d) { return "krovaneth: cannot read " + (d / "bin/bios.cfg").string() + ": is a character device, not a file; it is not used and is left as it is"; }},
    {"disc.cfg is a folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The same set-up as the row with a pipe in this place, but the line asked for here names
         // the file and says that it is left as it is.
         fs::create_directory(d / "bin/disc.cfg");
         drop_disc(a);
     },
     1, [](const fs::path& d) { return "krovaneth: cannot read " + (d / "bin/disc.cfg").string() + ": is a folder, not a file; it is not used and is left as it is"; }},
    {"config.ini is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "bin/config.ini").c_str(), 0644); },
     0, [](const fs::path& d) { return "[Hotkeys] cannot read " + (d / "bin/config.ini").string() + ": is a named pipe (FIFO), not a file; using the built-in hotkeys"; }},
    {"config.ini is a folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { fs::create_directory(d / "bin/config.ini"); },
     0, [](const fs::path& d) { return "[Hotkeys] cannot read " + (d / "bin/config.ini").string() + ": is a folder, not a file; using the built-in hotkeys"; }},
    {"game.toml's exe is a folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         fs::create_directory(d / "prog.exe");
         user_path_write(d / "game.toml", "[game]\nname = \"Session Test\"\nexe = \"prog.exe\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
     },
     1, [](const fs::path& d) { return "krovaneth: failed to load --game " + (d / "game.toml").string() + ": game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (" + (d / "prog.exe").string() + " is a folder, not a file)"; }},
    {"game.toml's entry_pc is a bare number", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         // The search text must match what the test writes into game.toml, quotes included. If the
         // two drift apart, find gives npos and replace throws std::out_of_range. The quoted hex
         // text becomes the integer 5, a value that is valid TOML of the wrong type.
         std::string toml = user_path_read(d / "game.toml");
         toml.replace(toml.find("entry_pc = \"80180000\""), std::string("entry_pc = \"80180000\"").size(), "entry_pc = 5");
         user_path_write(d / "game.toml", toml);
     },
     1, [](const fs::path& d) { return "krovaneth: failed to load --game " + (d / "game.toml").string() + ": 'game.entry_pc' must be a hex number in quotes (such as \"80010000\"), not an integer"; }},
    // Switch values outside those the README lists.
    {"PSX_REWIND_INTERVAL=abc", Program::Testrom,
     [](const fs::path&, std::vector<std::string>*, std::vector<std::string>* e) { e->push_back("PSX_REWIND_INTERVAL=abc"); },
     0, [](const fs::path&) { return std::string("krovaneth: PSX_REWIND_INTERVAL=abc refused: it must be 1, 4, 8, 12, 15 or 30; keeping 15"); }},
    {"PSX_REWIND_DEPTH=1000", Program::Testrom,
     [](const fs::path&, std::vector<std::string>*, std::vector<std::string>* e) { e->push_back("PSX_REWIND_DEPTH=1000"); },
     0, [](const fs::path&) { return std::string("krovaneth: PSX_REWIND_DEPTH=1000 refused: it must be 50, 100, 150 or 200; keeping 50"); }},
    {"PSX_LOAD_SLOT=12", Program::Testrom,
     [](const fs::path&, std::vector<std::string>*, std::vector<std::string>* e) { e->push_back("PSX_LOAD_SLOT=12"); },
     0, [](const fs::path&) { return std::string("krovaneth: PSX_LOAD_SLOT=12 refused: it must be a slot number 0..11 (the F7 menu's 01..12); no slot is loaded"); }},
    {"a translation table is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         // The pipe carries the name of a translation table, yet the expected summary counts 0
         // files in the folder, and the run still ends with status 0.
         fs::create_directories(d / "bin/translations");
         mkfifo((d / "bin/translations/en.toml").c_str(), 0644);
     },
     0, [](const fs::path& d) { return "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s) in " + (d / "bin/translations").string(); }},
    // The mods store.
    {"mods/state.toml is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         fs::create_directories(d / "bin/mods");
         mkfifo((d / "bin/mods/state.toml").c_str(), 0644);
     },
     0, [](const fs::path& d) { return "krovaneth: mods unavailable: " + (d / "bin/mods/state.toml").string() + ": is a named pipe (FIFO), not a file"; }},
    {"a package's manifest.toml is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         // The folders follow the store's layout of packages, id and version, the same one
         // selected_mod uses, so that the scan comes upon the manifest. One unreadable package is
         // skipped with a line and does not end the run.
         fs::create_directories(d / "bin/mods/packages/p/1.0.0");
         mkfifo((d / "bin/mods/packages/p/1.0.0/manifest.toml").c_str(), 0644);
     },
     0, [](const fs::path& d) { return "krovaneth: mod package skipped: " + (d / "bin/mods/packages/p/1.0.0/manifest.toml").string() + ": is a named pipe (FIFO), not a file"; }},
    {"mods/disc_sha256.tsv is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         fs::create_directories(d / "bin/mods");
         mkfifo((d / "bin/mods/disc_sha256.tsv").c_str(), 0644);
     },
     0, [](const fs::path& d) { return "krovaneth: remembered disc digests not used: " + (d / "bin/mods/disc_sha256.tsv").string() + ": is a named pipe (FIFO), not a file"; }},
    {"mods/disc_sha256.tsv links to /dev/zero", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         fs::create_directories(d / "bin/mods");
         fs::create_symlink("/dev/zero", d / "bin/mods/disc_sha256.tsv");
     },
     0, [](const fs::path& d) { return "krovaneth: remembered disc digests not used: " + (d / "bin/mods/disc_sha256.tsv").string() + ": is a character device, not a file"; }},
    {"a selected mod on a read-only store whose state.toml would not change", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) {
         // The store is filled first, because after the chmod to 0555 no new file could be made in
         // it by an ordinary user. The row asks for the unprivileged user since permission bits do
         // not hold root back.
         selected_mod(d / "bin/mods");
         // Nothing can be written there: the disc's digest is then not remembered, which costs
         // only its computation next time.
         chmod((d / "bin/mods").c_str(), 0555);
     },
     0, [](const fs::path&) { return std::string("krovaneth runtime: execution completed, PC=0x00000000"); }, true},
    {"an inherited APPIMAGE naming an image the program does not run from", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>* e) {
         // Were the variable believed, the store, its decoder and the tables would be these.
         user_path_write(s_user_path_outside / "Game.AppImage", "not an image");
         // The row forbids the text "mods unavailable" in either stream, so a store opened here
         // would give itself away by this unusable state file.
         user_path_write(s_user_path_outside / "mods/state.toml", "not a selection");
         // The sidecars and the bundled BIOS are still looked up beside the image.
         std::error_code ec;
         // canonical turns the build's "/../" path into an absolute one, so the link works from
         // another folder; it throws when the build has no bios folder. The error code given to
         // the link call keeps a failure to make the link from throwing. The outside folder is
         // shared by the rows, so what is added here stays for those after it.
         fs::create_directory_symlink(fs::canonical(fs::path(kUserPathTestrom).parent_path() / "bios"),
                                      s_user_path_outside / "bios", ec);
         fs::create_directories(d / "bin/translations");
         e->push_back("APPIMAGE=" + (s_user_path_outside / "Game.AppImage").string());
     },
     0, [](const fs::path& d) { return "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s) in " + (d / "bin/translations").string(); },
     false, 0, false, "mods unavailable"},
    {"keybinds.ini is a FIFO in a windowed run", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>* e) {
         mkfifo((d / "bin/keybinds.ini").c_str(), 0644);
         windowed(a, e);
     },
     0, [](const fs::path& d) { return "[Keybinds] cannot read " + (d / "bin/keybinds.ini").string() + ": is a named pipe (FIFO), not a file; using the built-in keys"; },
     false, 0, false, nullptr, true},
    {"input.ini is a FIFO in a windowed run", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>* e) {
         mkfifo((d / "bin/input.ini").c_str(), 0644);
         windowed(a, e);
     },
     0, [](const fs::path& d) { return "[Input] cannot read " + (d / "bin/input.ini").string() + ": is a named pipe (FIFO), not a file; using the built-in pad mappings"; },
     false, 0, false, nullptr, true},
    // Cards and slots.
    {"card1.mcd is a folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { fs::create_directory(d / "card1.mcd"); },
     0, [](const fs::path& d) { return "krovaneth: memcard: card 1 file " + (d / "card1.mcd").string() + " is a folder, not a card image; card left out"; }},
    {"card1.mcd is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "card1.mcd").c_str(), 0644); },
     0, [](const fs::path& d) { return "krovaneth: memcard: card 1 file " + (d / "card1.mcd").string() + " is a named pipe (FIFO), not a card image; card left out"; }},
    {"the game's card save on a full disk", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { blank_cards(d, d); },
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 could not be saved to " + (d / "card1.mcd").string() + " (write failed: File too large); its last save is lost"; },
     false, 131072 - 1024, true},
    {"the game's card save in a read-only folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The cards are made before their folder becomes read-only. Index 5 is the value after
         // --memcard-dir, so the run uses this folder while its own folder stays writable.
         blank_cards(d, d / "cards");
         chmod((d / "cards").c_str(), 0555);
         (*a)[5] = (d / "cards").string();
     },
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 could not be saved to " + (d / "cards/card1.mcd").string() + " (open failed: Permission denied); its last save is lost"; },
     true, 0, true},
    // A first run whose cards cannot be made: each is kept in memory with one line, and the game's
    // save in card 1, which cannot reach the disk either, ends the run 8 with its line last.
    {"a first run's cards in a read-only folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The folder is left empty, so here it is the making of the cards that fails, not the
         // saving into existing ones. The row also forbids the text "will retry".
         fs::create_directories(d / "cards");
         chmod((d / "cards").c_str(), 0555);
         (*a)[5] = (d / "cards").string();
     },
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 cannot be made at " + (d / "cards/card1.mcd").string() + " (open failed: Permission denied); kept in memory, its saves are written there when they can be and said at exit when they cannot"; },
     true, 0, false, "will retry"},
    {"a first run's card save in a read-only folder", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The same set-up as the row before it, which checks the line said when the card cannot
         // be made. This one checks the line about the lost save and that it is the last on
         // standard error.
         fs::create_directories(d / "cards");
         chmod((d / "cards").c_str(), 0555);
         (*a)[5] = (d / "cards").string();
     },
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 could not be saved to " + (d / "cards/card1.mcd").string() + " (open failed: Permission denied); its last save is lost"; },
     true, 0, true},
    {"a first run's cards on a full disk", Program::Testrom,
     [](const fs::path&, std::vector<std::string>*, std::vector<std::string>*) {},
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 cannot be made at " + (d / "card1.mcd").string() + " (write failed: File too large); kept in memory, its saves are written there when they can be and said at exit when they cannot"; },
     false, 131072 - 1024, false},
    {"a first run's card save on a full disk", Program::Testrom,
     [](const fs::path&, std::vector<std::string>*, std::vector<std::string>*) {},
     8, [](const fs::path& d) { return "krovaneth: memcard: card 1 could not be saved to " + (d / "card1.mcd").string() + " (write failed: File too large); its last save is lost"; },
     false, 131072 - 1024, true},
    {"the slot to load is a FIFO", Program::Testrom,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>* e) {
         // The pipe sits where slot 0 is looked up, and PSX_LOAD_SLOT=0 makes the run ask for it
         // at start. The refusal is not fatal: the game goes on and the status is 0.
         fs::create_directories(d / "openbios");
         mkfifo(slot_path(d).c_str(), 0644);
         e->push_back("PSX_LOAD_SLOT=0");
     },
     0, [](const fs::path& d) { return "boot_state: reject \xE2\x80\x94 " + slot_path(d) + ": is a named pipe (FIFO), not a file"; }},
    // The setup host reads its settings, then stops at the BIOS: it never reads the disc.
    {"the setup host with settings.toml as a FIFO", Program::SetupHost,
     [](const fs::path& d, std::vector<std::string>*, std::vector<std::string>*) { mkfifo((d / "bin/settings.toml").c_str(), 0644); },
     1, [](const fs::path& d) { return "Settings file ignored: cannot read " + (d / "bin/settings.toml").string() + ": is a named pipe (FIFO), not a file; no settings were read this run and nothing was moved"; }},
    {"the setup host with a disc that is a FIFO", Program::SetupHost,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         mkfifo((d / "pipe.bin").c_str(), 0644);
         set_disc(a, d / "pipe.bin");
     },
     1, [](const fs::path&) { return std::string(kUserPathNoBios); }, false, 0, true},
    {"the setup host with a BIOS that is a FIFO", Program::SetupHost,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // These words go after the standard arguments, so the positions other code relies on do
         // not move.
         mkfifo((d / "pipe.rom").c_str(), 0644);
         a->push_back("--bios");
         a->push_back((d / "pipe.rom").string());
     },
     1, [](const fs::path& d) { return "BIOS Mismatch: That path (" + (d / "pipe.rom").string() + ") is a named pipe (FIFO), not a file that can be read."; }},
    // psx-exe-run's program and outputs.
    {"psx-exe-run on a program that is a FIFO", Program::ExeRun,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // The argument list is empty for this program, so the row assigns all of it. The frame
         // count bounds the run in case the program were accepted.
         mkfifo((d / "pipe.exe").c_str(), 0644);
         *a = {(d / "pipe.exe").string(), "--frames", "2"};
     },
     2, [](const fs::path& d) { return "psx-exe-run: " + (d / "pipe.exe").string() + ": Failed to open file: " + (d / "pipe.exe").string() + ": is a named pipe (FIFO), not a file"; }},
    {"psx-exe-run on a program that is a folder", Program::ExeRun,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         fs::create_directory(d / "folder.exe");
         *a = {(d / "folder.exe").string(), "--frames", "2"};
     },
     2, [](const fs::path& d) { return "psx-exe-run: " + (d / "folder.exe").string() + ": Failed to open file: " + (d / "folder.exe").string() + ": is a folder, not a file"; }},
    {"psx-exe-run on a program that links to /dev/zero", Program::ExeRun,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         fs::create_symlink("/dev/zero", d / "zero.exe");
         *a = {(d / "zero.exe").string(), "--frames", "2"};
     },
     2, [](const fs::path& d) { return "psx-exe-run: " + (d / "zero.exe").string() + ": Failed to open file: " + (d / "zero.exe").string() + ": is a character device, not a file"; }},
    {"psx-exe-run writing its picture to /dev/full", Program::ExeRun,
     [](const fs::path&, std::vector<std::string>* a, std::vector<std::string>*) {
         *a = {kUserPathProgram, "--frames", "2", "--png", "/dev/full"};
     },
     1, [](const fs::path&) { return std::string("psx-exe-run: cannot write /dev/full: write failed: No space left on device"); }},
    {"psx-exe-run writing its VRAM to a 600-character name", Program::ExeRun,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         *a = {kUserPathProgram, "--frames", "2", "--vram", (d / kUserPathLongName).string()};
     },
     1, [](const fs::path& d) { return "psx-exe-run: cannot write " + (d / kUserPathLongName).string() + ": open failed: "; }},
    {"psx-exe-run writing its picture over a FIFO", Program::ExeRun,
     [](const fs::path& d, std::vector<std::string>* a, std::vector<std::string>*) {
         // Here the pipe is an output. The expected text stops after "open failed: " because lines
         // are compared by their beginning, which leaves the system's reason open. The pipe must
         // also still be a pipe afterwards, so replacing it with a finished picture would fail the
         // row.
         mkfifo((d / "pipe.png").c_str(), 0644);
         *a = {kUserPathProgram, "--frames", "2", "--png", (d / "pipe.png").string()};
     },
     1, [](const fs::path& d) { return "psx-exe-run: cannot write " + (d / "pipe.png").string() + ": open failed: "; }},
};

// How many lines of text begin with start.
int user_path_lines_starting(const std::string& text, const std::string& start) {
    // Each comparison adds 0 or 1. A line shorter than start compares unequal, so a message cut
    // short is not counted, while extra text after start does not matter.
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.compare(0, start.size(), start) == 0;
    return n;
}

// Every entry below root with its kind, size and modification time: what "unchanged" compares.
std::map<std::string, std::string> user_path_listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With the error code the walk ends quietly instead of throwing, and a root that cannot be
    // opened gives an empty map. Links to folders are listed but not entered, so the contents of
    // what they lead to are not part of the listing.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st;
        // lstat describes a link itself and not its target, so a link replaced by a file of the
        // same content still shows as a change. An entry that has gone since the walk reached it
        // is left out.
        if (lstat(it->path().c_str(), &st) != 0) continue;
        // The time goes down to nanoseconds so that a rewrite with the same size is seen too.
        // Access times are left out, because the programs may read these files.
        out[it->path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

// Every folder below dir that a row made read-only is writable again, so that it can be removed.
void user_path_writable_again(const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        // 0200 is the owner's write bit: a folder at 0555 lacks it and becomes 0755. An owner
        // other than root cannot remove entries from a folder without it, so the row's temporary
        // folder could not be deleted. Testing with lstat leaves links alone, and so the folders
        // they lead to.
        if (lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0200) == 0)
            chmod(it->path().c_str(), 0755);
    }
}

// Hands the folder to the unprivileged user, all but the paths that must stay read-only to it.
void give_to_unprivileged(const fs::path& dir) {
    std::error_code ec;
    // The walk below yields what is inside dir but not dir itself, so it is handed over
    // separately. Without this the child could not create files at the top of its own folder.
    chown(dir.c_str(), kUnprivilegedUid, kUnprivilegedUid);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        // chown follows links, so a link such as zero.bin or one leading into the outside folder
        // would have the owner of its target changed, as root, beyond the row's folder.
        if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // No write bit for anyone marks a folder that the row made read-only. As its owner the
        // unprivileged user could put the write bit back, so it keeps its present owner.
        if (S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0) {
            it.disable_recursion_pending();  // a read-only folder and what it holds stay root's
            continue;
        }
        chown(it->path().c_str(), kUnprivilegedUid, kUnprivilegedUid);
    }
}

// Each row goes through the same steps, and their order matters. The standard files come first so
// that arrange can change them, ownership is handed over once all files exist, the pipe writers
// and the snapshots follow so that they cover what arrange made, and then the child runs under its
// size limit. After the checks the folders become writable again so that the row's temporary
// folder can be removed.
TEST(UserPathRun, EachBadPathEndsInOneLineWithItsStatusAndChangesNothingOutside) {
    TempDir outside_dir;  // stands for everything beyond the row's folder
    const fs::path outside = fs::canonical(outside_dir.path());
    s_user_path_outside = outside;
    // Gives the listing an ordinary file to compare, so that a program touching the outside
    // folder's contents can be noticed.
    user_path_write(outside / "user.txt", "the user's own file\n");
    const fs::path build_bios = fs::path(kUserPathTestrom).parent_path() / "bios";
    // Root passes permission checks, so a read-only folder would not stop it. Rows marked
    // unprivileged change user when the test runs as root; any other user is already held back by
    // the bits and runs the program directly.
    const bool root = geteuid() == 0;
    // Lives until the test ends, so the windowed rows share one server. Without it they cannot
    // run, so a failure to start ends the test before the first row.
    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    s_user_path_display = xvfb.display();
    for (const UserPathRow& row : kUserPathRows) {
        SCOPED_TRACE(row.name);
        TempDir work;
        // The expected lines hold paths as text, so the folder is named by its absolute, link-free
        // form. A temporary folder reached through a link could otherwise be printed differently
        // from what the row builds.
        const fs::path dir = fs::canonical(work.path());
        std::vector<std::string> args, env;
        std::string program;
        if (row.program == Program::ExeRun) {
            program = kUserPathExeRun;
        } else {
            program = child_program_in(dir / "bin", row.program == Program::Testrom ? kUserPathTestrom : kUserPathSetupHost);
            // Two rows edit this text by searching for "exe = " and the entry_pc line, so a change
            // of its wording has to be made there too.
            user_path_write(dir / "game.toml", "[game]\nname = \"Session Test\"\nexe = \"" + kSessionExitProgram +
                                                   "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
            // 32 sectors of 2048 zero bytes, 65536 in all: a regular file of whole sectors with no
            // file system on it, which is enough for the rows that are not about the disc.
            user_path_write(dir / "game.iso", std::string(32 * 2048, '\0'));
            args = testrom_args(dir, "game.iso");
        }
        row.arrange(dir, &args, &env);
        // A fatal failure inside arrange leaves just the helper it happened in. Without this check
        // the program would run on a half-made folder. Returning ends the whole test, not this row
        // alone.
        if (::testing::Test::HasFatalFailure()) return;

        std::vector<std::string> argv;
        if (row.unprivileged && root) {
            chmod(dir.c_str(), 0755);
            give_to_unprivileged(dir);
            // setpriv changes the user and then becomes the command after it, so the status the
            // test waits for is still the program's. Clearing the groups matters because root's
            // supplementary groups could otherwise keep giving access.
            argv = {"setpriv", "--reuid=" + std::to_string(kUnprivilegedUid),
                    "--regid=" + std::to_string(kUnprivilegedUid), "--clear-groups"};
        }
        // env starts the program in the row's folder and drops variables the tester's shell may
        // hold, which would change how a run starts or ends. All -u options take effect before
        // assignments are made, so a row that adds PSX_LOAD_SLOT=0 or APPIMAGE=... still gets its
        // value.
        for (const std::string& e : {"env", "-C", dir.c_str(), "-u", "PSX_EXIT_HALT", "-u", "PSX_NO_LAUNCHER", "-u",
                                     "PSX_LOAD_SLOT", "-u", "APPIMAGE", "-u", "PSX_HEADLESS"})
            argv.push_back(e);
        argv.insert(argv.end(), env.begin(), env.end());
        // env takes the first word that is not an option or an assignment as the command, so the
        // program has to come after the row's variables and before its own arguments.
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());

        // A stand-by writer on every pipe the row made: a reader that opened one is let go and named.
        std::vector<std::unique_ptr<FifoUnblocker>> pipes;
        std::vector<fs::path> pipe_paths;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_fifo()) continue;
            // The paths are kept apart from the writers because they are checked after the run,
            // when each must still be a pipe.
            pipe_paths.push_back(entry.path());
            pipes.push_back(std::make_unique<FifoUnblocker>(entry.path().string()));
        }
        // Taken after arrange, so what a row itself puts into the outside folder or links there
        // counts as the state to keep and not as a change by the program.
        const std::map<std::string, std::string> outside_before = user_path_listing(outside);
        const std::map<std::string, std::string> bios_before = user_path_listing(build_bios);

        // The limit has to be in force when the child starts, as a process inherits its file size
        // limit. It is lifted right afterwards so that the test's own writes are not held to it.
        // With 131072 - 1024, that is 130048 bytes, a full card image cannot be written, and the
        // failure reads "File too large".
        std::optional<FileSizeLimit> disk;
        if (row.file_size_limit) disk.emplace(row.file_size_limit);
        BackgroundChild child(argv);
        disk.reset();
        ASSERT_TRUE(child.started());
        // The wait has a ceiling, so a program stuck on a path makes the row fail instead of
        // stopping the whole test. The output is fetched after the wait, when the program has had
        // its time to write all of it.
        const int status = child.wait_exit(CHILD_EVENT_CEILING_MS);
        const std::string out = child.out(), err = child.err();
        EXPECT_EQ(status, row.status) << "waited for the program to end by itself\n" << out << err;
        // finish tells whether a reader had opened the pipe. This is checked apart from the
        // status, because a program let go by the writer could go on and still end with the
        // expected status.
        for (const std::unique_ptr<FifoUnblocker>& pipe : pipes)
            EXPECT_FALSE(pipe->finish()) << "a pipe was opened for reading and waited on\n" << out << err;
        // A row given nullptr has an empty function, which tests false, and is then judged by its
        // status and the general checks below.
        if (row.line) {
            const std::string line = row.line(dir);
            // The counts of both streams are added, so the message must appear exactly once: a
            // line repeated, or said on standard output and again on standard error, gives 2 and
            // fails.
            EXPECT_EQ(user_path_lines_starting(out, line) + user_path_lines_starting(err, line), 1)
                << line << "\n--- stdout\n" << out << "--- stderr\n" << err;
            // Just the beginning of the last line is compared, so a row may leave out how it ends.
            // The check is separate from the count because a line can be present once and still be
            // followed by others.
            if (row.line_is_last) EXPECT_EQ(child_last_line(err).compare(0, line.size(), line), 0) << err;
        }
        // These texts betray a crash that the status could hide, since many rows expect 1 and a
        // sanitizer's report can end a program with that same status. The search needs a non-null
        // text, so a row without its own forbidden one looks for a single control character that
        // none of the expected messages hold.
        for (const char* never : {"bad_alloc", "Sanitizer", "terminate called", "Segmentation", "TOML syntax error",
                                  row.never ? row.never : "\x01"})
            EXPECT_EQ((out + err).find(never), std::string::npos) << never << " in\n" << out << err;

        // The pipes the user made are where they were, nothing was set aside, nothing outside changed.
        for (const fs::path& pipe : pipe_paths) EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe))) << pipe;
        // An entry with the extension .bad would mean that the program had moved a file it could
        // not read out of the way, whereas the user's files must stay under their own names.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
            EXPECT_NE(entry.path().extension(), ".bad") << entry.path();
        EXPECT_EQ(user_path_listing(outside), outside_before);
        // The runtimes are started through a link to the build's program, so the bios folder
        // beside the real one is within their reach, and it is shared by the rows and by other
        // tests of the same build.
        EXPECT_EQ(user_path_listing(build_bios), bios_before);
        // Comes after the checks, and before work goes out of scope at the end of this turn and
        // its folder is removed.
        user_path_writable_again(dir);
    }
}

}  // namespace
