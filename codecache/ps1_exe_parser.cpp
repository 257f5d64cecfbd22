// PS-X EXE reader. A file is read whole (never more than the largest executable RAM can hold),
// its header copied and its address words put into KSEG0 form, then the header, the size and the
// BSS are checked in that order, so the first fault found is the one reported. Nothing reads past
// the bytes given: the header is checked before the payload size it claims is trusted.
#include "codecache/ps1_exe_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/user_file.h"

namespace Krovaneth {

static_assert(std::endian::native == std::endian::little, "the header is copied as it lies in the file");

namespace {

constexpr uint32_t kKseg0First = 0x80000000u;
constexpr uint32_t kKseg0Last = 0x9FFFFFFFu;
constexpr uint32_t kRamBytes = 0x200000u;
constexpr uint64_t kRamEnd = kKseg0First + uint64_t(kRamBytes);
constexpr uint32_t kPhysicalRamLast = kRamBytes - 1;
constexpr uint32_t kPageBytes = 4096;
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
// No valid executable is longer: the payload must fit in RAM.
constexpr uint64_t kLargestExeBytes = kPS1ExeHeaderBytes + uint64_t(kRamBytes);

bool exe_in_kseg0(uint32_t address) { return address >= kKseg0First && address <= kKseg0Last; }

// Tools write physical RAM addresses as often as KSEG0 ones; both name the same byte.
uint32_t exe_kseg0_form(uint32_t word) {
    return word >= 1 && word <= kPhysicalRamLast ? word | kKseg0First : word;
}

// Ends are computed in 64 bits so that a hostile size cannot wrap past the checks.
uint64_t exe_code_end(const PS1ExeHeader& header) {
    return uint64_t(header.load_address) + header.payload_size;
}

// The magic as text for the message: it stops at a NUL like the C string it is meant to be, and
// shows other bytes a terminal or dialog would misread as '?'.
std::string exe_printable_magic(const PS1ExeHeader& header) {
    std::string text;
    for (char c : header.magic) {
        if (c == '\0') break;
        text += c >= 0x20 && c <= 0x7E ? c : '?';
    }
    return text;
}

// Copies the header from the start of `bytes` (at least a header long), normalises its address
// words and validates it.
bool exe_read_header(const uint8_t* bytes, PS1ExeHeader* header, std::string* error) {
    std::memcpy(header, bytes, sizeof *header);
    // stack_offset (0x034) is a length added to stack_base, not an address, so it keeps its value.
    for (uint32_t* word : {&header->initial_pc, &header->initial_gp, &header->load_address,
                           &header->bss_address, &header->stack_base, &header->bios_reserved[0]}) {
        *word = exe_kseg0_form(*word);
    }
    return PS1ExeParser::validate_header(*header, error);
}

std::string exe_size_mismatch(uint32_t payload_size, uint64_t got) {
    return fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                       kPS1ExeHeaderBytes + uint64_t(payload_size), payload_size, got);
}

// Reads exactly `size` bytes from the start of fd; a short file is a failure.
bool exe_read_exactly(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

}  // namespace

namespace PS1ExeParser {

bool validate_header(const PS1ExeHeader& header, std::string* error) {
    error->clear();
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
        *error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'",
                             exe_printable_magic(header));
        return false;
    }
    if (!exe_in_kseg0(header.load_address)) {
        *error = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)",
                             header.load_address);
        return false;
    }
    if (header.payload_size == 0) {
        *error = "Invalid file size: 0 bytes";
        return false;
    }
    if (header.payload_size > kRamBytes) {
        *error = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", header.payload_size);
        return false;
    }
    uint64_t code_end = exe_code_end(header);
    if (code_end > kRamEnd) {
        *error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)",
                             header.load_address, code_end);
        return false;
    }
    if (!exe_in_kseg0(header.initial_pc)) {
        *error = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", header.initial_pc);
        return false;
    }
    // The CPU fetches words: a jump to any other address raises an address error at once.
    if (header.initial_pc & 3u) {
        *error = fmt::format("Invalid entry point 0x{:08X}. Must be word-aligned", header.initial_pc);
        return false;
    }
    // Some games start in code they load themselves; that is allowed, but worth a word.
    if (header.initial_pc < header.load_address || header.initial_pc >= code_end) {
        *error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                             "This may indicate overlay-based loading.",
                             header.initial_pc, header.load_address, code_end);
    }
    return true;
}

std::optional<PS1Executable> parse_buffer(std::span<const uint8_t> bytes, std::string* error) {
    error->clear();
    if (bytes.size() < kPS1ExeMinimumBytes) {
        *error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable executable;
    if (!exe_read_header(bytes.data(), &executable.header, error)) return std::nullopt;
    uint32_t payload_size = executable.header.payload_size;
    if (bytes.size() != kPS1ExeHeaderBytes + uint64_t(payload_size)) {
        *error = exe_size_mismatch(payload_size, bytes.size());
        return std::nullopt;
    }
    executable.payload.assign(bytes.begin() + kPS1ExeHeaderBytes, bytes.end());
    // A header warning survives a successful validation; validate() leaves it in place.
    if (!executable.validate(error)) return std::nullopt;
    return executable;
}

std::optional<PS1Executable> parse_file(const std::string& path, std::string* error) {
    error->clear();
    // Through the one way in, so that a FIFO or a device named by mistake cannot hang the caller.
    std::string why;
    int fd = user_file_open(path.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        // A folder, a pipe or a device is named as what it is; a missing file plainly.
        *error = errno == ENOENT ? fmt::format("Failed to open file: {}", path) : "Failed to open file: " + why;
        return std::nullopt;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        *error = "Failed to read file";
        return std::nullopt;
    }
    uint64_t size = uint64_t(info.st_size);
    if (size < kPS1ExeMinimumBytes) {
        close(fd);
        *error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    // A file longer than any executable (a disc image picked by mistake) is judged by its header
    // alone instead of being read whole into memory.
    std::vector<uint8_t> bytes(size_t(std::min(size, kLargestExeBytes)));
    bool read_ok = exe_read_exactly(fd, bytes.data(), bytes.size());
    close(fd);
    if (!read_ok) {
        *error = "Failed to read file";
        return std::nullopt;
    }
    if (size > bytes.size()) {
        PS1ExeHeader header;
        if (exe_read_header(bytes.data(), &header, error)) *error = exe_size_mismatch(header.payload_size, size);
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

}  // namespace PS1ExeParser

bool PS1Executable::validate(std::string* error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    if (payload.size() != header.payload_size) {
        *error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.payload_size,
                             payload.size());
        return false;
    }
    if (header.bss_size == 0) return true;
    uint64_t code_start = header.load_address;
    uint64_t code_end = exe_code_end(header);
    uint64_t bss_start = header.bss_address;
    uint64_t bss_end = bss_start + header.bss_size;
    if (bss_start >= code_end) return true;
    if (bss_start < code_start) {
        *error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                             bss_start, bss_end, code_start, code_end);
        return false;
    }
    // Only what the BSS covers must be zero: data after a BSS that ends inside the payload is
    // ordinary initialised data.
    auto first = payload.begin() + ptrdiff_t(bss_start - code_start);
    auto last = payload.begin() + ptrdiff_t(std::min(bss_end, code_end) - code_start);
    if (std::any_of(first, last, [](uint8_t byte) { return byte != 0; })) {
        *error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                             bss_start, bss_end, code_start, code_end);
        return false;
    }
    return true;
}

bool apply_static_analysis_bound(PS1Executable* executable, uint32_t text_size, std::string* error) {
    error->clear();
    PS1ExeHeader& header = executable->header;
    if (text_size == 0) {
        *error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size % 4 != 0) {
        *error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    if (uint64_t(header.load_address) + text_size > kRamEnd) {
        *error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    uint64_t covered_end = uint64_t(header.load_address) + std::min(text_size, header.payload_size);
    if (header.initial_pc < header.load_address || header.initial_pc >= covered_end) {
        *error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, header.initial_pc);
        return false;
    }
    if (text_size > header.payload_size) {
        // A reservation of the payload's whole pages is the one larger size that still means this payload.
        uint64_t page_rounded = (uint64_t(header.payload_size) + kPageBytes - 1) / kPageBytes * kPageBytes;
        if (text_size == page_rounded) return true;
        *error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                             "page-rounded reservation",
                             text_size, header.payload_size);
        return false;
    }
    if (text_size == header.payload_size) return true;
    if (text_size % kPageBytes != 0) {
        *error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (executable->payload.size() != header.payload_size) {
        *error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                             executable->payload.size(), header.payload_size);
        return false;
    }
    header.payload_size = text_size;
    executable->payload.resize(text_size);
    return true;
}

}  // namespace Krovaneth
