// guest-pack, run as the build runs it, and the guest programs the build packed with it.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_output.h"
#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks guest-pack from two sides: the files the build packed are read back and compared with
// their raw images, and the tool is run as a child process on small inputs made for each case.
// Both sides share the helpers that compute the expected padding and compare an executable byte by
// byte with its image. The tool's tests also look at the exit code, the message and what is left
// in the output directory, so a failed run that leaves a partial or temporary file is caught.
constexpr size_t kExeHeaderSize = 2048;
constexpr size_t kExeSectorSize = 2048;
constexpr size_t kBiosImageSize = 524288;
// Expected in the header when no --stack is given; a case that passes the option names its own
// value.
constexpr uint32_t kDefaultStackBase = 0x801FFF00;
const std::string kRegionMarker = "Sony Computer Entertainment Inc. for North America area";

// Header words the packer sets; everything else in the header apart from magic and marker is zero.
constexpr size_t kInitialPcOffset = 0x10;
constexpr size_t kLoadAddressOffset = 0x18;
constexpr size_t kPayloadSizeOffset = 0x1C;
constexpr size_t kStackBaseOffset = 0x30;
constexpr size_t kRegionMarkerOffset = 0x4C;

// The header words that differ from case to case. The payload size is not among them because
// expect_exe_wraps derives it from the length of the image.
struct ExeFields {
    uint32_t initial_pc;
    uint32_t load_address;
    uint32_t stack_base;
};

// Bytes that tell padding from content: never zero.
std::vector<uint8_t> patterned_image(size_t size) {
    std::vector<uint8_t> image(size);
    // The remainder is 0 to 254, so adding 1 gives 1 to 255: the bytes run 1, 8, 15 and so on. The
    // pattern repeats every 255 bytes, which does not divide a 2048-byte sector, so a payload
    // shifted by a whole sector would not match.
    for (size_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 % 255 + 1);
    return image;
}

// The size must be at least that of the image, because resize would cut a longer one.
std::vector<uint8_t> padded_to(const std::vector<uint8_t>& image, size_t size) {
    std::vector<uint8_t> padded = image;
    padded.resize(size, 0);
    return padded;
}

// Rounds up to a multiple of 2048: 1 gives 2048, 2048 stays 2048 and 2049 gives 4096.
size_t whole_sectors(size_t size) { return (size + kExeSectorSize - 1) / kExeSectorSize * kExeSectorSize; }

// A failed ASSERT in here returns from this helper only; the calling test carries on with its next
// statement.
void expect_exe_wraps(const std::vector<uint8_t>& exe, const std::vector<uint8_t>& image, const ExeFields& fields) {
    size_t payload_size = whole_sectors(image.size());
    // Checked first and fatally, because the reads and iterators below would run past the end of a
    // shorter file.
    ASSERT_EQ(exe.size(), kExeHeaderSize + payload_size);
    EXPECT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    EXPECT_EQ(guest_word_at(exe, kInitialPcOffset), fields.initial_pc);
    EXPECT_EQ(guest_word_at(exe, kLoadAddressOffset), fields.load_address);
    EXPECT_EQ(guest_word_at(exe, kPayloadSizeOffset), payload_size);
    EXPECT_EQ(guest_word_at(exe, kStackBaseOffset), fields.stack_base);
    EXPECT_EQ(std::string(exe.begin() + kRegionMarkerOffset, exe.begin() + kRegionMarkerOffset + kRegionMarker.size()),
              kRegionMarker);

    // A map of the header bytes that may be non-zero: the 8-byte magic, four words and the 55-byte
    // marker at 0x4C to 0x82. Whatever stays unmarked has to be zero, so a header word set
    // unexpectedly fails the test. A new field in the packer needs its own mark here.
    std::vector<bool> set_by_packer(kExeHeaderSize, false);
    auto mark = [&](size_t offset, size_t size) { std::fill_n(set_by_packer.begin() + offset, size, true); };
    mark(0, 8);
    for (size_t offset : {kInitialPcOffset, kLoadAddressOffset, kPayloadSizeOffset, kStackBaseOffset}) mark(offset, 4);
    mark(kRegionMarkerOffset, kRegionMarker.size());
    for (size_t i = 0; i < kExeHeaderSize; ++i)
        if (!set_by_packer[i]) {
            // Fatal, so that a wrong header reports its first bad byte instead of up to some two
            // thousand of them.
            ASSERT_EQ(exe[i], 0) << "header byte 0x" << std::hex << i;
        }

    // One comparison covers both the content and the zero padding behind it.
    std::vector<uint8_t> payload(exe.begin() + kExeHeaderSize, exe.end());
    EXPECT_EQ(payload, padded_to(image, payload_size));
}

// A failed read is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. Callers therefore test the image for emptiness before they rely on it.
std::vector<uint8_t> read_artefact(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(guest_read_file(guest_artefact_path(name), &bytes, &error)) << error;
    return bytes;
}

// Looks for the words one after another at word-aligned offsets from the start of the image; a run
// that starts at an odd offset is not found.
bool contains_words(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& words) {
    // The bound leaves room for the whole sequence, so the inner loop never reads past the end.
    for (size_t at = 0; at + 4 * words.size() <= bytes.size(); at += 4) {
        size_t i = 0;
        while (i < words.size() && guest_word_at(bytes, at + 4 * i) == words[i]) ++i;
        if (i == words.size()) return true;
    }
    return false;
}

// What the build made.

TEST(GuestProgramArtefacts, SmokeExeWrapsItsImageWithEntryResolvedFromSymbol) {
    std::vector<uint8_t> image = read_artefact("selftest_smoke.bin");
    std::vector<uint8_t> exe = read_artefact("selftest_smoke.exe");
    ASSERT_FALSE(image.empty());
    // _start sits 0x40 into .text; the default entry would be the load address itself.
    expect_exe_wraps(exe, image, {0x80010040, 0x80010000, kDefaultStackBase});
    // .rodata, .data and the folded .bss follow .text closely, not a page-alignment gap later.
    EXPECT_LE(image.size(), kExeSectorSize);
    // The comparison above only shows that the executable agrees with the raw image. These
    // searches show that the image itself holds the data sections, which a faulty link could drop
    // from both files alike.
    EXPECT_TRUE(contains_words(image, {1, 2, 3, 0x10000000})) << ".rodata missing from the image";
    EXPECT_TRUE(contains_words(image, {0x0ABC0000})) << ".data missing from the image";
}

TEST(GuestProgramArtefacts, TestBiosIsTheProgramPaddedToTheRom) {
    std::vector<uint8_t> image = read_artefact("selftest_bios.bin");
    std::vector<uint8_t> rom = read_artefact("selftest_bios.rom");
    ASSERT_FALSE(image.empty());
    // The image starts at the reset vector, so its first word is the first instruction; zero there
    // would be a MIPS nop or mere padding.
    EXPECT_NE(guest_word_at(image, 0), 0u) << "no code at the reset vector";
    EXPECT_TRUE(contains_words(image, {0x7E57C0DE})) << ".rodata missing from the image";
    EXPECT_EQ(rom.size(), kBiosImageSize);
    // Covers the tail as well: each byte after the program has to be zero.
    EXPECT_EQ(rom, padded_to(image, kBiosImageSize));
    // A program linked into the ROM is not an executable.
    EXPECT_FALSE(fs::exists(guest_artefact_path("selftest_bios.exe")));
}

// guest-pack as a child process, in a scratch directory of its own.

struct ToolResult {
    int exit_code;  // -1 when it did not exit normally
    std::string message;
};

// GoogleTest builds a new fixture for each test, so no files carry over between tests, although
// the cases looped over inside one test do share them. Inputs and outputs have separate
// directories so that a listing of the output side shows only what the tool left there.
class GuestPackTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root() / "in");
        fs::create_directory(root() / "out");
    }

    const fs::path& root() const { return scratch_.path(); }
    // Only builds the path and creates nothing, so it also serves to name an input that is
    // deliberately absent.
    std::string in(const std::string& name) const { return (root() / "in" / name).string(); }
    std::string out(const std::string& name) const { return (root() / "out" / name).string(); }

    void write_input(const std::string& name, const std::vector<uint8_t>& bytes) const {
        scratch_.write_file("in/" + name, bytes);
    }

    // The link of a program with this entry point, as far as guest-pack looks at it.
    void write_elf(const std::string& name, uint32_t entry) const {
        // 52 bytes is the size of a 32-bit ELF header; no program or section headers follow it.
        std::vector<uint8_t> elf(52, 0);
        const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1 /* version */};
        std::copy(std::begin(ident), std::end(ident), elf.begin());
        elf[0x10] = 2;  // executable
        elf[0x12] = 8;  // MIPS
        // Stores the entry point little-endian at 0x18: 0x80010100 becomes 00 01 01 80.
        for (int i = 0; i < 4; ++i) elf[0x18 + i] = uint8_t(entry >> (8 * i));
        write_input(name, elf);
    }

    // The iteration order of a directory is unspecified, so compare the result with at most one
    // name, or sort it first.
    std::vector<std::string> out_listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root() / "out")) names.push_back(entry.path().filename());
        return names;
    }

    std::vector<uint8_t> read_output(const std::string& name) const {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(guest_read_file(out(name), &bytes, &error)) << error;
        return bytes;
    }

    // Keeps only the standard error of the child, so the messages the tests look for have to be
    // written there.
    ToolResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{guest_tool_path("guest-pack")};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildResult r = run_child(argv);
        return {r.exit_code, r.err};
    }

    TempDir scratch_;
};

struct ExeCase {
    const char* what;
    size_t image_size;
    // Appended after the mode, the input and the output path.
    std::vector<std::string> options;
    ExeFields expected;
};

TEST_F(GuestPackTool, ExeHeaderAndPaddedPayload) {
    write_elf("program.elf", 0x80010100);
    // The sizes sit on both sides of a sector boundary. 2147549184 is 0x80010000 in decimal, and
    // an explicit stack of 0 has to reach the header as 0 instead of turning into the default. The
    // 4096-byte image at 0x801FF000 ends exactly at 0x80200000, the first address past RAM.
    const ExeCase cases[] = {
        {"one byte pads to a sector", 1, {"--load", "0x80010000", "--entry", "0x80010000"},
         {0x80010000, 0x80010000, kDefaultStackBase}},
        {"a whole sector gets no extra one", 2048,
         {"--load", "0x80010000", "--entry", "0x80010800", "--stack", "0x801FFFF0"},
         {0x80010800, 0x80010000, 0x801FFFF0}},
        {"one byte over a sector pads to two", 2049, {"--entry", "0x80010004", "--load", "0x80010000"},
         {0x80010004, 0x80010000, kDefaultStackBase}},
        {"decimal and upper-case hexadecimal", 8, {"--load", "2147549184", "--entry", "0X8001000C", "--stack", "0"},
         {0x8001000C, 0x80010000, 0}},
        {"entry from the linked ELF", 16, {"--load", "0x80010000", "--entry-from", in("program.elf")},
         {0x80010100, 0x80010000, kDefaultStackBase}},
        {"image ends at the last byte of RAM", 4096, {"--load", "0x801FF000", "--entry", "0x801FF000"},
         {0x801FF000, 0x801FF000, kDefaultStackBase}},
        {"entry outside the image (overlay loading)", 4, {"--load", "0x80010000", "--entry", "0x80100000"},
         {0x80100000, 0x80010000, kDefaultStackBase}},
    };
    // The cases share one input and one output name, so each run after the first replaces an
    // existing executable. The 8-byte case follows the 2049-byte one, so remains of the longer
    // file would show up as a wrong size.
    for (const ExeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = patterned_image(c.image_size);
        write_input("program.bin", image);
        std::vector<std::string> args{"exe", in("program.bin"), out("program.exe")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolResult result = run(args);
        // Fatal, because after a failed run the output could still be the previous case's file.
        ASSERT_EQ(result.exit_code, 0) << result.message;
        expect_exe_wraps(read_output("program.exe"), image, c.expected);
        EXPECT_EQ(out_listing(), std::vector<std::string>{"program.exe"}) << "temporary file left behind";
    }
}

TEST_F(GuestPackTool, BiosImageIsPaddedToTheRom) {
    // The smallest input, one in between and one that fills the ROM exactly and so needs no
    // padding. One byte more is refused, as RefusesAndLeavesNoOutput checks.
    for (size_t size : {size_t(1), size_t(4096), kBiosImageSize}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image = patterned_image(size);
        write_input("program.bin", image);
        ToolResult result = run({"bios", in("program.bin"), out("test.rom")});
        ASSERT_EQ(result.exit_code, 0) << result.message;
        EXPECT_EQ(read_output("test.rom"), padded_to(image, kBiosImageSize));
    }
}

struct ErrorCase {
    const char* what;
    std::vector<std::string> args;  // "{name}" stands for the input or output file of that name
    int exit_code;                   // 2: the command line is wrong; 1: the files are
    const char* message;
};

TEST_F(GuestPackTool, RefusesAndLeavesNoOutput) {
    // Also serves as the file that is not an ELF: its pattern begins with 1, 8, 15 and not with
    // the ELF magic.
    write_input("small.bin", patterned_image(16));
    write_input("page.bin", patterned_image(4096));
    write_input("empty.bin", {});
    // 524,289 bytes, the smallest size that no longer fits the ROM.
    write_input("oversize.bin", patterned_image(kBiosImageSize + 1));
    // The braces keep a token apart from ordinary arguments, so the mode word exe is left alone
    // while {exe} becomes a path.
    const std::map<std::string, std::string> files{
        {"{small}", in("small.bin")},     {"{page}", in("page.bin")},       {"{empty}", in("empty.bin")},
        {"{oversize}", in("oversize.bin")}, {"{missing}", in("missing.bin")}, {"{exe}", out("program.exe")},
        {"{rom}", out("test.rom")},       {"{no_dir}", out("missing/program.exe")},
    };
    // Supplies the mode, a valid input and the output path, so that a case shows only the options
    // it is about.
    auto exe = [&](std::vector<std::string> options) {
        std::vector<std::string> args{"exe", "{small}", "{exe}"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    // Several cases sit right at a limit. 0x100000000 is one more than 32 bits can hold, and
    // 0x80200000 is the first address past RAM. The 4096-byte page at 0x801FF800 starts inside RAM
    // but would end at 0x80200800, which is 0x800 bytes too far.
    const ErrorCase cases[] = {
        {"no arguments", {}, 2, "usage"},
        {"unknown mode", {"rom", "{small}", "{rom}"}, 2, "unknown mode 'rom'"},
        {"bios input larger than the ROM", {"bios", "{oversize}", "{rom}"}, 1, "larger than the 524288-byte BIOS ROM"},
        {"bios input missing", {"bios", "{missing}", "{rom}"}, 1, "No such file"},
        {"bios input empty", {"bios", "{empty}", "{rom}"}, 1, "empty"},
        {"bios with an option", {"bios", "{small}", "{rom}", "--load", "0xBFC00000"}, 2, "no options"},
        {"exe input missing", {"exe", "{missing}", "{exe}", "--load", "0x80010000", "--entry", "0x80010000"}, 1,
         "No such file"},
        {"exe input empty", {"exe", "{empty}", "{exe}", "--load", "0x80010000", "--entry", "0x80010000"}, 1, "empty"},
        {"bad hexadecimal digit", exe({"--load", "0x8001G000", "--entry", "0x80010000"}), 2, "'0x8001G000' is not"},
        {"number wider than 32 bits", exe({"--load", "0x100000000", "--entry", "0x80010000"}), 2, "is not a 32-bit"},
        {"negative number", exe({"--load", "0x80010000", "--entry", "-4"}), 2, "is not a 32-bit"},
        {"hexadecimal prefix without digits", exe({"--load", "0x", "--entry", "0x80010000"}), 2, "is not a 32-bit"},
        {"trailing garbage", exe({"--load", "0x80010000 ", "--entry", "0x80010000"}), 2, "is not a 32-bit"},
        {"option without a value", exe({"--load", "0x80010000", "--entry", "0x80010000", "--stack"}), 2,
         "--stack needs a value"},
        {"unknown option", exe({"--load", "0x80010000", "--entry", "0x80010000", "--bss", "0"}), 2,
         "unknown option '--bss'"},
        {"load address missing", exe({"--entry", "0x80010000"}), 2, "needs --load"},
        {"entry point missing", exe({"--load", "0x80010000"}), 2, "needs --load"},
        {"option given twice", exe({"--load", "0x80010000", "--load", "0x80020000", "--entry", "0x80010000"}), 2,
         "--load given twice"},
        {"both kinds of entry point", exe({"--load", "0x80010000", "--entry", "0x80010000", "--entry-from", "{small}"}),
         2, "give the entry point once"},
        {"entry ELF that is not an ELF", exe({"--load", "0x80010000", "--entry-from", "{small}"}), 1,
         "not a 32-bit little-endian MIPS ELF"},
        {"entry ELF missing", exe({"--load", "0x80010000", "--entry-from", "{missing}"}), 1, "No such file"},
        {"load address in the BIOS ROM", exe({"--load", "0xBFC00000", "--entry", "0x80010000"}), 1, "KSEG0 RAM"},
        {"load address below RAM", exe({"--load", "0x00010000", "--entry", "0x80010000"}), 1, "KSEG0 RAM"},
        {"load address past RAM", exe({"--load", "0x80200000", "--entry", "0x80010000"}), 1, "KSEG0 RAM"},
        {"misaligned load address", exe({"--load", "0x80010002", "--entry", "0x80010000"}), 1, "word-aligned"},
        {"entry point outside KSEG0", exe({"--load", "0x80010000", "--entry", "0xA0010000"}), 1, "entry point"},
        {"image runs past the end of RAM", {"exe", "{page}", "{exe}", "--load", "0x801FF800", "--entry", "0x801FF800"},
         1, "past the end of RAM"},
        {"output directory missing", {"exe", "{small}", "{no_dir}", "--load", "0x80010000", "--entry", "0x80010000"}, 1,
         "cannot create"},
    };
    // Taken by value, because the tokens are replaced in the case's own arguments and the table is
    // const.
    for (ErrorCase c : cases) {
        SCOPED_TRACE(c.what);
        for (std::string& arg : c.args)
            for (const auto& [token, path] : files) {
                size_t at = arg.find(token);
                if (at != std::string::npos) arg.replace(at, token.size(), path);
            }
        ToolResult result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.message;
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // message begins with the tool's name.
        EXPECT_EQ(result.message.rfind("guest-pack: ", 0), 0u) << result.message;
        // Only a characteristic part of the message is compared, so the wording around it may
        // change.
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        // No case in this test may produce output, so the directory has to be empty after each
        // one. A file left by one case would make the later ones fail too.
        EXPECT_TRUE(out_listing().empty()) << "output or temporary file left behind";
    }
}

TEST_F(GuestPackTool, FailedRunKeepsTheExistingOutput) {
    write_input("oversize.bin", patterned_image(kBiosImageSize + 1));
    write_input("small.bin", patterned_image(16));
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    // One run fails over its input file and the other over its command line, so both kinds of
    // failure are tried against an output that already exists.
    const std::vector<std::vector<std::string>> failing_runs = {
        {"bios", in("oversize.bin"), out("kept")},
        {"exe", in("small.bin"), out("kept"), "--load", "0x80010000", "--entry", "nonsense"},
    };
    for (const auto& args : failing_runs) {
        SCOPED_TRACE(args[0]);
        // Written anew for each run. The temporary stream is closed at the end of this statement,
        // so the old content is on file before the tool starts.
        std::ofstream(out("kept"), std::ios::binary).write("old", 3);
        ToolResult result = run(args);
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(read_output("kept"), previous);
        // The listing has to hold the old file alone; a temporary file beside it would fail the
        // comparison.
        EXPECT_EQ(out_listing(), std::vector<std::string>{"kept"});
    }
}

}  // namespace
