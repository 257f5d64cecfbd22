// psx-exe-run as a user runs it: a program that writes a pattern and loops, and the one-line
// errors for programs it cannot run.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_output.h"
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
