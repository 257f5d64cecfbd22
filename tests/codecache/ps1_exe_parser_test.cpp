// The PS-X EXE reader: every refusal with its exact message, address normalisation, the entry-point
// warning, the BSS rule, the static-analysis bound, and the executable the build packs itself.
#include "codecache/ps1_exe_parser.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/guest_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Krovaneth::PS1ExeHeader;
using Krovaneth::PS1Executable;
namespace PS1ExeParser = Krovaneth::PS1ExeParser;
namespace fs = std::filesystem;

// The baseline image loads here and holds 0x800 bytes, so its code range is [0x80010000,
// 0x80010800). The expected messages below spell out these bounds, so changing either constant
// means rewriting the texts.
constexpr uint32_t kLoad = 0x80010000;
constexpr uint32_t kPayloadSize = 0x800;
// The reader takes the payload from this offset on. The smallest accepted image adds one four-byte
// word to it, which gives the 2052 bytes named in the size messages.
constexpr size_t kHeaderBytes = 2048;

// Builds a header that passes every check when a payload of the given size follows it. Entry and
// load address are equal, so the entry is inside the range, and the value-initialised rest leaves
// BSS size and address at zero, meaning no BSS. Tests start from this and spoil one thing at a
// time.
PS1ExeHeader valid_header(uint32_t payload_size = kPayloadSize) {
    PS1ExeHeader header{};
    std::memcpy(header.magic, "PS-X EXE", 8);
    header.initial_pc = kLoad;
    header.load_address = kLoad;
    header.payload_size = payload_size;
    header.stack_base = 0x801FFF00;
    const char marker[] = "Test image for the executable reader";
    // The array size includes the closing NUL.
    std::memcpy(header.region_marker, marker, sizeof marker);
    return header;
}

// Never zero, so that a BSS over it always collides and a wrong copy offset always shows.
std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The remainder is 0 to 254, so adding one gives 1 to 255: i = 0 gives 1, i = 1 gives 8, i =
    // 37 gives 259 % 255 + 1 = 5. As 7 and 255 share no factor, 255 different values pass before
    // the pattern repeats.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 % 255 + 1);
    return bytes;
}

// Writes the image as header then payload, and also serves in reverse: tests pass a parsed header
// and payload back through it and compare the result with the input. The header is copied as raw
// memory, so the struct must have the file's layout and be at least 2048 bytes long.
std::vector<uint8_t> exe_bytes(const PS1ExeHeader& header, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes(kHeaderBytes + payload.size());
    std::memcpy(bytes.data(), &header, kHeaderBytes);
    std::copy(payload.begin(), payload.end(), bytes.begin() + kHeaderBytes);
    return bytes;
}

using ExeEdit = std::function<void(PS1ExeHeader&, std::vector<uint8_t>& payload)>;

// The edit gets header and payload separately and nothing reconciles them afterwards. An edit that
// resizes the payload must also set payload_size, unless the disagreement is what the row tests.
std::vector<uint8_t> edited_exe(const ExeEdit& edit) {
    PS1ExeHeader header = valid_header();
    std::vector<uint8_t> payload = patterned(kPayloadSize);
    // Rows that need no change pass nullptr, which makes an empty function; calling that would
    // throw.
    if (edit) edit(header, payload);
    return exe_bytes(header, payload);
}

// The file reader says "File" where the buffer reader says "Buffer"; every other text is shared.
std::string as_file_message(std::string message) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. A message with the phrase further in would pass through unchanged.
    const std::string buffer_prefix = "Buffer too small";
    if (message.rfind(buffer_prefix, 0) == 0) message.replace(0, buffer_prefix.size(), "File too small");
    return message;
}

// Refusals

struct Refusal {
    const char* name;
    ExeEdit edit;
    size_t keep_bytes;  // cut the image to this many bytes (SIZE_MAX keeps it whole)
    // The exact text parse_buffer gives; the file test derives its own expectation from it.
    const char* message;
};

const std::vector<Refusal>& refusals() {
    // Built on the first call and shared by the buffer and file tests, so both readers are held to
    // the same rows. Most rows break a single rule; those that break several pin down which check
    // answers first.
    static const std::vector<Refusal> table = {
        {"empty", nullptr, 0, "Buffer too small: 0 bytes (minimum 2052 bytes)"},
        {"header and three bytes", nullptr, 2051, "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        {"wrong magic", [](PS1ExeHeader& h, auto&) { std::memcpy(h.magic, "PS-X EXF", 8); }, SIZE_MAX,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic cut by a NUL", [](PS1ExeHeader& h, auto&) { std::memcpy(h.magic, "PS\0X EXE", 8); }, SIZE_MAX,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'"},
        {"magic with control bytes", [](PS1ExeHeader& h, auto&) { std::memcpy(h.magic, "\x1b[2J\xff" "EXE", 8); },
         SIZE_MAX, "Invalid magic identifier. Expected 'PS-X EXE', got '?[2J?EXE'"},
        // The magic is checked first, whatever else is wrong.
        {"wrong magic and load address",
         [](PS1ExeHeader& h, auto&) {
             // The printed identifier ends at the first NUL, so the five padding bytes do not show
             // and the message reads 'CPE'.
             std::memcpy(h.magic, "CPE\0\0\0\0\0", 8);
             h.load_address = 0xA0010000;
         },
         SIZE_MAX, "Invalid magic identifier. Expected 'PS-X EXE', got 'CPE'"},
        {"load address in KSEG1", [](PS1ExeHeader& h, auto&) { h.load_address = 0xA0010000; }, SIZE_MAX,
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"load address past physical RAM", [](PS1ExeHeader& h, auto&) { h.load_address = 0x00200000; }, SIZE_MAX,
         "Invalid load address 0x00200000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"load address zero", [](PS1ExeHeader& h, auto&) { h.load_address = 0; }, SIZE_MAX,
         "Invalid load address 0x00000000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"payload size zero", [](PS1ExeHeader& h, auto& p) { h.payload_size = 0; p.clear(); }, 2052,
         "Invalid file size: 0 bytes"},
        {"payload larger than RAM", [](PS1ExeHeader& h, auto&) { h.payload_size = 0x200001; }, SIZE_MAX,
         "Suspicious file size: 2097153 bytes (> 2MB). PS1 only has 2MB RAM"},
        {"load region past RAM by one byte",
         [](PS1ExeHeader& h, auto&) { h.load_address = h.initial_pc = 0x801FF800; h.payload_size = 0x801; },
         SIZE_MAX, "Load region overflows RAM: 0x801FF800-0x80200001 (beyond 0x80200000)"},
        {"load region at the top of KSEG0",
         [](PS1ExeHeader& h, auto&) { h.load_address = h.initial_pc = 0x9FFFF800; }, SIZE_MAX,
         "Load region overflows RAM: 0x9FFFF800-0xA0000000 (beyond 0x80200000)"},
        {"entry point in the BIOS", [](PS1ExeHeader& h, auto&) { h.initial_pc = 0xBFC00000; }, SIZE_MAX,
         "Invalid entry point 0xBFC00000. Must be in KSEG0"},
        {"entry point zero", [](PS1ExeHeader& h, auto&) { h.initial_pc = 0; }, SIZE_MAX,
         "Invalid entry point 0x00000000. Must be in KSEG0"},
        {"entry point not word-aligned", [](PS1ExeHeader& h, auto&) { h.initial_pc += 2; }, SIZE_MAX,
         "Invalid entry point 0x80010002. Must be word-aligned"},
        {"payload longer than the header says", [](PS1ExeHeader&, auto& p) { p.resize(kPayloadSize + 0x100, 1); },
         SIZE_MAX, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4352"},
        {"payload shorter than the header says", nullptr, 4095,
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4095"},
        // Claims the whole of RAM over four bytes: must be refused without touching the missing bytes.
        {"huge claim over a short payload",
         [](PS1ExeHeader& h, auto& p) {
             // From 0x80000000 the claimed 0x200000 bytes end exactly at 0x80200000, so the size
             // and region checks pass and only the length can refuse it. The header asks for 2048
             // + 2097152 = 2099200 bytes, while the image has 2048 + 4 = 2052, just enough to get
             // past the minimum.
             h.load_address = h.initial_pc = 0x80000000;
             h.payload_size = 0x200000;
             p.resize(4);
         },
         SIZE_MAX, "File size mismatch: header specifies 2099200 bytes total (2048 + 2097152), got 2052"},
        // A header warning does not survive a later refusal.
        {"entry outside and size mismatch",
         [](PS1ExeHeader& h, auto& p) { h.initial_pc = 0x80100000; p.resize(kPayloadSize - 4); }, SIZE_MAX,
         "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 4092"},
        {"BSS before the code", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x8000F000; h.bss_size = 0x2000; },
         SIZE_MAX, "BSS section [0x8000F000, 0x80011000) begins before code [0x80010000, 0x80010800)"},
        {"BSS wholly below the code", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80000000; h.bss_size = 0x10; },
         SIZE_MAX, "BSS section [0x80000000, 0x80000010) begins before code [0x80010000, 0x80010800)"},
        {"BSS over non-zero payload", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80010400; h.bss_size = 0x1000; },
         SIZE_MAX, "BSS section [0x80010400, 0x80011400) overlaps non-zero code/data [0x80010000, 0x80010800)"},
        {"BSS over zeros but one byte",
         [](PS1ExeHeader& h, auto& p) {
             // The BSS covers payload offsets 0x400 to 0x7FF. All of them are cleared except the
             // last, so a scan that stops one byte early would accept the image.
             h.bss_address = 0x80010400; h.bss_size = 0x400;
             std::fill(p.begin() + 0x400, p.end(), 0);
             p[0x7FF] = 0x01;
         },
         SIZE_MAX, "BSS section [0x80010400, 0x80010800) overlaps non-zero code/data [0x80010000, 0x80010800)"},
        // The BSS end is shown as computed, not wrapped into a small address.
        {"BSS size that wraps the address space",
         [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80010400; h.bss_size = 0xFFFFFFFF; }, SIZE_MAX,
         "BSS section [0x80010400, 0x1800103FF) overlaps non-zero code/data [0x80010000, 0x80010800)"},
    };
    return table;
}

// The refusal must return no value and also leave exactly the expected text.
TEST(PS1ExeParser, RefusesEveryMalformedBufferWithItsMessage) {
    for (const Refusal& row : refusals()) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = edited_exe(row.edit);
        // resize can lengthen as well as cut. The "payload size zero" row clears its payload,
        // leaving 2048 bytes, and asks for 2052: four zero bytes are added so that the image
        // passes the minimum length and the zero size in the header is what gets refused.
        if (row.keep_bytes != SIZE_MAX) bytes.resize(row.keep_bytes);
        // Starting with old text shows that a refusal replaces the string and does not append to
        // it.
        std::string error = "stale text from an earlier call";
        EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, &error).has_value());
        EXPECT_EQ(error, row.message);
    }
}

// Runs the same table through parse_file, which must refuse the same images with the same texts
// apart from the "too small" prefix.
TEST(PS1ExeParser, RefusesEveryMalformedFileWithItsMessage) {
    TempDir dir;
    for (const Refusal& row : refusals()) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes = edited_exe(row.edit);
        if (row.keep_bytes != SIZE_MAX) bytes.resize(row.keep_bytes);
        fs::path path = dir.write_file("game.exe", bytes);
        std::string error;
        EXPECT_FALSE(PS1ExeParser::parse_file(path.string(), &error).has_value());
        EXPECT_EQ(error, as_file_message(row.message));
    }
}

// This is the 1099511627776 quoted in the expected message. The cast comes first because shifting
// a 32-bit int by 40 is undefined.
constexpr uint64_t kHugeFileBytes = uint64_t(1) << 40;

// Writes the real start of the file, then extends it to the full size. The added range reads as
// zeros and takes no disk space where the file system supports sparse files.
fs::path sparse_file(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& start, uint64_t size) {
    fs::path path = dir.write_file(name, start);
    fs::resize_file(path, size);
    return path;
}

TEST(PS1ExeParser, RefusesFilesItCannotReadOrThatCannotBeExecutables) {
    TempDir dir;
    // Both functions are called in the loop, not when the table is built: make creates the file
    // when its row is reached, and message receives the path because the temporary folder's name
    // is not known beforehand.
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::function<std::string(const fs::path&)> message;
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { return dir.path() / "absent.exe"; },
         [](const fs::path& p) { return "Failed to open file: " + p.string(); }},
        {"directory",
         [&] {
             fs::create_directory(dir.path() / "folder.exe");
             return dir.path() / "folder.exe";
         },
         [](const fs::path& p) { return "Failed to open file: " + p.string() + ": is a folder, not a file"; }},
        // Far longer than any executable, as a disc image picked by mistake is. The file is sparse
        // and larger than any allocation a machine grants, so reading it whole fails the test.
        {"huge file with a sound header",
         [&] { return sparse_file(dir, "disc.bin", edited_exe(nullptr), kHugeFileBytes); },
         [](const fs::path&) {
             return std::string(
                 "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 1099511627776");
         }},
        {"huge file with a wrong magic",
         [&] {
             // The length is wrong here too, yet the expected text names the magic, so the header
             // has to be judged before the length. Eight zero bytes print as an empty identifier
             // because the first one already ends the text.
             std::vector<uint8_t> bytes = edited_exe([](PS1ExeHeader& h, auto&) { std::memset(h.magic, 0, 8); });
             return sparse_file(dir, "disc2.bin", bytes, kHugeFileBytes);
         },
         [](const fs::path&) { return std::string("Invalid magic identifier. Expected 'PS-X EXE', got ''"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = c.make();
        std::string error;
        EXPECT_FALSE(PS1ExeParser::parse_file(path.string(), &error).has_value());
        EXPECT_EQ(error, c.message(path));
    }
}

// validate works on an executable already in memory, whose fields a caller may have changed since
// parsing. It reports a length mismatch in its own words, counting only the payload and not the
// header.
TEST(PS1ExeParser, ValidateRefusesAPayloadOfAnotherLength) {
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(edited_exe(nullptr), &error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_TRUE(exe->validate(&error)) << error;

    exe->payload.pop_back();
    EXPECT_FALSE(exe->validate(&error));
    EXPECT_EQ(error, "Code data size mismatch: header specifies 2048 bytes, got 2047");

    // The header is checked first.
    exe->header.load_address = 0x1F000000;
    // The payload is still one byte short at this point, so two rules are broken and the message
    // shows which is tested first.
    EXPECT_FALSE(exe->validate(&error));
    EXPECT_EQ(error, "Invalid load address 0x1F000000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)");
}

// Acceptance

TEST(PS1ExeParser, AcceptsSoundImagesAndCopiesThemExactly) {
    struct Case {
        const char* name;
        ExeEdit edit;
    };
    const std::vector<Case> cases = {
        {"the smallest image", [](PS1ExeHeader& h, auto& p) { h.payload_size = 4; p.resize(4); }},
        {"ending exactly at the end of RAM",
         [](PS1ExeHeader& h, auto&) { h.load_address = h.initial_pc = 0x801FF800; }},
        {"all of RAM", [](PS1ExeHeader& h, auto& p) {
             // The end address is exclusive: 0x80000000 + 0x200000 = 0x80200000 equals the limit
             // and is accepted. One byte more is refused in the table above.
             h.load_address = h.initial_pc = 0x80000000; h.payload_size = 0x200000;
             p = patterned(0x200000);
         }},
        {"no BSS, whatever its address says", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80010400; }},
        {"BSS right after the code", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80010800; h.bss_size = 0x10000; }},
        {"BSS far above the code", [](PS1ExeHeader& h, auto&) { h.bss_address = 0x80180000; h.bss_size = 0x1000; }},
        {"BSS over trailing zeros",
         [](PS1ExeHeader& h, auto& p) {
             // The BSS runs from 0x80010700 to 0x80011700, well past the code's end at 0x80010800.
             // Only the shared part, payload offsets 0x700 to 0x7FF, has to be zero.
             h.bss_address = 0x80010700; h.bss_size = 0x1000;
             std::fill(p.begin() + 0x700, p.end(), 0);
         }},
        // Data after a BSS that ends inside the payload is not part of the BSS.
        {"zero BSS inside the payload with data after it",
         [](PS1ExeHeader& h, auto& p) {
             // The BSS [0x80010100, 0x80010200) maps to payload offsets 0x100 to 0x1FF. The
             // pattern resumes at 0x200 and is never zero, so a check running on to the payload's
             // end would refuse this image.
             h.bss_address = 0x80010100; h.bss_size = 0x100;
             std::fill(p.begin() + 0x100, p.begin() + 0x200, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = edited_exe(c.edit);
        // Success must clear the string, since an accepted image can also come with a warning and
        // old text would look like one.
        std::string error = "stale";
        std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, &error);
        ASSERT_TRUE(exe.has_value()) << error;
        EXPECT_EQ(error, "");
        // Rebuilding the image from the parsed parts and comparing all bytes covers header and
        // payload at once. It holds because the address words here are zero or already in KSEG0
        // form, so parsing has nothing to rewrite.
        EXPECT_EQ(exe_bytes(exe->header, exe->payload), bytes);
        EXPECT_TRUE(exe->validate(&error)) << error;
    }
}

// An address word from 1 to 0x1FFFFF gets 0x80000000 added: 0x00010000 becomes 0x80010000. Zero
// and values from 0x200000 up stay as they are, which is why a load address of 0x00200000 is still
// refused in the table above.
TEST(PS1ExeParser, StoresPhysicalAddressWordsInTheirKseg0Form) {
    struct Word {
        const char* name;
        // Byte offset in the header. Using offsets instead of member names makes the test pin the
        // struct's layout to the file's as well.
        size_t offset;
        uint32_t in_file;
        uint32_t parsed;
    };
    const std::vector<Word> words = {
        {"entry point", 0x010, 0x00010000, 0x80010000},
        {"gp, lowest physical address", 0x014, 0x00000001, 0x80000001},
        {"gp, highest physical address", 0x014, 0x001FFFFF, 0x801FFFFF},
        {"gp zero stays zero", 0x014, 0x00000000, 0x00000000},
        {"gp past physical RAM stays", 0x014, 0x00200000, 0x00200000},
        {"gp already in KSEG1 stays", 0x014, 0xA0001000, 0xA0001000},
        {"load address", 0x018, 0x00010000, 0x80010000},
        {"BSS address", 0x028, 0x00010800, 0x80010800},
        {"stack base", 0x030, 0x001FFF00, 0x801FFF00},
        {"first BIOS word", 0x038, 0x00001234, 0x80001234},
        // Sizes are lengths, not addresses: they keep their values even in the same range.
        {"payload size", 0x01C, kPayloadSize, kPayloadSize},
        {"BSS size", 0x02C, 0x00000100, 0x00000100},
        {"stack offset", 0x034, 0x00001000, 0x00001000},
        {"data address, not used", 0x020, 0x00010000, 0x00010000},
        {"second BIOS word", 0x03C, 0x00001234, 0x00001234},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.name);
        // The BSS address is set right after the code for the sake of the "BSS size" row: 0x100
        // bytes there give [0x80010800, 0x80010900), which is accepted. With the default address
        // of zero, the BSS would begin before the code and the row would be refused.
        std::vector<uint8_t> bytes = edited_exe([](PS1ExeHeader& h, auto&) { h.bss_address = 0x80010800; });
        // Patches the word in the finished image, after the header has been serialised, so the
        // parser sees it as it would stand in a file.
        std::memcpy(bytes.data() + w.offset, &w.in_file, 4);
        std::string error;
        std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, &error);
        ASSERT_TRUE(exe.has_value()) << error;
        EXPECT_EQ(error, "");
        uint32_t parsed;
        // Reads the word from the parsed header, not from the input bytes. Copying it out works at
        // whatever offset the row gives.
        std::memcpy(&parsed, reinterpret_cast<const uint8_t*>(&exe->header) + w.offset, 4);
        EXPECT_EQ(parsed, w.parsed);
    }
}

// The warning arrives through the same string as errors, but the call still succeeds. Callers must
// therefore judge by the returned value and not by whether the text is empty.
TEST(PS1ExeParser, EntryOutsideTheLoadedRangeParsesWithAWarning) {
    auto warning = [](const char* entry) {
        return std::string("Warning: Entry point ") + entry +
               " is outside loaded range [0x80010000, 0x80010800). This may indicate overlay-based loading.";
    };
    struct Case {
        uint32_t entry;
        std::string warning;
    };
    // The range is half-open. 0x800107FC is the last word inside it, while 0x80010800, the first
    // address after the payload, already warns, as does 0x8000FFFC, one word below the start.
    const std::vector<Case> cases = {
        {0x80010000, ""},
        {0x800107FC, ""},
        {0x80010800, warning("0x80010800")},
        {0x8000FFFC, warning("0x8000FFFC")},
        {0x80180000, warning("0x80180000")},
        // A physical entry is normalised before the range check.
        {0x00010040, ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        std::vector<uint8_t> bytes = edited_exe([&](PS1ExeHeader& h, auto&) { h.initial_pc = c.entry; });

        // The string is made stale again before each of the three calls, so each has to set or
        // clear it by itself; otherwise a result left by the previous call would pass.
        std::string error = "stale";
        std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, &error);
        ASSERT_TRUE(exe.has_value()) << error;
        EXPECT_EQ(error, c.warning);

        error = "stale";
        EXPECT_TRUE(PS1ExeParser::parse_file(dir.write_file("game.exe", bytes).string(), &error).has_value());
        EXPECT_EQ(error, c.warning);

        error = "stale";
        // This header has been through the parser, so the physical entry 0x00010040 reaches
        // validate_header as 0x80010040.
        EXPECT_TRUE(PS1ExeParser::validate_header(exe->header, &error));
        EXPECT_EQ(error, c.warning);
    }
}

// Static-analysis bound

TEST(PS1ExeParser, StaticAnalysisBoundAcceptsCutsOrRefuses) {
    // Zero can stand for "no cut" because a bound of zero is refused, so no accepted row ever cuts
    // to it.
    constexpr uint32_t kUnchanged = 0;
    struct Case {
        const char* name;
        uint32_t payload_size;
        uint32_t entry;
        uint32_t text_size;
        const char* message;  // empty: accepted
        uint32_t cut_to;      // payload size after an accepted bound; kUnchanged keeps it
    };
    // The bound counts from the load address, so RAM allows at most 0x80200000 - 0x80010000 =
    // 0x1F0000. Above the payload size only its round-up to 4 KiB is accepted: 0x2800 gives
    // 0x3000, while 0x3000 is already round and gives nothing larger. Below it the bound must be a
    // whole number of pages and keep the entry: 0x1000 keeps 0x80010FFC but loses 0x80011000.
    const std::vector<Case> cases = {
        {"zero", 0x2800, kLoad, 0, "game.text_size must be nonzero", kUnchanged},
        {"not word aligned", 0x2800, kLoad, 0x1002, "game.text_size 0x1002 is not instruction-aligned", kUnchanged},
        {"past RAM by a word", 0x2800, kLoad, 0x1F0004, "game.text_size 0x1F0004 extends past PS1 RAM", kUnchanged},
        {"up to the end of RAM but not the reservation", 0x2800, kLoad, 0x1F0000,
         "game.text_size 0x1F0000 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation",
         kUnchanged},
        {"entry below the load address", 0x2800, 0x8000FFFC, 0x2800,
         "game.text_size 0x2800 excludes entry_pc 0x8000FFFC", kUnchanged},
        {"entry cut off", 0x2800, 0x80011000, 0x1000, "game.text_size 0x1000 excludes entry_pc 0x80011000",
         kUnchanged},
        // A larger bound still ends the text at the payload's end.
        {"entry past the payload", 0x2800, 0x80012800, 0x3000, "game.text_size 0x3000 excludes entry_pc 0x80012800",
         kUnchanged},
        {"page-rounded reservation", 0x2800, kLoad, 0x3000, "", kUnchanged},
        {"larger than the reservation", 0x2800, kLoad, 0x4000,
         "game.text_size 0x4000 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation",
         kUnchanged},
        {"between payload and reservation", 0x2800, kLoad, 0x2C00,
         "game.text_size 0x2C00 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation",
         kUnchanged},
        {"page-aligned payload has no larger reservation", 0x3000, kLoad, 0x4000,
         "game.text_size 0x4000 exceeds PS-X EXE size 0x3000 and is not its canonical page-rounded reservation",
         kUnchanged},
        {"the payload size itself", 0x2800, kLoad, 0x2800, "", kUnchanged},
        {"shorter but not page aligned", 0x2800, kLoad, 0x1800,
         "truncated game.text_size 0x1800 must be 4 KiB page-aligned", kUnchanged},
        {"one page less", 0x3000, kLoad, 0x2000, "", 0x2000},
        {"cut to the page holding the entry", 0x2800, 0x80010FFC, 0x1000, "", 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PS1Executable exe;
        exe.header = valid_header(c.payload_size);
        exe.header.initial_pc = c.entry;
        exe.payload = patterned(c.payload_size);
        // The bound changes the executable in place, so the original payload is kept for
        // comparison.
        const PS1Executable before = exe;

        std::string error = "stale";
        bool accepted = Krovaneth::apply_static_analysis_bound(&exe, c.text_size, &error);
        EXPECT_EQ(error, c.message);
        // The return value and the message must agree: an accepted bound leaves no text, a refused
        // one always explains itself.
        EXPECT_EQ(accepted, std::string(c.message).empty());
        uint32_t expected_size = c.cut_to == kUnchanged ? c.payload_size : c.cut_to;
        // The size in the header and the payload must shrink together, or later validation would
        // find them in disagreement.
        EXPECT_EQ(exe.header.payload_size, expected_size);
        // The kept bytes must be the front of the old payload. For refused rows the expected size
        // is the full one, so this also proves that a refusal changes nothing, and the accepted
        // 0x3000 reservation shows that the payload is not padded up to the bound.
        EXPECT_EQ(exe.payload, std::vector<uint8_t>(before.payload.begin(), before.payload.begin() + expected_size));
    }
}

// Going by the header alone, a bound of 0x2000 would be a proper cut of 0x3000: page-aligned and
// holding the entry. The payload has just 0x1000 bytes, so cutting to 0x2000 would reach past its
// end.
TEST(PS1ExeParser, StaticAnalysisBoundRefusesToCutAPayloadThatDisagreesWithItsHeader) {
    PS1Executable exe;
    exe.header = valid_header(0x3000);
    exe.payload = patterned(0x1000);
    std::string error;
    EXPECT_FALSE(Krovaneth::apply_static_analysis_bound(&exe, 0x2000, &error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 4096 bytes, header is 12288");
    // The refusal leaves both sizes as they were, without trying to reconcile them.
    EXPECT_EQ(exe.header.payload_size, 0x3000u);
    EXPECT_EQ(exe.payload.size(), 0x1000u);
}

TEST(PS1ExeParser, ACutExecutableStillValidates) {
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(
        edited_exe([](PS1ExeHeader& h, auto& p) {
            h.payload_size = 0x3000, p = patterned(0x3000);
            // The BSS starts exactly where the uncut payload ends. After the cut the code ends at
            // 0x80011000, leaving a gap before the BSS, which the BSS rule permits.
            h.bss_address = 0x80013000; h.bss_size = 0x800;
        }),
        &error);
    ASSERT_TRUE(exe.has_value()) << error;
    ASSERT_TRUE(Krovaneth::apply_static_analysis_bound(&*exe, 0x1000, &error)) << error;
    // This depends on the cut having lowered payload_size too; with 0x3000 left in the header,
    // validate would report a code data size mismatch.
    EXPECT_TRUE(exe->validate(&error)) << error;
    EXPECT_EQ(exe->payload.size(), 0x1000u);
}

// The build's own executable

TEST(PS1ExeParser, ReadsTheBuildsGuestExecutableBackExactly) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> image;
    std::string error;
    // The test reads the files through its own helper, giving it expected bytes that do not come
    // from the parser under test.
    ASSERT_TRUE(guest_read_file(guest_artefact_path("selftest_smoke.exe"), &file, &error)) << error;
    ASSERT_TRUE(guest_read_file(guest_artefact_path("selftest_smoke.bin"), &image, &error)) << error;

    std::optional<PS1Executable> exe = PS1ExeParser::parse_file(guest_artefact_path("selftest_smoke.exe"), &error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_EQ(error, "");

    // The packer writes KSEG0 addresses, so nothing is normalised and header plus payload are the file.
    EXPECT_EQ(exe_bytes(exe->header, exe->payload), file);
    // These compare named members with words taken at fixed file offsets, which catches a member
    // that has moved even though the whole-image comparison above would still match.
    EXPECT_EQ(exe->header.initial_pc, guest_word_at(file, 0x10));
    EXPECT_EQ(exe->header.load_address, guest_word_at(file, 0x18));
    // The header's size must account for everything after the first 2048 bytes, with nothing left
    // over.
    EXPECT_EQ(exe->header.payload_size, file.size() - kHeaderBytes);
    EXPECT_EQ(exe->header.stack_base, guest_word_at(file, 0x30));
    // Has to be checked first, because std::equal reads as many payload bytes as the image has and
    // would run past a shorter payload. The payload may be longer than the image; only the common
    // front is compared.
    ASSERT_LE(image.size(), exe->payload.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), exe->payload.begin()));

    // The same bytes given as a buffer must yield the same executable as the file did.
    std::optional<PS1Executable> from_buffer = PS1ExeParser::parse_buffer(file, &error);
    ASSERT_TRUE(from_buffer.has_value()) << error;
    EXPECT_EQ(exe_bytes(from_buffer->header, from_buffer->payload), file);

    // Its own size is a bound the configuration may give.
    EXPECT_TRUE(Krovaneth::apply_static_analysis_bound(&*exe, exe->header.payload_size, &error)) << error;
    // A bound equal to the payload size is accepted and must leave every byte as it was, header
    // included.
    EXPECT_EQ(exe_bytes(exe->header, exe->payload), file);
}

}  // namespace
