// ZIP fixture writer: local headers and data in entry order, then the central directory and the
// end record.
#include "tests/support/zip_writer.h"

#include <zlib.h>

namespace {

// Appends the low 16 bits, low byte first, as ZIP stores its numbers; higher bits are dropped.
// Through put32, 0x04034b50 comes out as the bytes 50 4B 03 04.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put_text(std::vector<uint8_t>* out, const std::string& text) { out->insert(out->end(), text.begin(), text.end()); }

}  // namespace

std::string zip_fixture_deflate(const std::string& data, int level) {
    // Negative window bits make zlib write a raw stream without its header and checksum, the form
    // ZIP method 8 holds.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made by deflateInit2, so it comes after it. With that much
    // room, one Z_FINISH call can write the whole stream, and total_out then gives the real
    // length.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> zip_fixture_build(const std::vector<ZipFixtureEntry>& entries, size_t tail) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> directory;
    for (const ZipFixtureEntry& e : entries) {
        // Any method other than 8 writes the data unchanged, under the method number given.
        const std::string payload = e.method == 8 ? zip_fixture_deflate(e.data) : e.data;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        // The altered CRC and size go into the local header as well as the directory, so the two
        // agree with each other and differ only from the data.
        const uint32_t declared_crc = crc ^ e.crc_xor;
        // Ten bytes with a size_delta of -3 are declared as 7. The compressed size stays true, so
        // the next entry can still be found.
        const uint32_t declared_size = uint32_t(int64_t(e.data.size()) + e.size_delta);
        // Taken before the header is appended. A stored 5-byte entry named "a" takes 30 + 1 + 5
        // bytes, so the entry after it starts at 36.
        const uint32_t offset = uint32_t(out.size());
        put32(&out, 0x04034b50);
        put16(&out, 20);
        put16(&out, e.flags);
        put16(&out, e.method);
        put32(&out, 0);
        put32(&out, declared_crc);
        put32(&out, uint32_t(payload.size()));
        put32(&out, declared_size);
        put16(&out, uint32_t(e.name.size()));
        put16(&out, 0);
        put_text(&out, e.name);
        put_text(&out, payload);

        put32(&directory, 0x02014b50);
        put16(&directory, 20);
        put16(&directory, 20);
        put16(&directory, e.flags);
        put16(&directory, e.method);
        put32(&directory, 0);
        put32(&directory, declared_crc);
        put32(&directory, uint32_t(payload.size()));
        put32(&directory, declared_size);
        put16(&directory, uint32_t(e.name.size()));
        put16(&directory, 0);
        put16(&directory, 0);
        put16(&directory, 0);
        put16(&directory, 0);
        put32(&directory, 0);
        put32(&directory, offset);
        put_text(&directory, e.name);
    }
    // Must be read before the directory is appended, while out ends at the last entry's data.
    const uint32_t directory_offset = uint32_t(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    put32(&out, 0x06054b50);
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, uint32_t(entries.size()));
    put16(&out, uint32_t(entries.size()));
    put32(&out, uint32_t(directory.size()));
    put32(&out, directory_offset);
    // The field has 16 bits: a tail of 70000 declares 65535, leaving 4465 bytes past the declared
    // comment.
    put16(&out, uint32_t(tail > 65535 ? 65535 : tail));
    out.resize(out.size() + tail, 0);
    return out;
}
