// ZIP reader for mod package archives: the whole archive lies in memory, its central directory is
// walked and checked completely before anything is written, and each file entry is then handed
// out verified, one at a time.
//
// Everything in the archive is untrusted. The directory walk refuses encrypted entries, methods
// other than stored (0) and deflate (8), names `safe_archive_name` rejects (after every '\' is
// turned into '/'), more than 4096 entries and more than 256 MiB of declared output, so that a
// name that survives the walk can be joined under a staging directory as it is. An entry's bytes
// are only believed once they have the declared size and CRC-32. Only the central directory's
// sizes, method and CRC count; the local header is used to find the data and nothing else.
// External attributes (permissions, links) are never read, so nothing but plain files and
// directories can come out of an archive. ZIP64, multi-disk archives and encryption are not
// supported. No shared state: any thread may read any archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Most central directory records an archive may have.
constexpr uint32_t kModArchiveMaxEntries = 4096;
// Most bytes all entries of one archive may expand to together: 256 MiB.
constexpr uint64_t kModArchiveMaxExpandedBytes = 268435456;

// One central directory record. `name` has every '\' turned into '/'; a directory entry keeps its
// trailing '/'.
struct ArchiveEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

// Walks the central directory of a whole archive into *entries (replaced), in directory order,
// and makes sure the root holds a "manifest.toml" file. False with one message in *error (may be
// null) on the first problem; nothing outside the arguments is touched either way.
bool zip_read_directory(const uint8_t* archive, size_t size, std::vector<ArchiveEntry>* entries,
                        std::string* error);

// The verified bytes of one file entry of the same archive: a stored entry's data in place, or a
// deflated entry decoded into *scratch; *data and *length then name them. False with one message
// in *error (may be null) for a bad local header, data past the end, inconsistent stored sizes, a
// stream that does not decode to exactly the declared size, or a CRC-32 mismatch.
bool zip_entry_bytes(const uint8_t* archive, size_t size, const ArchiveEntry& entry, ModBytes* scratch,
                     const uint8_t** data, size_t* length, std::string* error);

}  // namespace KrovanethV4
