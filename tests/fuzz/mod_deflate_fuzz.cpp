// Fuzz target: raw DEFLATE streams of any shape, as a ZIP entry hands them over. The first two
// input bytes are the announced size. The decoder must never produce more than announced, must
// produce exactly that on success, and wherever zlib also accepts the stream, the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mod_deflate.h"

namespace {

// zlib's raw inflate with the same ceiling; false when zlib refuses or the size differs.
bool zlib_inflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->assign(expected + 1, 0);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    out->resize(produced);
    return rc == Z_STREAM_END && produced == expected;
}

std::string packed(const std::string& text, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 2, '\0');
    out[0] = char(text.size() & 0xFF);
    out[1] = char(text.size() >> 8);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[2]);
    z.avail_out = uInt(out.size() - 2);
    deflate(&z, Z_FINISH);
    out.resize(2 + z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    const std::string text = "[[overlay]]\nfile = \"data/a.bin\"\noffset = 4096\n[[overlay]]\nfile = \"data/b.bin\"\n";
    std::vector<std::string> seeds;
    for (int level : {0, 1, 6, 9}) seeds.push_back(packed(text, level));
    seeds.push_back(packed(std::string(300, 'x'), 1));
    seeds.push_back(std::string("\x03\x00\x01\x03\x00\xFC\xFF" "abc", 10));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t expected = size_t(data[0]) | size_t(data[1]) << 8;
    std::vector<uint8_t> ours, theirs;
    const bool ok = KrovanethV4::inflate_deflate(data + 2, size - 2, expected, &ours);
    if (ours.size() > expected || (ok && ours.size() != expected)) std::abort();
    if (ok && zlib_inflate(data + 2, size - 2, expected, &theirs) && theirs != ours) std::abort();
    return 0;
}
