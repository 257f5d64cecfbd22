// Fuzz target: an ISO 9660 directory extent as read from a disc. The first four bytes give the
// recorded extent size, the rest is the extent's sectors (padded with zeros to whole sectors).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disc/iso_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t recorded;
    std::memcpy(&recorded, data, 4);
    size_t body = size - 4;
    std::vector<uint8_t> extent((body + 2047) / 2048 * 2048, 0);
    if (body) std::memcpy(extent.data(), data + 4, body);

    std::vector<PS1::ISOFileEntry> entries;
    PS1::iso_walk_directory(extent.data(), extent.size(), recorded, entries);
    for (const auto& e : entries)
        if (e.name.size() > 222 || e.name == "." || e.name == "..") __builtin_trap();

    // Every offset as the start of a record, with exactly the bytes that follow it.
    for (size_t at = 0; at < body; ++at) {
        PS1::ISOFileEntry e;
        PS1::ISOReader::ParseDirectoryRecord(data + 4 + at, body - at, e);
    }
    return 0;
}

namespace {

void append_record(std::string& out, const std::string& id, uint32_t lba, uint32_t size, bool dir) {
    std::string r(33 + id.size() + (id.size() % 2 ? 0 : 1), '\0');
    r[0] = char(r.size());
    std::memcpy(&r[2], &lba, 4);
    std::memcpy(&r[10], &size, 4);
    r[25] = dir ? 2 : 0;
    r[32] = char(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    out += r;
}

}  // namespace

// Starting points for the fixed-seed replay driver.
std::vector<std::string> fuzz_seeds() {
    std::string one(4, '\0');
    uint32_t size = 4096;
    std::memcpy(&one[0], &size, 4);
    append_record(one, std::string(1, '\0'), 20, 4096, true);
    append_record(one, std::string(1, '\1'), 18, 2048, true);
    append_record(one, "SYSTEM.CNF;1", 30, 68, false);
    append_record(one, "DATA", 22, 0, true);
    one.resize(4 + 2048, '\0');
    append_record(one, "MOVIE.STR;1", 40, 5000, false);
    return {one};
}
