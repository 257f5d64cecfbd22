// CHD version 5 container: header, hunk map, metadata list and hunk reads.
//
// Open reads the 124-byte header and turns the hunk map into one entry per hunk. The map of a
// compressed file is itself compressed: first every hunk's storage type, Huffman coded with runs,
// then per hunk the fields its type needs (compressed length and CRC-16, or the number of the
// earlier hunk it copies), all in one bit stream; its CRC-16 covers the decoded map as 12-byte
// big-endian records (type, 24-bit length, 48-bit offset, CRC). Copies are resolved while the map
// is read, so every entry names bytes in the file, or none for an unwritten hunk of an
// uncompressed file.
#include "disc/chd_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/user_file.h"
#include "disc/chd_huffman.h"

namespace PS1 {

namespace {

// Turns a CHD on disk into random access by hunk number. chd_open checks the header, builds the
// map with one of two readers chosen by the first codec slot, and creates the decoders last; from
// then on chd_read needs just the map entry to find, decode and check a hunk. File access goes
// through read_at, which tests each range against the size taken at open. The metadata walk starts
// from the head of the list on each call and keeps no position. Reads change the scratch buffer,
// decoder state and counters in ChdFile, so two threads must not read through one ChdFile at once.
constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMapHeaderBytes = 16;
constexpr uint32_t kMetaHeaderBytes = 16;
// A CD image has one metadata entry a track; a longer chain is damage or a loop.
constexpr uint32_t kMaxMetadataEntries = 4096;

// Storage types of the map.
enum : uint8_t {
    kTypeCodec0 = 0,  // 0 to 3: compressed by compressors[type]
    kTypeNone = 4,
    kTypeSelf = 5,
    kTypeParent = 6,
    // The two run codes and the Self0, Self1 shorthands exist only in the packed map. Once it is
    // read, an entry's type is 0 to 3, kTypeNone or kTypeZero, and chd_read relies on that.
    kTypeRleSmall = 7,
    kTypeRleLarge = 8,
    kTypeSelf0 = 9,
    kTypeSelf1 = 10,
    kTypeParentSelf = 11,
    kTypeParent0 = 12,
    kTypeParent1 = 13,
    kTypeZero = 255,  // ours: an unwritten hunk of an uncompressed file reads as zeros
};

// The defaults matter: an entry left untouched reads as zeros, and a copy's CRC record is built
// from the zero length and CRC. While the compressed map is being read, offset briefly holds a
// hunk number for a copy; afterwards it is a byte position.
struct MapEntry {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
    uint8_t type = kTypeZero;
};

// Big-endian, for up to 4 bytes; a fifth would push the first out of the 32-bit result. be64 does
// the same for up to 8.
uint32_t be(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

uint64_t be64(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

// fd starts at -1 so that chd_close can tell a file that never opened. compressed is scratch space
// for chd_read, kept between calls to reuse its capacity.
struct ChdFile {
    int fd = -1;
    uint64_t file_bytes = 0;
    ChdHeader header;
    ChdStats stats;
    std::vector<MapEntry> map;
    std::vector<uint8_t> compressed;
    ChdDecoders* decoders = nullptr;
};

namespace {

// Takes the running CRC as an argument, so a long input can be fed in pieces, as the map records
// are. From 0xFFFF, a byte 0xFF gives index 0xFF ^ 0xFF = 0 and the result 0xFF00.
uint16_t crc16_update(uint16_t crc, const uint8_t* data, size_t length) {
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            // Shifts one byte through the polynomial. For i = 1, c reaches 0x8000 after seven
            // shifts and the eighth folds in the polynomial, so t[1] = 0x1021.
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc << 8) ^ table[(crc >> 8) ^ data[i]]);
    return crc;
}

}  // namespace

uint16_t chd_crc16(const uint8_t* data, size_t length) { return crc16_update(0xFFFF, data, length); }

namespace {

// Compares by subtraction because offset + length could wrap for 64-bit values taken from the
// file. With 1,000 bytes, offset 990 and length 20 fail, as 20 is more than the 10 left. The first
// test keeps the subtraction from going below zero.
bool fits(const ChdFile& f, uint64_t offset, uint64_t length) {
    return offset <= f.file_bytes && length <= f.file_bytes - offset;
}

bool read_at(const ChdFile& f, uint8_t* out, size_t length, uint64_t offset) {
    if (!fits(f, offset, length)) return false;
    size_t done = 0;
    // pread may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // until the range is full. A return of 0 is the end of the file, possible here if it shrank
    // after open, and counts as failure.
    while (done < length) {
        ssize_t got = ::pread(f.fd, out + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool parse_header(ChdFile& f, std::string& error) {
    uint8_t h[kHeaderBytes];
    // Reads just the signature, header length and version first, so that a short file or another
    // version gets its own message before the full version 5 header is required.
    if (f.file_bytes < 16 || !read_at(f, h, 16, 0) || std::memcmp(h, "MComprHD", 8) != 0) {
        error = "not a CHD file (no MComprHD signature)";
        return false;
    }
    ChdHeader& hd = f.header;
    hd.version = be(h + 12, 4);
    if (hd.version != 5) {
        error = "unsupported CHD version " + std::to_string(hd.version) + " (only version 5 is read)";
        return false;
    }
    if (be(h + 8, 4) != kHeaderBytes || !read_at(f, h, kHeaderBytes, 0)) {
        error = "truncated or malformed CHD header";
        return false;
    }
    for (int i = 0; i < 4; ++i) hd.compressors[i] = be(h + 16 + 4 * i, 4);
    hd.logical_bytes = be64(h + 32, 8);
    hd.map_offset = be64(h + 40, 8);
    hd.meta_offset = be64(h + 48, 8);
    hd.hunk_bytes = be(h + 56, 4);
    hd.unit_bytes = be(h + 60, 4);
    // Bytes 104 to 123 hold the SHA-1 of the parent, all zero for a file that stands alone.
    for (int i = 104; i < 124; ++i) {
        if (h[i] != 0) {
            error = "the CHD needs a parent CHD, which is not supported";
            return false;
        }
    }
    if (hd.hunk_bytes == 0 || hd.hunk_bytes > kChdMaxHunkBytes) {
        error = "CHD hunk size " + std::to_string(hd.hunk_bytes) + " is out of range";
        return false;
    }
    if (hd.logical_bytes > kChdMaxLogicalBytes) {
        error = "CHD logical size is larger than any CD";
        return false;
    }
    // Rounds up so that a partly filled last hunk counts: 50,000 bytes in hunks of 19,584 make 3.
    // The cast loses nothing because the logical size was capped just above, at about 2.2 billion,
    // and must stay after that check.
    hd.hunk_count = uint32_t((hd.logical_bytes + hd.hunk_bytes - 1) / hd.hunk_bytes);
    for (uint32_t tag : hd.compressors) {
        if (tag != 0 && !chd_cd_codec_known(tag)) {
            char name[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
            // The tag comes from the file and goes into a message, so unprintable bytes become
            // question marks. A zero byte is kept and ends the name early.
            for (char& c : name) if (c != 0 && (c < 0x20 || c > 0x7E)) c = '?';
            error = std::string("unsupported CHD codec '") + name + "'";
            return false;
        }
    }
    // Also bounds the map: hunks of at least 2,448 bytes under the logical size cap give at most
    // 900,000 entries, and read_compressed_map allocates that many before it has decoded any
    // types.
    if (hd.compressors[0] != 0 && hd.hunk_bytes % kChdFrameBytes != 0) {
        error = "CD codecs need whole 2,448-byte frames per hunk";
        return false;
    }
    return true;
}

// The map is a plain array of 4-byte block numbers, counted in units of the hunk size. Block 3
// with hunks of 19,584 bytes means file offset 58,752.
bool read_uncompressed_map(ChdFile& f, std::string& error) {
    const ChdHeader& hd = f.header;
    std::vector<uint8_t> raw;
    // The buffer is sized only when the whole array lies in the file. Otherwise raw stays empty,
    // and the size comparison below turns that into the error.
    if (fits(f, hd.map_offset, uint64_t(hd.hunk_count) * 4)) raw.resize(size_t(hd.hunk_count) * 4);
    if (raw.size() != size_t(hd.hunk_count) * 4 || !read_at(f, raw.data(), raw.size(), hd.map_offset)) {
        error = "CHD hunk map runs past the end of the file";
        return false;
    }
    f.map.resize(hd.hunk_count);
    for (uint32_t i = 0; i < hd.hunk_count; ++i) {
        uint64_t block = be(&raw[size_t(i) * 4], 4);
        MapEntry& e = f.map[i];
        if (block == 0) continue;  // never written
        e.type = kTypeNone;
        e.offset = block * hd.hunk_bytes;
        e.length = hd.hunk_bytes;
        if (!fits(f, e.offset, e.length)) {
            error = "CHD hunk " + std::to_string(i) + " lies past the end of the file";
            return false;
        }
    }
    return true;
}

// Extends the CRC by one record; the caller starts it at 0xFFFF and passes hunks in order. The
// type is the resolved one, so Self0 and Self1 are hashed as kTypeSelf with the hunk number in the
// offset field.
void crc_map_record(uint16_t& crc, const MapEntry& e, uint8_t type) {
    uint8_t r[12] = {type, uint8_t(e.length >> 16), uint8_t(e.length >> 8), uint8_t(e.length),
                     uint8_t(e.offset >> 40), uint8_t(e.offset >> 32), uint8_t(e.offset >> 24),
                     uint8_t(e.offset >> 16), uint8_t(e.offset >> 8), uint8_t(e.offset),
                     uint8_t(e.crc >> 8), uint8_t(e.crc)};
    crc = crc16_update(crc, r, sizeof r);
}

// Needs two passes over the hunks because all types come before the first length or CRC in the bit
// stream. Both passes share one reader, which the tree import leaves at the first type code.
bool read_compressed_map(ChdFile& f, std::string& error) {
    const ChdHeader& hd = f.header;
    uint8_t mh[kMapHeaderBytes];
    if (!read_at(f, mh, sizeof mh, hd.map_offset)) {
        error = "CHD map header runs past the end of the file";
        return false;
    }
    const uint32_t map_bytes = be(mh, 4);
    // Data offsets are not stored per hunk. Hunks with data of their own lie back to back from
    // here, so the second pass finds each offset by adding up lengths.
    const uint64_t first_offset = be64(mh + 4, 6);
    const uint16_t map_crc = uint16_t(be(mh + 10, 2));
    const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // chd_bits_read returns 32 bits, so a wider field would lose its top bits.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
        error = "CHD map field widths are out of range";
        return false;
    }
    // Checked before the buffer is sized, so a stated length costs no more than the file holds.
    std::vector<uint8_t> data;
    // The sum cannot wrap, since the map header was just read from map_offset.
    if (fits(f, hd.map_offset + kMapHeaderBytes, map_bytes)) data.resize(map_bytes);
    if (data.size() != map_bytes || !read_at(f, data.data(), data.size(), hd.map_offset + kMapHeaderBytes)) {
        error = "CHD map runs past the end of the file";
        return false;
    }
    ChdBitReader bits{data.data(), data.size(), 0};
    ChdHuffman huff;
    chd_huffman_init(huff, 16, 8);
    if (!chd_huffman_import_tree_rle(huff, bits, error)) {
        error = "CHD map: " + error;
        return false;
    }

    f.map.assign(hd.hunk_count, MapEntry{});
    uint8_t last_type = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < hd.hunk_count; ++i) {
        if (repeat > 0) {
            f.map[i].type = last_type;
            --repeat;
            continue;
        }
        uint32_t v = chd_huffman_decode(huff, bits);
        if (v == kTypeRleSmall) {
            // The run code stands for this hunk too, so a count of 0 covers three hunks: this one
            // and two more. A run before any plain type repeats type 0.
            repeat = 2 + chd_huffman_decode(huff, bits);
            f.map[i].type = last_type;
        } else if (v == kTypeRleLarge) {
            // Continues where the small run ends: that one reaches 2 + 15 = 17 further hunks, this
            // one starts at 18. High part 1 and low part 3 give 18 + 16 + 3 = 37 more. The two
            // parts must be read in this order, hence the separate statements.
            repeat = 2 + 16 + (chd_huffman_decode(huff, bits) << 4);
            repeat += chd_huffman_decode(huff, bits);
            f.map[i].type = last_type;
        } else if (v < 16) {
            f.map[i].type = last_type = uint8_t(v);
        } else {
            error = "CHD map holds a code that names no storage type";
            return false;
        }
        if (bits.overflowed()) {
            error = "CHD map runs past its stated length";
            return false;
        }
    }

    uint64_t offset = first_offset;
    // Lets nearby copies skip the hunk number. After a Self naming 40, Self1 gives 41, Self0 gives
    // 41 again and the next Self1 gives 42.
    uint64_t last_self = 0;
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < hd.hunk_count; ++i) {
        MapEntry& e = f.map[i];
        const uint8_t stored = e.type;
        uint8_t record_type = stored;
        switch (stored) {
        case 0: case 1: case 2: case 3:
            if (hd.compressors[stored] == 0) {
                error = "CHD hunk " + std::to_string(i) + " names an unset codec";
                return false;
            }
            e.offset = offset;
            e.length = chd_bits_read(bits, length_bits);
            e.crc = uint16_t(chd_bits_read(bits, 16));
            offset += e.length;
            break;
        case kTypeNone:
            e.offset = offset;
            e.length = hd.hunk_bytes;
            e.crc = uint16_t(chd_bits_read(bits, 16));
            offset += e.length;
            break;
        case kTypeSelf:
            last_self = chd_bits_read(bits, self_bits);
            e.offset = last_self;
            break;
        case kTypeSelf1:
            ++last_self;
            [[fallthrough]];
        case kTypeSelf0:
            record_type = kTypeSelf;
            e.offset = last_self;
            break;
        case kTypeParent: case kTypeParentSelf: case kTypeParent0: case kTypeParent1:
            error = "the CHD needs a parent CHD, which is not supported";
            return false;
        default:
            error = "CHD map holds an unknown storage type";
            return false;
        }
        // Fields read past the end came back as zero bits, so this has to come before the entry is
        // hashed or used.
        if (bits.overflowed()) {
            error = "CHD map runs past its stated length";
            return false;
        }
        e.type = record_type;
        // Must run before a copy is replaced by its source entry, because the CRC covers the
        // copied hunk's number, not the resolved offset, length and CRC.
        crc_map_record(crc, e, record_type);
        if (record_type == kTypeSelf) {
            // A copy names an earlier hunk, which is already resolved to bytes in the file.
            if (e.offset >= i) {
                error = "CHD hunk " + std::to_string(i) + " copies a hunk that does not precede it";
                return false;
            }
            // Takes over type, offset, length and CRC together, so chd_read handles a copy like
            // its source. A copy of a copy works too, as the earlier one already holds file bytes.
            e = f.map[size_t(e.offset)];
        } else if (!fits(f, e.offset, e.length)) {
            error = "CHD hunk " + std::to_string(i) + " lies past the end of the file";
            return false;
        }
    }
    if (crc != map_crc) {
        error = "CHD map fails its CRC check";
        return false;
    }
    return true;
}

}  // namespace

ChdFile* chd_open(const std::string& path, std::string& error) {
    ChdFile* f = new (std::nothrow) ChdFile;
    if (f == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    f->fd = user_file_open(path.c_str());
    struct stat info {};
    if (f->fd < 0 || ::fstat(f->fd, &info) != 0) {
        error = "cannot open the CHD file";
        chd_close(f);
        return nullptr;
    }
    f->file_bytes = uint64_t(info.st_size);
    // The header has to come first, since its first codec slot decides which map format follows.
    bool ok = parse_header(*f, error) &&
              (f->header.compressors[0] == 0 ? read_uncompressed_map(*f, error) : read_compressed_map(*f, error));
    if (ok && (f->decoders = chd_decoders_create()) == nullptr) {
        error = "out of memory";
        ok = false;
    }
    if (!ok) {
        chd_close(f);
        return nullptr;
    }
    return f;
}

void chd_close(ChdFile* f) {
    if (f == nullptr) return;
    if (f->fd >= 0) ::close(f->fd);
    chd_decoders_destroy(f->decoders);
    delete f;
}

const ChdHeader& chd_get_header(const ChdFile& f) { return f.header; }
const ChdStats& chd_get_stats(const ChdFile& f) { return f.stats; }

// Entries form a linked list by file offset, ended by an offset of 0. The index counts only
// entries with the wanted tag: with tags A, B, A, index 1 of A is the third entry.
ChdMetadataResult chd_get_metadata(ChdFile& f, uint32_t tag, uint32_t index, std::string& data, std::string& error) {
    uint64_t offset = f.header.meta_offset;
    uint32_t seen = 0;
    for (uint32_t walked = 0; offset != 0; ++walked) {
        if (walked == kMaxMetadataEntries) {
            error = "CHD metadata list loops or is too long";
            return ChdMetadataResult::failed;
        }
        uint8_t h[kMetaHeaderBytes];
        if (!read_at(f, h, sizeof h, offset)) {
            error = "CHD metadata entry lies past the end of the file";
            return ChdMetadataResult::failed;
        }
        const uint32_t entry_tag = be(h, 4);
        // The length is 24 bits wide and sits after a flags byte at h[4], which is not looked at.
        const uint32_t length = be(h + 5, 3);
        // seen goes up only when the tag matches, because the right side is not evaluated
        // otherwise.
        if (entry_tag == tag && seen++ == index) {
            if (!fits(f, offset + kMetaHeaderBytes, length)) {
                error = "CHD metadata entry lies past the end of the file";
                return ChdMetadataResult::failed;
            }
            data.resize(length);
            if (!read_at(f, reinterpret_cast<uint8_t*>(data.data()), length, offset + kMetaHeaderBytes)) {
                error = "CHD metadata entry lies past the end of the file";
                return ChdMetadataResult::failed;
            }
            return ChdMetadataResult::found;
        }
        offset = be64(h + 8, 8);
    }
    return ChdMetadataResult::not_found;
}

// After a false return out may already be partly or wholly overwritten, for example when the CRC
// fails, so the caller must not keep its contents.
bool chd_read(ChdFile& f, uint32_t hunk, uint8_t* out, std::string& error) {
    const ChdHeader& hd = f.header;
    if (hunk >= hd.hunk_count) {
        error = "CHD hunk " + std::to_string(hunk) + " is out of range";
        return false;
    }
    const MapEntry& e = f.map[hunk];
    ++f.stats.hunks_decoded;
    if (e.type == kTypeZero) {
        std::memset(out, 0, hd.hunk_bytes);
        return true;
    }
    if (e.type == kTypeNone) {
        ++f.stats.stored_hunks;
        if (!read_at(f, out, hd.hunk_bytes, e.offset)) {
            error = "cannot read CHD hunk " + std::to_string(hunk);
            return false;
        }
    } else {
        f.compressed.resize(e.length);
        if (!read_at(f, f.compressed.data(), e.length, e.offset)) {
            error = "cannot read CHD hunk " + std::to_string(hunk);
            return false;
        }
        uint32_t rebuilt = 0;
        // e.type can index the codec slots because just 0 to 3 are left here, and the map reader
        // refused any type whose slot is empty.
        if (!chd_decode_cd_hunk(*f.decoders, hd.compressors[e.type], f.compressed.data(), e.length, out, hd.hunk_bytes,
                                &rebuilt, error)) {
            error = "CHD hunk " + std::to_string(hunk) + ": " + error;
            return false;
        }
        ++f.stats.codec_hunks[e.type];
        f.stats.frames_ecc_rebuilt += rebuilt;
    }
    // The files of an uncompressed CHD carry no per-hunk CRC.
    if (hd.compressors[0] != 0 && chd_crc16(out, hd.hunk_bytes) != e.crc) {
        error = "CHD hunk " + std::to_string(hunk) + " fails its CRC check";
        return false;
    }
    return true;
}

}  // namespace PS1
