// guest-pack: wraps a raw guest program (the memory image objcopy extracts from the linked ELF)
// into one of the two containers the tests load.
//
//   guest-pack exe  IN.bin OUT.exe --load ADDR (--entry ADDR | --entry-from PROGRAM.elf) [--stack ADDR]
//   guest-pack bios IN.bin OUT.rom
//
// exe:  a PS-X EXE, a 2,048-byte header followed by the image padded to whole 2,048-byte
//       sectors. The header fields are checked the way the runtime's loader checks them, so a
//       program that packs also loads.
// bios: the image padded with zeros to the 512 KiB BIOS ROM; a larger image is refused.
//
// The input is read whole, the container is built in memory, then written to a temporary file
// beside the output and renamed into place: a failed run never leaves a partial or stale output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kExeHeaderSize = 2048;
constexpr uint32_t kExeSectorSize = 2048;
constexpr uint32_t kBiosImageSize = 512 * 1024;
constexpr uint32_t kRamBase = 0x80000000u;          // KSEG0 view of main RAM
constexpr uint32_t kRamEnd = 0x80200000u;           // 2 MiB
constexpr uint32_t kKseg0End = 0xA0000000u;
constexpr uint32_t kDefaultStackBase = 0x801FFF00u;

// Header layout (little-endian words).
constexpr size_t kExeMagicOffset = 0x000;
constexpr size_t kExeInitialPcOffset = 0x010;
constexpr size_t kExeLoadAddressOffset = 0x018;
constexpr size_t kExePayloadSizeOffset = 0x01C;
constexpr size_t kExeStackBaseOffset = 0x030;
constexpr size_t kExeRegionMarkerOffset = 0x04C;
constexpr char kExeMagic[] = "PS-X EXE";
constexpr char kExeRegionMarker[] = "Sony Computer Entertainment Inc. for North America area";

// ELF32 header fields read by --entry-from.
constexpr size_t kElfHeaderSize = 52;
constexpr size_t kElfMachineOffset = 0x12;
constexpr size_t kElfEntryOffset = 0x18;
constexpr uint16_t kElfMachineMips = 8;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: guest-pack exe IN.bin OUT.exe --load ADDR (--entry ADDR | --entry-from PROGRAM.elf)"
    " [--stack ADDR]\n"
    "       guest-pack bios IN.bin OUT.rom\n"
    "ADDR is a 32-bit number, hexadecimal with 0x or decimal.\n";

void pack_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

void pack_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("guest-pack: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Strict: the whole text must be one hexadecimal (0x...) or decimal number that fits in 32 bits.
bool pack_parse_u32(const char* text, uint32_t* value) {
    unsigned base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0') return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') digit = unsigned(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = unsigned(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = unsigned(*p - 'A' + 10);
        else return false;
        v = v * base + digit;
        if (v > 0xFFFFFFFFu) return false;
    }
    *value = uint32_t(v);
    return true;
}

// Reads at most `limit` bytes of `path`; callers that must refuse larger files pass one more
// than they accept and compare.
bool pack_read_file(const char* path, size_t limit, std::vector<uint8_t>* bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        pack_fail("cannot open '%s': %s", path, std::strerror(errno));
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    while (bytes->size() < limit) {
        size_t want = std::min(sizeof chunk, limit - bytes->size());
        ssize_t got = read(fd, chunk, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            pack_fail("cannot read '%s': %s", path, std::strerror(errno));
            close(fd);
            return false;
        }
        if (got == 0) break;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    close(fd);
    return true;
}

bool pack_write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        done += size_t(put);
    }
    return true;
}

// Temporary file in the output's own directory, so the rename cannot cross file systems.
bool pack_write_file_atomically(const char* path, const std::vector<uint8_t>& bytes) {
    std::string temp = std::string(path) + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        pack_fail("cannot create a temporary file next to '%s': %s", path, std::strerror(errno));
        return false;
    }
    // mkostemp makes the file private; an artefact gets the permissions of any other new file.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && pack_write_all(fd, bytes);
    int saved_errno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok && rename(temp.c_str(), path) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        pack_fail("cannot write '%s': %s", path, std::strerror(saved_errno));
    }
    return ok;
}

void pack_store_u32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t pack_load_u32(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + i]) << (8 * i);
    return v;
}

// The linker has already resolved the entry symbol into the ELF header; taking it from there
// spares the build a symbol-table lookup.
bool pack_read_elf_entry(const char* path, uint32_t* entry) {
    std::vector<uint8_t> header;
    if (!pack_read_file(path, kElfHeaderSize, &header)) return false;
    bool is_mips_elf32_le = header.size() == kElfHeaderSize && std::memcmp(header.data(), "\x7f" "ELF", 4) == 0 &&
                            header[4] == 1 /* 32-bit */ && header[5] == 1 /* little-endian */ &&
                            (header[kElfMachineOffset] | header[kElfMachineOffset + 1] << 8) == kElfMachineMips;
    if (!is_mips_elf32_le) {
        pack_fail("'%s' is not a 32-bit little-endian MIPS ELF file", path);
        return false;
    }
    *entry = pack_load_u32(header, kElfEntryOffset);
    return true;
}

struct ExeOptions {
    bool has_load = false;
    uint32_t load = 0;
    bool has_entry = false;
    uint32_t entry = 0;
    const char* entry_elf = nullptr;
    uint32_t stack = kDefaultStackBase;
    bool has_stack = false;
};

// Parses "--name value" pairs after the two file arguments; returns kExitUsage on any mistake.
int pack_parse_exe_options(int argc, char** argv, ExeOptions* options) {
    for (int i = 0; i < argc; i += 2) {
        const char* name = argv[i];
        uint32_t* value = nullptr;  // stays null for --entry-from, whose value is a path
        bool* seen;
        if (std::strcmp(name, "--load") == 0) {
            value = &options->load;
            seen = &options->has_load;
        } else if (std::strcmp(name, "--stack") == 0) {
            value = &options->stack;
            seen = &options->has_stack;
        } else if (std::strcmp(name, "--entry") == 0) {
            value = &options->entry;
            seen = &options->has_entry;
        } else if (std::strcmp(name, "--entry-from") == 0) {
            seen = &options->has_entry;
        } else {
            pack_fail("unknown option '%s'\n%s", name, kUsage);
            return kExitUsage;
        }
        if (i + 1 >= argc) {
            pack_fail("%s needs a value", name);
            return kExitUsage;
        }
        if (*seen && seen == &options->has_entry) {
            pack_fail("%s: give the entry point once, with --entry or --entry-from", name);
            return kExitUsage;
        }
        if (*seen) {
            pack_fail("%s given twice", name);
            return kExitUsage;
        }
        *seen = true;
        const char* text = argv[i + 1];
        if (!value) {
            options->entry_elf = text;
        } else if (!pack_parse_u32(text, value)) {
            pack_fail("%s '%s' is not a 32-bit number (hexadecimal with 0x, or decimal)", name, text);
            return kExitUsage;
        }
    }
    if (!options->has_load || !options->has_entry) {
        pack_fail("exe needs --load and one of --entry or --entry-from\n%s", kUsage);
        return kExitUsage;
    }
    return 0;
}

int pack_exe(const char* in_path, const char* out_path, int argc, char** argv) {
    ExeOptions options;
    if (int rc = pack_parse_exe_options(argc, argv, &options)) return rc;
    if (options.entry_elf && !pack_read_elf_entry(options.entry_elf, &options.entry)) return kExitFailure;

    if (options.load < kRamBase || options.load >= kRamEnd || options.load % 4 != 0) {
        pack_fail("load address 0x%08X must be a word-aligned address in KSEG0 RAM (0x%08X-0x%08X)",
                  options.load, kRamBase, kRamEnd - 1);
        return kExitFailure;
    }
    if (options.entry < kRamBase || options.entry >= kKseg0End || options.entry % 4 != 0) {
        pack_fail("entry point 0x%08X must be a word-aligned address in KSEG0 (0x%08X-0x%08X)",
                  options.entry, kRamBase, kKseg0End - 1);
        return kExitFailure;
    }

    std::vector<uint8_t> image;
    uint32_t room = kRamEnd - options.load;
    if (!pack_read_file(in_path, size_t(room) + 1, &image)) return kExitFailure;
    if (image.empty()) {
        pack_fail("'%s' is empty; an executable needs at least one instruction", in_path);
        return kExitFailure;
    }
    uint64_t payload_size = (image.size() + kExeSectorSize - 1) / kExeSectorSize * kExeSectorSize;
    if (payload_size > room) {
        pack_fail("'%s' (%zu bytes, %llu padded) loaded at 0x%08X runs past the end of RAM at 0x%08X",
                  in_path, image.size(), (unsigned long long)payload_size, options.load, kRamEnd);
        return kExitFailure;
    }

    std::vector<uint8_t> exe(kExeHeaderSize + payload_size, 0);
    std::memcpy(exe.data() + kExeMagicOffset, kExeMagic, std::strlen(kExeMagic));
    pack_store_u32(&exe, kExeInitialPcOffset, options.entry);
    pack_store_u32(&exe, kExeLoadAddressOffset, options.load);
    pack_store_u32(&exe, kExePayloadSizeOffset, uint32_t(payload_size));
    pack_store_u32(&exe, kExeStackBaseOffset, options.stack);
    std::memcpy(exe.data() + kExeRegionMarkerOffset, kExeRegionMarker, std::strlen(kExeRegionMarker));
    std::memcpy(exe.data() + kExeHeaderSize, image.data(), image.size());
    return pack_write_file_atomically(out_path, exe) ? 0 : kExitFailure;
}

int pack_bios(const char* in_path, const char* out_path, int argc, char** argv) {
    if (argc != 0) {
        pack_fail("bios takes no options, got '%s'\n%s", argv[0], kUsage);
        return kExitUsage;
    }
    std::vector<uint8_t> image;
    if (!pack_read_file(in_path, size_t(kBiosImageSize) + 1, &image)) return kExitFailure;
    if (image.empty()) {
        pack_fail("'%s' is empty; a BIOS image needs at least its reset vector", in_path);
        return kExitFailure;
    }
    if (image.size() > kBiosImageSize) {
        pack_fail("'%s' is larger than the %u-byte BIOS ROM", in_path, kBiosImageSize);
        return kExitFailure;
    }
    image.resize(kBiosImageSize, 0);
    return pack_write_file_atomically(out_path, image) ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        pack_fail("missing arguments\n%s", kUsage);
        return kExitUsage;
    }
    const char* mode = argv[1];
    if (std::strcmp(mode, "exe") == 0) return pack_exe(argv[2], argv[3], argc - 4, argv + 4);
    if (std::strcmp(mode, "bios") == 0) return pack_bios(argv[2], argv[3], argc - 4, argv + 4);
    pack_fail("unknown mode '%s'\n%s", mode, kUsage);
    return kExitUsage;
}
