// The disc preparation hook against fake interpreters: python3 and python are test-made scripts
// first (and alone) on PATH that run the conversion script with /bin/sh, and the conversion script
// is a test-made shell script that records its arguments and writes what the case asks for. The
// cases: both images written (the .cue normalised to its .bin), only one written, nothing written,
// failures under both interpreters (the raw wait status in the text), python3 missing, no
// interpreter, a missing or directory source, no tools root, and a source path full of quotes,
// blanks and shell characters that must arrive as one unchanged argument.
#include "launcher_adapter/yb_prepare_disc.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "launcher_adapter/yb_media_check.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
}

// A program tree: <root>/build/bin/psx-runtime is argv0, <root>/tools/prepare_disc.py the script,
// <tmp>/bin the only PATH entry.
class PrepareDisc : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path() / "game root";
        argv0_ = (root_ / "build" / "bin" / "psx-runtime").string();
        fs::create_directories(root_ / "build" / "bin");
        fs::create_directories(tmp_.path() / "bin");
        g_lnch_argv0 = argv0_.c_str();
    }
    void TearDown() override { g_lnch_argv0 = nullptr; }

    void interpreter(const char* name) {
        write_text(tmp_.path() / "bin" / name,
                   std::string("#!/bin/sh\nexport INTERP=") + name + "\nexec /bin/sh \"$@\"\n", true);
    }
    // The conversion script: logs the interpreter and its arguments, creates the listed outputs in
    // the --out-dir directory and exits with status.
    void script(bool cue, bool bin, int status) {
        std::string s =
            "dir=${0%/*}\n"
            "printf '%s\\n' \"$INTERP\" >> \"$dir/runs.txt\"\n"
            ": > \"$dir/args.txt\"\n"
            "for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$dir/args.txt\"; done\n";
        if (cue) s += ": > \"$3/Zelkarune (USA).cue\"\n";
        if (bin) s += ": > \"$3/Zelkarune (USA).bin\"\n";
        s += "exit " + std::to_string(status) + "\n";
        write_text(root_ / "tools" / "prepare_disc.py", s);
    }
    fs::path dump(const std::string& name = "dump.iso") {
        const fs::path p = tmp_.path() / "dumps" / name;
        write_text(p, std::string(2448, 'x'));
        return p;
    }
    std::string runs() { return read_text(root_ / "tools" / "runs.txt"); }

    struct Answer {
        int result;
        std::string out, error;
    };
    Answer prepare(const fs::path& source) {
        const ScopedEnv path("PATH", (tmp_.path() / "bin").c_str());
        char out[1024] = "untouched";
        char error[256] = "untouched";
        const int r = yb_prepare_disc(source.c_str(), out, sizeof out, error, sizeof error);
        return {r, out, error};
    }

    TempDir tmp_;
    fs::path root_;
    std::string argv0_;
};

TEST_F(PrepareDisc, ShellCharactersReachTheScriptAsOneUnchangedArgument) {
    interpreter("python3");
    script(true, true, 0);
    const fs::path source = dump("it's a \"quoted\" dump $(touch pwned) `id` ; & | > x.iso");
    const Answer a = prepare(source);
    ASSERT_EQ(a.result, 1) << a.error;
    EXPECT_EQ(a.error, "");
    // Both written: the .cue is chosen, then launched as its sibling .bin.
    EXPECT_EQ(a.out, (root_ / "zelk" / "Zelkarune (USA).bin").string());
    const fs::path script_path = root_ / "tools" / "prepare_disc.py";
    EXPECT_EQ(read_text(root_ / "tools" / "args.txt"),
              "[" + script_path.string() + "]\n[" + source.string() + "]\n[--out-dir]\n[" +
                  (root_ / "zelk").string() + "]\n");
    EXPECT_EQ(runs(), "python3\n");
    EXPECT_FALSE(fs::exists(root_ / "tools" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(PrepareDisc, TheImageThatWasWritten) {
    struct Case {
        bool cue, bin;
        const char* name;
    } cases[] = {{false, true, "Zelkarune (USA).bin"}, {true, false, "Zelkarune (USA).cue"}};
    for (const Case& c : cases) {
        fs::remove_all(root_ / "zelk");
        interpreter("python3");
        script(c.cue, c.bin, 0);
        const Answer a = prepare(dump());
        ASSERT_EQ(a.result, 1) << c.name;
        EXPECT_EQ(a.out, (root_ / "zelk" / c.name).string());
    }
}

TEST_F(PrepareDisc, PythonStandsInWhenPython3IsMissing) {
    interpreter("python");
    script(false, true, 0);
    const Answer a = prepare(dump());
    ASSERT_EQ(a.result, 1) << a.error;
    EXPECT_EQ(runs(), "python\n");
}

TEST_F(PrepareDisc, Failures) {
    struct Case {
        const char* what;
        bool python3, python, tools, written;
        int status;
        bool directory_source;
        const char* error;
    } cases[] = {
        {"both interpreters exit 1", true, true, true, false, 1, false,
         "prepare_disc.py failed (exit 1). Check the dump is 2448 bytes/sector."},
        {"no interpreter at all", false, false, true, false, 0, false,
         "prepare_disc.py failed (exit -1). Check the dump is 2448 bytes/sector."},
        {"nothing written", true, false, true, false, 0, false, "prepare_disc finished but no .cue/.bin was written."},
        {"no tools root", true, true, false, true, 0, false, "tools/prepare_disc.py not found near the executable."},
        {"a directory as the source", true, true, true, true, 0, true, "Source dump not found."},
    };
    for (const Case& c : cases) {
        fs::remove_all(tmp_.path() / "bin");
        fs::remove_all(root_ / "tools");
        fs::remove_all(root_ / "zelk");
        fs::create_directories(tmp_.path() / "bin");
        if (c.python3) interpreter("python3");
        if (c.python) interpreter("python");
        if (c.tools) script(c.written, c.written, c.status);
        const fs::path source = c.directory_source ? tmp_.path() / "dumps" : dump();
        const Answer a = prepare(source);
        EXPECT_EQ(a.result, 0) << c.what;
        EXPECT_EQ(a.out, "") << c.what;
        EXPECT_EQ(a.error, c.error) << c.what;
        if (c.python3 && c.python && c.status) EXPECT_EQ(runs(), "python3\npython\n");
    }
    const Answer missing = prepare(tmp_.path() / "no such dump.iso");
    EXPECT_EQ(missing.error, "Source dump not found.");
}

TEST_F(PrepareDisc, UnusableArgumentsWriteNothing) {
    char out[16] = "keep";
    char error[64] = "keep";
    EXPECT_EQ(yb_prepare_disc(nullptr, out, sizeof out, error, sizeof error), 0);
    EXPECT_EQ(yb_prepare_disc("", out, sizeof out, error, sizeof error), 0);
    EXPECT_EQ(yb_prepare_disc("x", nullptr, sizeof out, error, sizeof error), 0);
    EXPECT_EQ(yb_prepare_disc("x", out, 0, error, sizeof error), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_STREQ(error, "keep");
    // Without an error buffer a failure still answers 0 and empties out.
    EXPECT_EQ(yb_prepare_disc((tmp_.path() / "none").c_str(), out, sizeof out, nullptr, 0), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(PrepareDisc, OfferedOnlyWithAToolsRoot) {
    MirvekLauncherCGameInfo info = {};
    yb_offer_prepare_disc(&info, argv0_.c_str());
    EXPECT_EQ(info.prepare_disc, nullptr);
    EXPECT_EQ(info.prepare_label, nullptr);
    script(false, false, 0);
    yb_offer_prepare_disc(&info, argv0_.c_str());
    EXPECT_EQ(info.prepare_disc, &yb_prepare_disc);
    EXPECT_STREQ(info.prepare_label, "Convert 2448-byte dump\xE2\x80\xA6");
    EXPECT_STREQ(info.prepare_help,
                 "If you have a 2448-byte/sector ZelK ISO dump, convert it to a MODE2/2352 .bin/.cue under zelk/ "
                 "(same as tools/prepare_disc.py).");
}

}  // namespace
