// psx-exe-run as a user runs it: a program that writes a pattern and loops, and the one-line
// errors for programs it cannot run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_output.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

ChildResult run_exe_run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{guest_tool_path("psx-exe-run")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv);
}

size_t line_count(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(PsxExeRun, RunsAProgramForTheFramesAndWritesVramAndPicture) {
    TempDir dir;
    const std::string vram = (dir.path() / "vram.bin").string();
    const std::string png = (dir.path() / "picture.png").string();
    const ChildResult r =
        run_exe_run({guest_artefact_path("exe_pattern.exe"), "--frames", "5", "--vram", vram, "--png", png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::file_size(vram), 1024u * 1024u);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(guest_read_file(png, &bytes, &error)) << error;
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
}

// A program the interpreter cannot go on with is a failure: one line naming the PC, the word and
// the reason, status 3 (not 0, and not the 1 of an output that cannot be written), no outputs.
TEST(PsxExeRun, ProgramStoppedByAnUnsupportedInstructionFails) {
    struct Case {
        const char* program;
        const char* line;
    };
    const Case cases[] = {
        {"session_unsupported.exe",
         "FATAL: interpreter stopped at PC=0x80010008 on instruction 0x4C000000: primary opcode (run report: "},
        {"interp_delay_branch.exe",
         "FATAL: interpreter stopped at PC=0x80010004 on instruction 0x1000000E: control-transfer in delay slot "
         "(run report: "},
        {"session_unsupported_irq.exe",
         "FATAL: interpreter stopped at PC=0x80010008 on instruction 0x4C000000: primary opcode (run report: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        const std::string png = (dir.path() / "picture.png").string();
        const ChildResult r = run_child({"env", "-C", dir.path().string(), guest_tool_path("psx-exe-run"),
                                         guest_artefact_path(c.program), "--frames", "30", "--png", png});
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_NE(r.err.find((fs::canonical(dir.path()) / "psx_last_run_report.json").string() + ")\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_FALSE(fs::exists(png));
        EXPECT_TRUE(fs::exists(dir.path() / "psx_last_run_report.json"));
    }
}

uint32_t big_endian_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
           bytes[offset + 3];
}

// A program that sets up the display and draws through the GP0 and GP1 ports: the picture has the
// display area's size and VRAM holds what the program wrote.
TEST(PsxExeRun, GpuProgramLeavesItsDisplayAndVram) {
    TempDir dir;
    const std::string vram = (dir.path() / "vram.bin").string();
    const std::string png = (dir.path() / "picture.png").string();
    const ChildResult r =
        run_exe_run({guest_artefact_path("gpu_ports.exe"), "--frames", "2", "--vram", vram, "--png", png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> picture, pixels;
    std::string error;
    ASSERT_TRUE(guest_read_file(png, &picture, &error)) << error;
    ASSERT_GE(picture.size(), 24u);
    EXPECT_EQ(big_endian_at(picture, 16), 320u) << "width of the display area";
    EXPECT_EQ(big_endian_at(picture, 20), 240u) << "height of the display area";
    ASSERT_TRUE(guest_read_file(vram, &pixels, &error)) << error;
    ASSERT_EQ(pixels.size(), 1024u * 1024u);
    const size_t at = 2 * (200 * 1024 + 100);
    EXPECT_EQ(pixels[at] | pixels[at + 1] << 8, 0x801F);
    EXPECT_EQ(pixels[at + 2] | pixels[at + 3] << 8, 0xFFFF);
}

TEST(PsxExeRun, UnusableProgramsGiveOneLineNamingTheFileAndStatusTwo) {
    TempDir dir;
    std::vector<uint8_t> exe;
    std::string error;
    ASSERT_TRUE(guest_read_file(guest_artefact_path("exe_pattern.exe"), &exe, &error)) << error;
    const std::string truncated = dir.write_file("truncated.exe", std::vector<uint8_t>(exe.begin(), exe.begin() + 1000));
    std::vector<uint8_t> bad_magic = exe;
    bad_magic[0] = 'Q';
    const std::string not_exe = dir.write_file("notexe.exe", bad_magic);
    const std::string missing = (dir.path() / "missing.exe").string();

    for (const std::string& path : {truncated, not_exe, missing}) {
        const ChildResult r = run_exe_run({path, "--frames", "1"});
        EXPECT_EQ(r.exit_code, 2) << path;
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("psx-exe-run: " + path + ": ", 0), 0u) << r.err;
    }
}

// The sample program with its entry point moved or the code at its entry replaced.
struct PatchedExe {
    std::vector<uint8_t> bytes;
    uint32_t pc = 0, load = 0;
    PatchedExe() {
        std::string error;
        EXPECT_TRUE(guest_read_file(guest_artefact_path("exe_pattern.exe"), &bytes, &error)) << error;
        pc = guest_word_at(bytes, 0x10);
        load = guest_word_at(bytes, 0x18);
    }
    void put_word(size_t offset, uint32_t w) {
        for (int i = 0; i < 4; i++) bytes[offset + i] = uint8_t(w >> (8 * i));
    }
    void set_entry(uint32_t entry) { put_word(0x10, entry); }
    void code_at_entry(const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++) put_word(0x800 + (pc - load) + 4 * i, words[i]);
    }
};

// Runs in dir (where the run files land), with env's NAME=value words.
ChildResult run_exe_run_in(const fs::path& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{"env", "-C", dir.string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(guest_tool_path("psx-exe-run"));
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv);
}

// An entry point outside the loaded code would run whatever RAM holds there, silently and for
// ever: the program is refused before the run, in one line.
TEST(PsxExeRun, EntryOutsideTheLoadedCodeIsRefused) {
    TempDir dir;
    PatchedExe exe;
    const uint32_t end = exe.load + uint32_t(exe.bytes.size() - 0x800);
    char range[64];
    std::snprintf(range, sizeof range, " lies outside the loaded code (0x%08X..0x%08X)\n", exe.load, end - 1);
    const struct {
        uint32_t entry;
        std::string tail;
    } cases[] = {
        {exe.load - 4, ": the entry point 0x8000FFFC" + std::string(range)},
        {end, ": the entry point 0x80010800" + std::string(range)},
        {0xBFC00000u, ": Invalid entry point 0xBFC00000. Must be in KSEG0\n"},
    };
    ASSERT_EQ(exe.load, 0x80010000u);
    ASSERT_EQ(end, 0x80010800u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        exe.set_entry(c.entry);
        const std::string path = dir.write_file("outside.exe", exe.bytes);
        const ChildResult r = run_exe_run({path, "--frames", "3"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "psx-exe-run: " + path + c.tail);
    }
}

// An output that is the program itself (by name or through a link) would overwrite it.
TEST(PsxExeRun, OutputNamingTheProgramIsRefusedBeforeTheRun) {
    TempDir dir;
    PatchedExe exe;
    const std::string program = dir.write_file("prog.exe", exe.bytes);
    fs::create_symlink(program, dir.path() / "link.bin");
    const std::vector<std::vector<std::string>> cases = {
        {program, "--frames", "1", "--png", program},
        {program, "--frames", "1", "--vram", (dir.path() / "link.bin").string()},
        {program, "--frames", "1", "--vram", (dir.path() / "." / "prog.exe").string()},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult r = run_exe_run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("psx-exe-run: " + args[4] + " is the program itself; name another output file\n", 0), 0u)
            << r.err;
        std::vector<uint8_t> now;
        std::string error;
        ASSERT_TRUE(guest_read_file(program, &now, &error)) << error;
        EXPECT_TRUE(now == exe.bytes);
    }
}

std::string file_text(const fs::path& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(guest_read_file(path.string(), &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

// An output that cannot be written, or closed, fails the run with one line naming the file and
// the step, whatever the file is; an earlier picture survives a write that was cut short.
TEST(PsxExeRun, OutputsThatCannotBeWrittenFailWithOneLine) {
    TempDir dir;
    const std::string program = guest_artefact_path("exe_pattern.exe");
    const fs::path earlier = dir.path() / "earlier.png";
    const std::string earlier_bytes(200, 'e');
    struct Case {
        const char* name;
        std::string option, path;
        rlim_t size_limit;  // 0: none
        std::string says;
    };
    const Case cases[] = {
        {"a picture to a full device", "--png", "/dev/full", 0, "write failed: No space left on device"},
        {"VRAM to a full device", "--vram", "/dev/full", 0, "write failed: No space left on device"},
        {"a picture into a missing folder", "--png", (dir.path() / "missing" / "p.png").string(), 0,
         "open failed: No such file or directory"},
        {"a picture cut short", "--png", earlier.string(), 300, "write failed: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write_file("earlier.png", std::vector<uint8_t>(earlier_bytes.begin(), earlier_bytes.end()));
        ChildResult r;
        if (c.size_limit) {
            FileSizeLimit limit(c.size_limit);
            r = run_exe_run({program, "--frames", "2", c.option, c.path});
        } else {
            r = run_exe_run({program, "--frames", "2", c.option, c.path});
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "psx-exe-run: cannot write " + c.path + ": " + c.says + "\n");
        EXPECT_EQ(file_text(earlier), earlier_bytes) << "the earlier picture is kept";
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// A jump to where no code is stops the run: one line on stderr, status 1, no picture of a run
// that did not happen, and run files that say what this tool was doing rather than pointing at
// the recompiler. With fail-fast off the run ends at the jump instead, with its own line.
TEST(PsxExeRun, JumpWhereNoCodeIsEndsWithItsLineAndStatusOne) {
    TempDir dir;
    PatchedExe exe;
    exe.code_at_entry({0x3C081F00 /* lui t0, 0x1F00 */, 0x01000008 /* jr t0 */, 0x00000000});
    const std::string program = dir.write_file("lost.exe", exe.bytes);
    const fs::path png = dir.path() / "lost.png";
    ChildResult r = run_exe_run_in(dir.path(), {program, "--frames", "5", "--png", png.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("FATAL: FAIL-FAST unknown dispatch: addr=0x1F000000", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(run report: "), std::string::npos) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.find("recompiler"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(png));
    const std::string report = file_text(dir.path() / "psx_last_run_report.json");
    EXPECT_NE(report.find("psx-exe-run: the program jumped where no code is, running " + program), std::string::npos)
        << report;
    EXPECT_EQ(report.find("recompiler"), std::string::npos);
    EXPECT_EQ(file_text(dir.path() / "psx_crash.txt").find("recompiler"), std::string::npos);

    r = run_exe_run_in(dir.path(), {program, "--frames", "5", "--png", png.string()},
                       {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=0"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "psx-exe-run: " + program +
                         ": the run ended after 0 of 5 frames: the program jumped to 0x1F000000, where no code is\n");
    EXPECT_FALSE(fs::exists(png));
}

// A fatal stop says why on stderr and leaves its run files under this tool's name.
TEST(PsxExeRun, FatalStopLeavesRunFilesNamedAfterTheTool) {
    TempDir dir;
    PatchedExe exe;
    exe.code_at_entry({0x0000000D /* break */, 0x00000000});
    const std::string program = dir.write_file("brk.exe", exe.bytes);
    const ChildResult r = run_exe_run_in(dir.path(), {program, "--frames", "5"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("FATAL: BREAK @ PC=0x80010", 0), 0u) << r.err;
    EXPECT_EQ(line_count(r.err), 1u) << r.err;
    std::vector<std::string> dumps;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dumps.push_back(e.path().filename());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("psx_freeze_dump_psx-exe-run_", 0), 0u) << dumps[0];
    EXPECT_NE(file_text(dir.path() / dumps[0]).find("\"backend\":\"psx-exe-run\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "psx_last_run_report.json"));
}

TEST(PsxExeRun, BadArgumentsAreRefusedWithStatusTwo) {
    const std::string exe = guest_artefact_path("exe_pattern.exe");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {exe},
        {exe, "--frames"},
        {exe, "--frames", "0"},
        {exe, "--frames", "-3"},
        {exe, "--frames", "12x"},
        {exe, "--frames", "1", "--color"},
        {exe, exe, "--frames", "1"},
    };
    for (const auto& args : cases) {
        const ChildResult r = run_exe_run(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: psx-exe-run PROGRAM.exe --frames N"), std::string::npos) << r.err;
    }
}

}  // namespace
