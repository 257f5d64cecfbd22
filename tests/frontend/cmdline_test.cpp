// Command-line reading: one table of argument vectors and what they leave behind.
#include <gtest/gtest.h>

#include "frontend/cmdline.h"
#include "tests/frontend/frontend_fixtures.h"

namespace {

// Each table row is an argument vector plus the state cmdline_parse should leave in a CommandLine
// and a PsxNetplayConfig, and the exact text it should print to stderr. The parameterised test
// fills the config with defaults, parses, then compares field by field. Two plain tests follow:
// one lays environment values under command-line ones to show which wins, the other pins how
// env_hex_or reads its text.
struct CmdlineCase {
    const char* name;
    std::vector<const char*> args;  // without the program name
    std::string bios;
    bool bios_given;
    int32_t renderer;
    std::string disc;  // "" = no --disc
    int32_t netplay_enabled;
    std::string bind;
    std::string stderr_text;
};

// Has to be defined above kCases: the table stores its c_str(), and globals in one source file are
// initialised in order of definition.
const std::string kLongAddress(100, 'a');

// A renderer of -1 means no override. In the "metal" row the unknown word is still swallowed as
// the option's value; otherwise it would become the BIOS and x.bin would be reported as surplus.
const CmdlineCase kCases[] = {
    {"Nothing", {}, "bios/SCPH1001.BIN", false, -1, "", 0, "0.0.0.0:7777", ""},
    {"TrailingRendererWithoutValue", {"--renderer"}, "bios/SCPH1001.BIN", false, -1, "", 0, "0.0.0.0:7777", ""},
    {"TrailingDiscWithoutValueIsNotABios", {"--disc"}, "bios/SCPH1001.BIN", false, -1, "", 0, "0.0.0.0:7777", ""},
    {"RendererWords", {"--renderer", "vulkan"}, "bios/SCPH1001.BIN", false, 2, "", 0, "0.0.0.0:7777", ""},
    {"UnknownRendererWordIsConsumed", {"--renderer", "metal", "x.bin"}, "x.bin", true, -1, "", 0, "0.0.0.0:7777", ""},
    {"LaterRendererWins", {"--renderer", "software", "--renderer", "opengl"}, "bios/SCPH1001.BIN", false, 1, "", 0,
     "0.0.0.0:7777", ""},
    {"PositionalBios", {"a.bin"}, "a.bin", true, -1, "", 0, "0.0.0.0:7777", ""},
    {"SecondPositionalIsReported",
     {"a.bin", "b.bin"},
     "a.bin",
     true,
     -1,
     "",
     0,
     "0.0.0.0:7777",
     "krovaneth: ignoring unexpected positional argument after BIOS selection: b.bin\n"},
    {"PositionalAfterBiosOptionIsReported",
     {"--bios", "x.bin", "y.bin"},
     "x.bin",
     true,
     -1,
     "",
     0,
     "0.0.0.0:7777",
     "krovaneth: ignoring unexpected positional argument after BIOS selection: y.bin\n"},
    {"UnknownOptionsIgnored", {"--frobnicate", "-x", "--disc", "g.cue"}, "bios/SCPH1001.BIN", false, -1, "g.cue", 0,
     "0.0.0.0:7777", ""},
    {"NetBindCutTo63", {"--net-bind", kLongAddress.c_str()}, "bios/SCPH1001.BIN", false, -1, "", 1,
     std::string(63, 'a'), ""},
    {"NetplayFlag", {"--netplay"}, "bios/SCPH1001.BIN", false, -1, "", 1, "0.0.0.0:7777", ""},
};

// googletest finds this through the argument's namespace and prints the row name when a case
// fails, so it must stay beside CmdlineCase.
void PrintTo(const CmdlineCase& c, std::ostream* os) { *os << c.name; }

class CmdlineTable : public testing::TestWithParam<CmdlineCase> {};

TEST_P(CmdlineTable, LeavesTheValues) {
    const CmdlineCase& c = GetParam();
    // Unlike the argv of main, this vector has no null pointer at its end, so the parser must stop
    // at argc.
    std::vector<const char*> argv{"psx-runtime"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine line;
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    testing::internal::CaptureStderr();
    cmdline_parse(int(argv.size()), argv.data(), &line, &net);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(line.bios_path, c.bios);
    EXPECT_EQ(line.bios_given, c.bios_given);
    EXPECT_EQ(line.renderer_override, c.renderer);
    EXPECT_EQ(line.has_disc, !c.disc.empty());
    EXPECT_EQ(line.disc_path, c.disc);
    EXPECT_EQ(net.enabled, c.netplay_enabled);
    EXPECT_EQ(std::string(net.bind), c.bind);
}

// The row name becomes part of the test name, so it must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cmdline, CmdlineTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CmdlineCase>& info) { return std::string(info.param.name); });

TEST(Cmdline, NetplayNumbersAreLenientAndBeatTheEnvironment) {
    ScopedEnv slot("PSX_NET_SLOT", "3");
    ScopedEnv delay("PSX_NET_DELAY", "7");
    ScopedEnv peer("PSX_NET_PEER", "10.0.0.1:7000");
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    // Applied before cmdline_parse so that the arguments overwrite slot and delay, while peer,
    // absent from argv, keeps its environment value.
    psx_netplay_apply_env(&net);
    EXPECT_EQ(net.slot, 3);
    EXPECT_EQ(net.delay, 7);
    const char* argv[] = {"p", "--net-slot", "1x", "--net-delay", "abc", "--net-session-id", "4000000000",
                          "--net-input-player", "-1", "--headless", "--debug-port", "4530"};
    CommandLine line;
    // The count is written by hand and must follow the array. "1x" reads as 1, "abc" as 0, and
    // 4000000000 needs the full unsigned 32-bit range.
    cmdline_parse(12, argv, &line, &net);
    EXPECT_EQ(net.slot, 1);
    EXPECT_EQ(net.delay, 0);
    EXPECT_EQ(net.session_id, 4000000000u);
    EXPECT_EQ(net.input_player, -1);
    EXPECT_STREQ(net.peer, "10.0.0.1:7000");
    EXPECT_TRUE(line.headless);
    EXPECT_EQ(line.debug_port, 4530);
}

TEST(Cmdline, HexEnvironmentReader) {
    {
        ScopedEnv v("PSX_TEST_HEX", "0x801FEB78");
        EXPECT_EQ(env_hex_or("PSX_TEST_HEX", 7), 0x801FEB78u);
    }
    {
        // A leading zero selects octal, so "010" gives 8, not 16.
        ScopedEnv v("PSX_TEST_HEX", "010");
        EXPECT_EQ(env_hex_or("PSX_TEST_HEX", 7), 8u);
    }
    {
        // Text without digits yields 0; the fallback 7 is kept for an empty value, as the next
        // block shows.
        ScopedEnv v("PSX_TEST_HEX", "zz");
        EXPECT_EQ(env_hex_or("PSX_TEST_HEX", 7), 0u);
    }
    {
        ScopedEnv v("PSX_TEST_HEX", "");
        EXPECT_EQ(env_hex_or("PSX_TEST_HEX", 7), 7u);
    }
}

}  // namespace
