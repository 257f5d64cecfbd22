// The native file pickers against fake zenity and kdialog programs: test-made shell scripts that
// are the only entries of PATH, log their argument vectors and print a scripted answer. Covered:
// the argument vectors of open, save and folder dialogs for both programs, the choice by desktop
// name and by what is installed (and the stand-in when the preferred one cannot run), no picker
// installed, cancelled and empty answers, a two-line answer, an answer longer than the buffer,
// and the extension check.
#include "launcher/launcher_native_picker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_toolchain.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Exit statuses run from 0 to 255, so a negative value cannot clash with one. fake() turns it into
// a kill line instead of an exit line.
const int kKilled = -9;  // the fake ends itself with SIGKILL

// Each test gets its own temporary directory, which is both the whole PATH and the place where the
// fakes write their logs. The scripts therefore use only shell builtins and name /bin/sh by its
// full path.
class NativePicker : public ::testing::Test {
protected:
    // Both desktop names start out as null, the case in which zenity is preferred. A test that
    // wants another desktop sets its own ScopedEnv on top.
    NativePicker()
        : path_("PATH", tmp_.path().c_str()),
          session_("XDG_SESSION_DESKTOP", nullptr),
          current_("XDG_CURRENT_DESKTOP", nullptr),
          // No display: a refusal's warning box cannot open a window during the test.
          display_("DISPLAY", nullptr),
          wayland_("WAYLAND_DISPLAY", nullptr) {}

    // A fake dialog program that prints answer and exits with status (or is killed).
    void fake(const char* name, const std::string& answer, int status = 0) {
        // Calling this again with the same name replaces the script, which is how the table tests
        // change the answer between cases.
        const fs::path p = tmp_.path() / name;
        std::ofstream out(p, std::ios::binary);
        // The script finds its directory and name from $0. Each argument is logged as "[arg]" on
        // its own line and a bare "--" closes the run, so a real argument "--" is logged as "[--]"
        // and cannot end the list. The answer is pasted between single quotes and must not contain
        // one; it is printed without an added newline, and before the exit or the kill.
        out << "#!/bin/sh\n"
               "dir=${0%/*}\n"
               "printf '%s\\n' \"${0##*/}\" >> \"$dir/calls.txt\"\n"
               "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$dir/${0##*/}.args\"; done\n"
               "printf '%s\\n' -- >> \"$dir/${0##*/}.args\"\n"
               "printf '%s' '"
            << answer << "'\n"
            << (status == kKilled ? std::string("kill -9 $$\n") : "exit " + std::to_string(status) + "\n");
        // The script has to be complete and no longer open for writing before anything runs it.
        out.close();
        chmod(p.c_str(), 0755);
    }
    // NoneInstalled relies on a log that was never written reading as empty text.
    std::string read(const char* name) { return read_text(tmp_.path() / name); }
    // The programs started, in order.
    std::string calls() { return read("calls.txt"); }
    // The argument vector of the program's first run.
    Args first_args(const char* program) {
        Args args;
        std::istringstream in(read((std::string(program) + ".args").c_str()));
        // Takes off the brackets, so "[--save]" becomes "--save", and stops at the first "--",
        // which leaves later runs unread.
        for (std::string line; std::getline(in, line) && line != "--";) args.push_back(line.substr(1, line.size() - 2));
        return args;
    }
    // The fakes append to their logs, so without this first_args() would keep returning the run of
    // the first case. Removing a file that does not exist is not an error.
    void reset_logs() {
        for (const char* f : {"calls.txt", "zenity.args", "kdialog.args"}) fs::remove(tmp_.path() / f);
    }

    // Must stay declared before path_, whose initializer uses the directory; members are
    // initialized in declaration order.
    TempDir tmp_;
    ScopedEnv path_, session_, current_, display_, wayland_;
};

const char* const kDiscPatterns[] = {"*.cue", "*.bin"};

TEST_F(NativePicker, ZenityArgumentVectors) {
    // The upper-case extension must still pass the lower-case patterns.
    fake("zenity", "/discs/GAME.CUE\n");
    char out[256];
    ASSERT_EQ(launcher_pick_file("Pick disc", kDiscPatterns, 2, "PlayStation discs", out, sizeof out), 1);
    EXPECT_STREQ(out, "/discs/GAME.CUE");
    EXPECT_EQ(first_args("zenity"),
              (Args{"--file-selection", "--title=Pick disc", "--file-filter=PlayStation discs | *.cue *.bin"}));

    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each case fixes its
        // own arguments and takes only the buffer. A null or empty title gives the dialog's
        // default one, and without patterns a second filter for all files is added.
        int (*run)(char*, size_t);
        Args args;
    } cases[] = {
        {"open without patterns", [](char* o, size_t n) { return launcher_pick_file(nullptr, nullptr, 0, nullptr, o, n); },
         {"--file-selection", "--title=Select file", "--file-filter=*", "--file-filter=All files | *"}},
        {"save", [](char* o, size_t n) { return launcher_pick_save_file("", nullptr, 0, nullptr, o, n); },
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save file", "--file-filter=*",
          "--file-filter=All files | *"}},
        {"save with a filter",
         [](char* o, size_t n) { return launcher_pick_save_file("Capture", kDiscPatterns, 1, nullptr, o, n); },
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Capture", "--file-filter=*.cue"}},
        {"folder", [](char* o, size_t n) { return launcher_pick_folder(nullptr, o, n); },
         {"--file-selection", "--directory", "--title=Select folder"}},
        {"game file", [](char* o, size_t n) { return launcher_pick_rom(o, n, 5); },
         {"--file-selection", "--title=Select game file", "--file-filter=*", "--file-filter=All files | *"}},
    };
    for (const Case& c : cases) {
        reset_logs();
        EXPECT_EQ(c.run(out, sizeof out), 1) << c.what;
        EXPECT_EQ(first_args("zenity"), c.args) << c.what;
    }
}

TEST_F(NativePicker, KdialogArgumentVectors) {
    // Makes kdialog the preferred program for this test.
    const ScopedEnv kde("XDG_SESSION_DESKTOP", "KDE");
    fake("kdialog", "/discs/game.cue\n");
    // Installed as well, with a different answer, so that starting the wrong program shows in both
    // the output and the call log.
    fake("zenity", "/never\n");
    char out[256];
    // kdialog takes the start directory and filter before the title, and its filter puts the
    // patterns before the description, the reverse of zenity.
    struct Case {
        const char* what;
        int (*run)(char*, size_t);
        Args args;
    } cases[] = {
        {"open", [](char* o, size_t n) { return launcher_pick_file("Pick disc", kDiscPatterns, 2, "PlayStation discs", o, n); },
         {"--getopenfilename", ".", "*.cue *.bin | PlayStation discs", "--title", "Pick disc"}},
        {"open without patterns", [](char* o, size_t n) { return launcher_try_pick_file(nullptr, nullptr, 0, nullptr, o, n); },
         {"--getopenfilename", ".", "*", "--title", "Select file"}},
        {"save", [](char* o, size_t n) { return launcher_pick_save_file(nullptr, kDiscPatterns, 2, nullptr, o, n); },
         {"--getsavefilename", ".", "*.cue *.bin", "--title", "Save file"}},
        {"folder", [](char* o, size_t n) { return launcher_pick_folder("Mods", o, n); },
         {"--getexistingdirectory", ".", "--title", "Mods"}},
    };
    for (const Case& c : cases) {
        reset_logs();
        EXPECT_EQ(c.run(out, sizeof out), 1) << c.what;
        EXPECT_STREQ(out, "/discs/game.cue") << c.what;
        EXPECT_EQ(calls(), "kdialog\n") << c.what;
        EXPECT_EQ(first_args("kdialog"), c.args) << c.what;
    }
}

TEST_F(NativePicker, DesktopAndInstalledProgramsChooseThePicker) {
    // The statuses are what each fake exits with, and calls is the expected order of starts. The
    // rows also show that case is ignored, that an empty session name falls through to the current
    // desktop, and that a colon-separated list is searched.
    struct Case {
        const char* session;
        const char* current;
        bool zenity, kdialog;
        int zenity_status, kdialog_status;
        const char* calls;
    } cases[] = {
        {"kde", nullptr, true, true, 0, 0, "kdialog\n"},
        {"plasmawayland", nullptr, true, true, 0, 0, "kdialog\n"},
        {"", "LXQt", true, true, 0, 0, "kdialog\n"},
        {nullptr, "X-Cinnamon:KDE", true, true, 0, 0, "kdialog\n"},
        {"GNOME", "KDE", true, true, 0, 0, "zenity\n"},  // the session name wins when set
        {"GNOME", nullptr, true, true, 0, 0, "zenity\n"},
        {nullptr, nullptr, true, true, 0, 0, "zenity\n"},
        {"GNOME", nullptr, false, true, 0, 0, "kdialog\n"},  // only kdialog installed
        {"KDE", nullptr, true, false, 0, 0, "zenity\n"},     // only zenity installed
        {"KDE", nullptr, true, true, 0, kKilled, "kdialog\nzenity\n"},   // preferred one cannot run
        {"GNOME", nullptr, true, true, kKilled, 0, "zenity\nkdialog\n"},
        {"GNOME", nullptr, true, true, 1, 0, "zenity\n"},  // a cancel is an answer, not a failure
    };
    for (const Case& c : cases) {
        const ScopedEnv session("XDG_SESSION_DESKTOP", c.session), current("XDG_CURRENT_DESKTOP", c.current);
        // A fake left from the previous case would count as installed.
        fs::remove(tmp_.path() / "zenity");
        fs::remove(tmp_.path() / "kdialog");
        reset_logs();
        if (c.zenity) fake("zenity", "/z.bin\n", c.zenity_status);
        if (c.kdialog) fake("kdialog", "/k.bin\n", c.kdialog_status);
        char out[64];
        // The result is ignored because only the programs started, and their order, matter here.
        launcher_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
        EXPECT_EQ(calls(), c.calls) << env_case_name("XDG_SESSION_DESKTOP", c.session) << " "
                                    << env_case_name("XDG_CURRENT_DESKTOP", c.current);
    }
    EXPECT_TRUE(launcher_desktop_name_prefers_kdialog("KdE"));
    EXPECT_TRUE(launcher_desktop_name_prefers_kdialog("lxqt"));
    EXPECT_FALSE(launcher_desktop_name_prefers_kdialog("GNOME"));
    EXPECT_FALSE(launcher_desktop_name_prefers_kdialog(nullptr));
}

TEST_F(NativePicker, NoneInstalled) {
    // Filled beforehand to show that a refusal clears the buffer.
    char out[64] = "stale";
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    // Only the "try" form tells a missing picker (-1) from a cancel; the three calls below report
    // 0 for it.
    EXPECT_EQ(launcher_try_pick_file("t", kDiscPatterns, 2, nullptr, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(launcher_pick_file("t", kDiscPatterns, 2, nullptr, out, sizeof out), 0);
    EXPECT_EQ(launcher_pick_save_file("t", nullptr, 0, nullptr, out, sizeof out), 0);
    EXPECT_EQ(launcher_pick_folder("t", out, sizeof out), 0);
    // The last argument is the value to return when no picker could run.
    EXPECT_EQ(launcher_pick_rom(out, sizeof out, 7), 7);
    {
        const ScopedEnv empty("PATH", "");
        EXPECT_EQ(launcher_native_file_picker_available(), 0);
    }
    // A file that is not executable does not count.
    std::ofstream(tmp_.path() / "zenity") << "#!/bin/sh\n";
    EXPECT_EQ(launcher_native_file_picker_available(), 0);
    // One of the two programs is enough. With it installed, the empty call log at the end shows
    // that the calls without a buffer were refused before starting anything.
    fake("kdialog", "");
    EXPECT_EQ(launcher_native_file_picker_available(), 1);
    // No out buffer: nothing runs.
    EXPECT_EQ(launcher_try_pick_file("t", nullptr, 0, nullptr, nullptr, 8), -1);
    // A size of zero counts as no buffer too.
    EXPECT_EQ(launcher_pick_file("t", nullptr, 0, nullptr, out, 0), 0);
    EXPECT_EQ(calls(), "");
}

// Both halves end with no program able to answer; the result differs only by which one was tried
// last.
TEST_F(NativePicker, AGameFileFallbackExceptAfterAnUnpreferredKdialog) {
    const ScopedEnv gnome("XDG_SESSION_DESKTOP", "GNOME");
    fake("zenity", "", kKilled);
    char out[64];
    EXPECT_EQ(launcher_pick_rom(out, sizeof out, 7), 7);  // zenity could not run, no kdialog: the fallback
    EXPECT_EQ(calls(), "zenity\n");
    fake("kdialog", "", kKilled);
    // Clears the zenity start already logged by the first half.
    reset_logs();
    EXPECT_EQ(launcher_pick_rom(out, sizeof out, 7), 0);  // the last attempt was a kdialog not preferred
    EXPECT_EQ(calls(), "zenity\nkdialog\n");
}

TEST_F(NativePicker, Answers) {
    struct Case {
        const char* what;
        std::string answer;
        int status;
        // The size told to the picker, which may be less than the real 64 bytes of the buffer.
        size_t size;
        // 1 for a picked path, 0 for none or a refused one, -1 when no picker ran.
        int result;
        // Null skips the check of the buffer.
        const char* out;
    } cases[] = {
        {"two lines give the first", "/a/first.cue\n/a/second.cue\n", 0, 64, 1, "/a/first.cue"},
        {"a carriage return ends the line", "/a/dos.cue\r\n", 0, 64, 1, "/a/dos.cue"},
        {"no line end", "/a/plain.cue", 0, 64, 1, "/a/plain.cue"},
        {"longer than the buffer: refused, never cut", "/a/long-name.cue\n", 0, 8, 0, ""},
        {"exactly fills the buffer", "/a/x.cue\n", 0, 9, 1, "/a/x.cue"},
        {"cancelled", "/a/x.cue\n", 1, 64, 0, ""},
        {"empty answer", "", 0, 64, 0, ""},
        {"a first line that is empty", "\n/a/x.cue\n", 0, 64, 0, ""},
        {"killed", "/a/x.cue\n", kKilled, 64, -1, nullptr},  // no picker ran: the caller ignores out
    };
    // The size must include the NUL: "/a/x.cue" has 8 characters and just fits in 9, while the 16
    // of "/a/long-name.cue" cannot fit in 8. A nonzero exit status discards the answer even though
    // it was printed.
    for (const Case& c : cases) {
        fake("zenity", c.answer, c.status);
        char out[64] = "stale";
        EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, c.size), c.result) << c.what;
        if (c.out) EXPECT_STREQ(out, c.out) << c.what;
    }
}

TEST_F(NativePicker, ExtensionCheck) {
    // Only the last extension of the file name counts: ".cue.bak" is refused, and so are a dot in
    // a directory name and a name without a dot.
    struct Case {
        const char* answer;
        int result;
    } cases[] = {{"/d/GAME.CUE", 1}, {"/d/game.bin", 1}, {"/d/game.cue.bak", 0}, {"/d.cue/game", 0},
                 {"/d/cue", 0}};
    for (const Case& c : cases) {
        fake("zenity", std::string(c.answer) + "\n");
        char out[64];
        EXPECT_EQ(launcher_pick_file("Pick", kDiscPatterns, 2, nullptr, out, sizeof out), c.result) << c.answer;
        // A path refused for its extension must not stay in the buffer.
        EXPECT_STREQ(out, c.result ? c.answer : "") << c.answer;
    }
    // Either "*" or "*.*" lets through a name with no extension at all.
    const char* const any[] = {"*.cue", "*"};
    EXPECT_TRUE(launcher_picked_extension_allowed("/d/readme", any, 2));
    const char* const star_dot_star[] = {"*.*"};
    EXPECT_TRUE(launcher_picked_extension_allowed("/d/readme", star_dot_star, 1));
    // An empty extension matches nothing, not even a name that ends in a dot.
    const char* const bare_dot[] = {"*."};
    EXPECT_FALSE(launcher_picked_extension_allowed("/d/a.", bare_dot, 1));
}

TEST_F(NativePicker, FilterTexts) {
    EXPECT_EQ(launcher_zenity_filter_arg(kDiscPatterns, 2, "D"), "--file-filter=D | *.cue *.bin");
    EXPECT_EQ(launcher_kdialog_filter(kDiscPatterns, 2, "D"), "*.cue *.bin | D");
    // Null and empty patterns are skipped and leave no stray spaces behind.
    const char* const gaps[] = {nullptr, "", "*.iso"};
    EXPECT_EQ(launcher_zenity_filter_arg(gaps, 3, nullptr), "--file-filter=*.iso");
    EXPECT_EQ(launcher_zenity_filter_arg(nullptr, 0, nullptr), "--file-filter=*");
    // Joined patterns stop at 255 bytes: the pattern that no longer fits ends the joining.
    const std::string big(250, 'x');
    // "*.a", a space and 250 characters make 254 bytes; another " *.b" would make 258, so it is
    // dropped.
    const char* const many[] = {"*.a", big.c_str(), "*.b"};
    EXPECT_EQ(launcher_kdialog_filter(many, 3, nullptr), "*.a " + big);
    // 250 + 1 + 6 = 257 is too long for "*.long". The "*.b" after it would fit at 254, but it is
    // left out because the joining has already ended.
    const char* const over[] = {big.c_str(), "*.long", "*.b"};
    EXPECT_EQ(launcher_kdialog_filter(over, 3, nullptr), big);
}

}  // namespace
