// Small ISO 9660 images, cooked or wrapped into raw Mode 2 Form 1 sectors.
#include "tests/support/iso9660_writer.h"

#include <cstring>
#include <stdexcept>

#include "disc/chd_cd_sector.h"

namespace {

// Plans a disc completely before writing it: build_iso9660 sorts the files into directory lists,
// gives each directory and file an extent, then fills a zeroed image from those numbers. The
// extent maps in IsoImage link the two passes. dir_sectors and write_dir must pack records by the
// same rule, or a directory would outgrow the extent planned for it. The raw helpers put frame
// headers around finished sectors or plain fill bytes.
constexpr uint32_t kSector = 2048;

// ISO 9660 stores these numbers twice, little-endian then big-endian: 0x0800 becomes 00 08 08 00.
void put_both16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

void put_both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(v >> (8 * (3 - i)));
}

std::vector<uint8_t> dir_record(const std::string& id, uint32_t lba, uint32_t size, bool dir) {
    size_t len = 33 + id.size();
    // Records have even length: "SYSTEM.CNF;1" has 12 characters, giving 45 and then 46. The
    // length is stored in one byte, so an id may have at most 221 characters.
    if (len % 2) ++len;
    std::vector<uint8_t> r(len, 0);
    r[0] = uint8_t(len);
    put_both32(&r[2], lba);
    put_both32(&r[10], size);
    r[18] = 126, r[19] = 1, r[20] = 1;  // 2026-01-01
    r[25] = dir ? 0x02 : 0x00;
    put_both16(&r[28], 1);
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return r;
}

struct Entry {
    std::string id;  // on-disc identifier
    std::string key; // path as given
    bool dir;
};

// Sectors a directory with these entries (plus "." and "..") needs.
uint32_t dir_sectors(const std::vector<Entry>& entries) {
    // Starts with the records for "." and "..", whose one-byte ids make each 34 bytes long.
    uint32_t sectors = 1, used = 34 * 2;
    for (const Entry& e : entries) {
        uint32_t len = dir_record(e.id, 0, 0, e.dir).size();
        // A record that would straddle the boundary moves to a new sector: with 2,010 bytes used,
        // a 46-byte record starts the next one at 0.
        if (used + len > kSector) ++sectors, used = 0;
        used += len;
    }
    return sectors;
}

void write_dir(std::vector<uint8_t>& img, uint32_t lba, uint32_t self_size, uint32_t parent_lba, uint32_t parent_size,
               const std::vector<Entry>& entries, const IsoImage& layout) {
    size_t pos = size_t(lba) * kSector;
    size_t sector_end = pos + kSector;
    auto put = [&](const std::vector<uint8_t>& rec) {
        if (pos + rec.size() > sector_end) pos = sector_end, sector_end += kSector;
        std::memcpy(&img[pos], rec.data(), rec.size());
        pos += rec.size();
    };
    // The single bytes 0 and 1 are the ids ISO 9660 reserves for the directory itself and its
    // parent.
    put(dir_record(std::string(1, '\0'), lba, self_size, true));
    put(dir_record(std::string(1, '\1'), parent_lba, parent_size, true));
    // at() throws for a key without an extent, so layout must be complete before this runs.
    for (const Entry& e : entries) put(dir_record(e.id, layout.extent_lba.at(e.key), layout.extent_size.at(e.key), e.dir));
}

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

IsoImage build_iso9660(const IsoImageSpec& spec) {
    IsoImage out;
    std::vector<Entry> root;
    std::map<std::string, std::vector<Entry>> subdirs;
    std::map<std::string, const IsoFileSpec*> files;
    for (const IsoFileSpec& f : spec.files) {
        size_t slash = f.path.find('/');
        files[f.path] = &f;
        if (slash == std::string::npos) {
            root.push_back({f.path + ";1", f.path, false});
            continue;
        }
        std::string dir = f.path.substr(0, slash);
        // Tested before the next line creates the key, so the root lists each subdirectory once
        // however many files it holds.
        if (!subdirs.count(dir)) root.push_back({dir, dir, true});
        subdirs[dir].push_back({f.path.substr(slash + 1) + ";1", f.path, false});
    }

    uint32_t next = 18;
    out.extent_lba[""] = next;
    out.extent_size[""] = dir_sectors(root) * kSector;
    next += dir_sectors(root);
    for (const auto& [dir, entries] : subdirs) {
        out.extent_lba[dir] = next;
        out.extent_size[dir] = dir_sectors(entries) * kSector;
        next += dir_sectors(entries);
    }
    for (const auto& [path, f] : files) {
        out.extent_lba[path] = next;
        out.extent_size[path] = uint32_t(f->data.size());
        // Rounds up to whole sectors: 2,049 bytes take two. An empty file takes none and shares
        // its sector number with whatever follows.
        next += uint32_t((f->data.size() + kSector - 1) / kSector);
    }
    out.cooked.assign(size_t(next) * kSector, 0);
    std::vector<uint8_t>& img = out.cooked;

    uint8_t* pvd = &img[16 * kSector];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 8, ' ', 64);
    std::memcpy(pvd + 8, "PLAYSTATION", 11);
    // Cut at 32 characters; the spaces set above pad a shorter name.
    std::memcpy(pvd + 40, spec.volume_id.data(), std::min<size_t>(32, spec.volume_id.size()));
    put_both32(pvd + 80, next);
    put_both16(pvd + 120, 1);
    put_both16(pvd + 124, 1);
    put_both16(pvd + 128, kSector);
    std::vector<uint8_t> root_rec = dir_record(std::string(1, '\0'), out.extent_lba[""], out.extent_size[""], true);
    // The one-byte id makes this record exactly 34 bytes, the size of the descriptor's root field.
    std::memcpy(pvd + 156, root_rec.data(), 34);
    pvd[881] = 1;
    uint8_t* term = &img[17 * kSector];
    term[0] = 0xFF;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;

    uint32_t root_lba = out.extent_lba[""], root_size = out.extent_size[""];
    // The root is its own parent, so its numbers are passed twice.
    write_dir(img, root_lba, root_size, root_lba, root_size, root, out);
    for (const auto& [dir, entries] : subdirs)
        write_dir(img, out.extent_lba[dir], out.extent_size[dir], root_lba, root_size, entries, out);
    for (const auto& [path, f] : files)
        if (!f->data.empty()) std::memcpy(&img[size_t(out.extent_lba[path]) * kSector], f->data.data(), f->data.size());
    return out;
}

namespace {


void frame_header(uint8_t* f, uint32_t lba) {
    PS1::cd_sector_write_header(lba, 2, f);
    // The four subheader bytes are stored twice, as Mode 2 requires.
    f[16] = f[20] = 0, f[17] = f[21] = 0, f[18] = f[22] = 0x08, f[19] = f[23] = 0;  // data, Form 1
}

}  // namespace

std::vector<uint8_t> iso_cooked_to_raw(const std::vector<uint8_t>& cooked) {
    size_t n = cooked.size() / kSector;
    std::vector<uint8_t> raw(n * 2352, 0);
    for (size_t i = 0; i < n; ++i) {
        frame_header(&raw[i * 2352], uint32_t(i));
        // User data follows 12 sync, 4 header and 8 subheader bytes; the 280 bytes behind it stay
        // zero.
        std::memcpy(&raw[i * 2352 + 24], &cooked[i * kSector], kSector);
    }
    return raw;
}

std::vector<uint8_t> raw_frames(uint32_t first_lba, uint32_t count, uint8_t fill) {
    // The fill covers the entire frame first, so the bytes after the user data hold it too.
    std::vector<uint8_t> raw(size_t(count) * 2352, fill);
    for (uint32_t i = 0; i < count; ++i) frame_header(&raw[size_t(i) * 2352], first_lba + i);
    return raw;
}
