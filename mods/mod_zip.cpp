// ZIP reader: end record search, central directory walk, and verified entry bytes.
//
// All positions are 64-bit sums of 32-bit fields, so no field value can wrap a bound check.
#include "mods/mod_zip.h"

#include <algorithm>

#include "base/crc32.h"
#include "mods/mod_archive.h"
#include "mods/mod_deflate.h"

namespace KrovanethV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kZip64LocatorBytes = 20;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kCentralRecordBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
// The end record may be followed by a comment of up to 65,535 bytes.
constexpr size_t kEndSearchBytes = kEndRecordBytes + 65535;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagEncrypted = 1;

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Position of the end record, nearest to the end first; false when there is none in reach.
bool find_end_record(const uint8_t* archive, size_t size, size_t* at) {
    const size_t lowest = size > kEndSearchBytes ? size - kEndSearchBytes : 0;
    for (size_t pos = size - kEndRecordBytes;; --pos) {
        if (read32(archive + pos) == kEndSignature) {
            *at = pos;
            return true;
        }
        if (pos == lowest) return false;
    }
}

// ZIP64 is not read; it is told apart so that such an archive is refused by name rather than as a
// broken one. Its marks: a locator just before the end record, the end record's fields at their
// all-ones escape values, or an entry's sizes or offset escaped to a ZIP64 extra field.
bool zip64_end(const uint8_t* archive, size_t end) {
    if (end >= kZip64LocatorBytes && read32(archive + end - kZip64LocatorBytes) == kZip64LocatorSignature) return true;
    return read16(archive + end + 10) == 0xFFFF || read32(archive + end + 12) == 0xFFFFFFFF ||
           read32(archive + end + 16) == 0xFFFFFFFF;
}

bool zip64_entry(const uint8_t* record, size_t name_length, size_t extra_length) {
    if (read32(record + 20) != 0xFFFFFFFF && read32(record + 24) != 0xFFFFFFFF && read32(record + 42) != 0xFFFFFFFF)
        return false;
    const uint8_t* extra = record + kCentralRecordBytes + name_length;
    for (size_t at = 0; at + 4 <= extra_length; at += 4 + read16(extra + at + 2))
        if (read16(extra + at) == kZip64ExtraId) return true;
    return false;
}

// A name from an archive as it would be joined: '\' is a separator there, and a NUL byte would
// cut the path the system sees short of the name that was checked.
bool safe_entry_name(const std::string& tested) {
    return tested.find('\0') == std::string::npos && safe_archive_name(tested);
}

}  // namespace

bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ArchiveEntry>* entries,
                        std::string* error) {
    entries->clear();
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");
    size_t end = 0;
    if (!find_end_record(archive, size, &end)) return fail(error, "ZIP end record is missing");
    if (zip64_end(archive, end)) return fail(error, "ZIP64 archives are not supported");
    const uint32_t count = read16(archive + end + 10);
    const uint64_t directory_size = read32(archive + end + 12);
    const uint64_t directory_offset = read32(archive + end + 16);
    if (count > kModArchiveMaxEntries || directory_offset + directory_size > size)
        return fail(error, "ZIP central directory is invalid");

    std::vector<ArchiveEntry> found;
    found.reserve(count);
    uint64_t pos = directory_offset;
    uint64_t expanded = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - pos < kCentralRecordBytes || read32(archive + pos) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        const uint8_t* record = archive + pos;
        if (read16(record + 8) & kFlagEncrypted) return fail(error, "encrypted ZIP entries are not supported");
        ArchiveEntry entry;
        entry.method = read16(record + 10);
        if (entry.method != kMethodStored && entry.method != kMethodDeflate)
            return fail(error, "ZIP compression method is not supported");
        const uint64_t name_length = read16(record + 28);
        const uint64_t next = pos + kCentralRecordBytes + name_length + read16(record + 30) + read16(record + 32);
        if (next > size) return fail(error, "ZIP entry name is truncated");
        if (zip64_entry(record, size_t(name_length), read16(record + 30)))
            return fail(error, "ZIP64 archives are not supported");
        entry.crc32 = read32(record + 16);
        entry.compressed_size = read32(record + 20);
        entry.uncompressed_size = read32(record + 24);
        entry.local_header_offset = read32(record + 42);
        entry.name.assign(reinterpret_cast<const char*>(record + kCentralRecordBytes), size_t(name_length));
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string tested = entry.is_directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
        if (!safe_entry_name(tested)) return fail(error, "unsafe ZIP path: " + entry.name);
        expanded += entry.uncompressed_size;
        if (expanded > kModArchiveMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        found.push_back(std::move(entry));
        pos = next;
    }
    const bool has_manifest = std::any_of(found.begin(), found.end(), [](const ArchiveEntry& entry) {
        return !entry.is_directory && entry.name == "manifest.toml";
    });
    if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");
    *entries = std::move(found);
    return true;
}

bool zip_entry_bytes(const uint8_t* archive, size_t size, const ArchiveEntry& entry, ModBytes* scratch,
                     const uint8_t** data, size_t* length, std::string* error) {
    const uint64_t header = entry.local_header_offset;
    if (header + kLocalHeaderBytes > size || read32(archive + header) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint64_t start = header + kLocalHeaderBytes + read16(archive + header + 26) + read16(archive + header + 28);
    if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t* payload = archive + start;
    const uint8_t* bytes = nullptr;
    if (entry.method == kMethodStored) {
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        bytes = payload;
    } else {
        if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, scratch))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
        bytes = scratch->data();
    }
    if (crc32_compute(bytes, entry.uncompressed_size) != entry.crc32)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    *data = bytes;
    *length = entry.uncompressed_size;
    return true;
}

}  // namespace KrovanethV4
