// Fuzz target: whole mod package archives, as the installer reads them before writing anything.
// Whatever the bytes, a directory the reader accepts holds at most 4096 entries, names that are
// safe to join under a directory, at most 256 MiB of declared output and a root manifest; every
// entry it then hands out has exactly its declared size and CRC-32, and stored bytes lie inside
// the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "mods/mod_archive.h"
#include "mods/mod_zip.h"
#include "tests/support/zip_writer.h"

namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    const std::string manifest = "format_version = 5\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n";
    const std::string text = "[[overlay]]\nfile = \"data/a.bin\"\noffset = 4096\n";
    return {
        as_text(zip_fixture_build({{"manifest.toml", manifest, 8}})),
        as_text(zip_fixture_build({{"data\\", "", 0}, {"data\\a.bin", text, 0}, {"manifest.toml", manifest, 0}})),
        as_text(zip_fixture_build({{"manifest.toml", manifest, 8}, {"b.bin", std::string(200, 'b'), 8}}, 3)),
        as_text(zip_fixture_build({{"manifest.toml", manifest, 0, 0, 1}, {"../x", "x", 0}})),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace KrovanethV4;
    std::vector<ArchiveEntry> entries;
    if (!zip_read_directory(data, size, &entries, nullptr)) {
        check(entries.empty());
        return 0;
    }
    check(entries.size() <= kModArchiveMaxEntries);
    uint64_t expanded = 0;
    bool manifest = false;
    for (const ArchiveEntry& entry : entries) {
        const std::string tested = entry.is_directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        check(safe_archive_name(tested) && tested.find('\0') == std::string::npos);
        check(entry.name.find('\\') == std::string::npos);
        expanded += entry.uncompressed_size;
        manifest = manifest || (!entry.is_directory && entry.name == "manifest.toml");
    }
    check(expanded <= kModArchiveMaxExpandedBytes && manifest);
    ModBytes scratch;
    for (const ArchiveEntry& entry : entries) {
        if (entry.is_directory) continue;
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        if (!zip_entry_bytes(data, size, entry, &scratch, &bytes, &length, nullptr)) continue;
        check(length == entry.uncompressed_size && crc32_compute(bytes, length) == entry.crc32);
        if (entry.method == 0) check(bytes >= data && bytes + length <= data + size);
    }
    return 0;
}
