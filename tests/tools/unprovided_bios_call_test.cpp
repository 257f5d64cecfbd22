// A program that calls a BIOS function the test boot ROM does not provide: psx-exe-run and
// psx-runtime-testrom both name the table and the function in one line, and the run goes on (the
// call runs into the kernel, which boots the program again, and the program then returns to PC 0).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kLine = "testrom: the test boot ROM does not provide BIOS function 0x3D of table B0\n";

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

TEST(UnprovidedBiosCall, PsxExeRunNamesTheTableAndFunctionOnceAndRunsOn) {
    TempDir dir;
    const std::string vram = (dir.path() / "vram.bin").string();
    const ChildResult r = run_child({guest_tool_path("psx-exe-run"), guest_artefact_path("bios_call_unprovided.exe"),
                                     "--frames", "3", "--vram", vram});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, kLine), 1u) << r.err;
    EXPECT_TRUE(std::filesystem::exists(vram)) << "the run went on to its end";
}

// The program's own handler at 0xB0 serves the call (it checks the handler's answer itself), so
// there is nothing to name.
TEST(UnprovidedBiosCall, AProgramsOwnHandlerAtTheTableEntryIsNotNamed) {
    const ChildResult r =
        run_child({guest_tool_path("psx-exe-run"), guest_artefact_path("bios_call_served.exe"), "--frames", "3"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("does not provide BIOS function"), std::string::npos) << r.err;
}

TEST(UnprovidedBiosCall, RuntimeTestromNamesTheTableAndFunctionOnceAndRunsOn) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Bios Call\"\nexe = \""
                                            << guest_artefact_path("bios_call_unprovided.exe")
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", runtime, "--headless",
                                     "--game", (dir.path() / "game.toml").string(), "--disc",
                                     (dir.path() / "game.iso").string(), "--memcard-dir", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(occurrences(r.err, kLine), 1u) << r.err;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed, PC=0x00000000\n"), std::string::npos) << r.out;
}

}  // namespace
