// Disc image reader and ISO 9660 file access.
//
// Open builds the segment list (one per BIN file, each keeping its file descriptor open) and the
// track table, then reads the primary volume descriptor. A sector read is one pread into the
// caller's buffer, with no cache; a CHD image instead hands its track table and sectors over to
// disc/chd_image.h, which keeps one decoded hunk. Directory listings read the whole extent and walk its records;
// every length taken from the disc is bounded by the image and by the record that holds it.
#include "disc/iso_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/user_file.h"
#include "disc/cd_bcd.h"
#include "disc/chd_image.h"
#include "disc/cue_sheet.h"

namespace PS1 {

namespace {

namespace fs = std::filesystem;

// The descriptor lies at byte 32,768 of an image with 2,048-byte sectors. With 2,352-byte sectors
// its user data starts at 16 * 2,352 + 24 = 37,656.
constexpr uint32_t kVolumeDescriptorLba = 16;
// The twelve bytes that open a raw CD data sector. Audio sectors carry no such mark, so its
// absence alone does not prove an image cooked.
constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Reads exactly length bytes at offset; false on a short read or an error.
bool read_exact(int fd, uint8_t* out, size_t length, uint64_t offset) {
    // pread may deliver less than asked, so each round continues at offset + done. It leaves the
    // descriptor's file position alone, so reads do not depend on earlier seeks.
    size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file: a sector cut off by the end of the image counts as a failure,
        // though part of it may already be in out.
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

// length must not exceed the 16-byte local buffer; the longest pattern used here is the 12-byte
// sync mark. A range beyond the end of the file compares as unequal.
bool bytes_at_equal(int fd, uint64_t offset, const void* want, size_t length) {
    uint8_t got[16];
    return read_exact(fd, got, length, offset) && std::memcmp(got, want, length) == 0;
}

// A size that is a multiple of both 2,048 and 2,352 (every 301,056 bytes) says nothing about the
// sector format, so the content decides: a raw image starts with the sync pattern, and its
// volume descriptor sits at the raw position rather than the cooked one.
bool bin_holds_raw_sectors(int fd, uint64_t size) {
    // A size that is no multiple of 2,352 is taken as cooked, even if it is no multiple of 2,048
    // either. 4,704 bytes are two raw sectors and no whole number of cooked ones, so the next test
    // settles it as raw. 301,056 bytes fit both, as 128 raw or 147 cooked sectors, and go on to
    // the content tests.
    if (size % kSectorRawBytes != 0) return false;
    if (size % kSectorUserBytes != 0) return true;
    if (bytes_at_equal(fd, 0, kSyncPattern, sizeof kSyncPattern)) return true;
    // The + 1 steps over the descriptor's type byte to its "CD001" signature.
    bool cooked_pvd = bytes_at_equal(fd, uint64_t(kVolumeDescriptorLba) * kSectorUserBytes + 1, "CD001", 5);
    bool raw_pvd = bytes_at_equal(fd, uint64_t(kVolumeDescriptorLba) * kSectorRawBytes + kRawUserDataOffset + 1,
                                  "CD001", 5);
    // Cooked needs positive proof: the signature at the cooked position and not at the raw one.
    // With neither signature found, as in an image of audio alone, the answer is raw.
    return !(cooked_pvd && !raw_pvd);
}

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters: 00 08
// 00 00 gives 2,048.
uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint16_t subq_crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters at the top of the register and is shifted out bit by bit. A single byte
        // 0x01 gives 0x0100, reaches 0x8000 after seven shifts, and the eighth applies the
        // polynomial, leaving 0x1021. The result is not complemented here; ReadSubChannelQ does
        // that.
        crc ^= uint16_t(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// Releases the descriptors and resets every field, so a repeated call finds nothing left to close.
// Open relies on it both to drop the previous image and to undo a half-built segment list.
void ISOReader::Close() {
    for (BinSegment& seg : segments_)
        if (seg.fd >= 0) ::close(seg.fd);
    segments_.clear();
    chd_.reset();
    tracks_.clear();
    volume_id_.clear();
    bin_path_.clear();
    root_directory_ = {0, 0};
    is_open_ = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    fs::path p(path);
    if (KrovanethV4::path_has_extension_ci(p, ".chd")) {
        std::string error;
        // A CHD fills chd_ and tracks_ itself and leaves segments_ empty; the read methods test
        // chd_ first for that reason.
        if (!chd_image_open(path, chd_, tracks_, error)) return false;
        bin_path_ = path;
        return finish_open();
    }

    std::vector<std::string> bins;
    std::vector<KrovanethV4::CueTrackRef> sheet_tracks;
    if (KrovanethV4::path_has_extension_ci(p, ".cue")) {
        KrovanethV4::CueSheet sheet = KrovanethV4::parse_cue_sheet(p);
        // A sheet with one non-binary file is refused as a whole, before any BIN is opened: its
        // sectors could not be placed in the LBA space.
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        // The order must be kept, since a track's file_index is used below as an index into
        // segments_.
        for (const KrovanethV4::CueFileRef& f : sheet.files) bins.push_back(f.path.string());
        sheet_tracks = std::move(sheet.tracks);
    } else {
        bins.push_back(path);
    }

    uint64_t running = 0;
    for (const std::string& bin : bins) {
        // A FIFO would block the open; a device has no end to read to.
        int fd = user_file_open(bin.c_str());
        if (fd < 0) {
            // Earlier files of the sheet may already be open in segments_; Close releases their
            // descriptors.
            Close();
            return false;
        }
        off_t size = ::lseek(fd, 0, SEEK_END);
        // This descriptor is not in segments_ yet, so Close would miss it and it is closed
        // separately. An empty file fails the whole open.
        if (size <= 0) {
            ::close(fd);
            Close();
            return false;
        }
        BinSegment seg;
        seg.path = bin;
        seg.fd = fd;
        // Each segment starts where the one before it ended: after a first file of 1,000 sectors
        // the second starts at LBA 1,000. Leftover bytes smaller than a sector are dropped by the
        // division below.
        seg.first_lba = uint32_t(running);
        seg.raw = bin_holds_raw_sectors(fd, uint64_t(size));
        uint64_t count = uint64_t(size) / (seg.raw ? kSectorRawBytes : kSectorUserBytes);
        // LBAs are 32-bit: an image beyond that range is cut where the address space ends.
        seg.sector_count = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFull - running));
        running += seg.sector_count;
        segments_.push_back(std::move(seg));
    }

    for (const KrovanethV4::CueTrackRef& t : sheet_tracks) {
        if (t.file_index >= segments_.size()) continue;
        // The sheet counts indexes from the start of each file. In a file whose segment begins at
        // LBA 1,000, INDEX 00 at 0 and INDEX 01 at 150 become a pregap at 1,000 and a start at
        // 1,150.
        uint32_t base = segments_[t.file_index].first_lba;
        CDTrack track;
        track.number = t.number;
        track.audio = t.audio;
        track.start_lba = base + t.index1;
        track.pregap_lba = t.has_index0 ? base + t.index0 : track.start_lba;
        tracks_.push_back(track);
    }
    // An image opened without a sheet, or a sheet that yields no track, is treated as one data
    // track starting at LBA 0.
    if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
    bin_path_ = segments_.front().path;
    return finish_open();
}

bool ISOReader::finish_open() {
    // Must be set before the descriptor is parsed, because ReadSector refuses to work on a closed
    // reader.
    is_open_ = true;
    // A disc without a volume descriptor still opens, so its sectors and tracks stay readable; the
    // zero root directory makes file listings come back empty.
    if (!ParseVolumeDescriptor()) {
        volume_id_.clear();
        root_directory_ = {0, 0};
    }
    return true;
}

const BinSegment* ISOReader::SegmentForLBA(uint32_t lba) const {
    for (const BinSegment& seg : segments_)
        if (lba >= seg.first_lba && lba - seg.first_lba < seg.sector_count) return &seg;
    return nullptr;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!is_open_ || buffer == nullptr) return false;
    if (chd_) {
        uint8_t frame[kSectorRawBytes];
        CHDTrackMode mode;
        if (!read_chd_raw(*chd_, lba, frame, &mode)) return false;
        // The user data sits at a different place in a CHD frame depending on the track mode, so
        // the offset comes from the mode reported for this very frame.
        std::memcpy(buffer, frame + chd_user_data_offset(mode), kSectorUserBytes);
        return true;
    }
    const BinSegment* seg = SegmentForLBA(lba);
    if (seg == nullptr) return false;
    uint64_t index = lba - seg->first_lba;
    // Sector 16 of a raw segment is read from 16 * 2,352 + 24 = 37,656, of a cooked one from
    // 32,768. index counts from the segment's own start, not the disc's.
    uint64_t offset = seg->raw ? index * kSectorRawBytes + kRawUserDataOffset : index * kSectorUserBytes;
    return read_exact(seg->fd, buffer, kSectorUserBytes, offset);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
    if (!is_open_ || buffer == nullptr) return false;
    if (chd_) {
        CHDTrackMode mode;
        return read_chd_raw(*chd_, lba, buffer, &mode) && chd_frame_to_raw_sector(mode, lba, buffer);
    }
    const BinSegment* seg = SegmentForLBA(lba);
    // A cooked segment does not store the bytes around the user data, so a raw read of it fails.
    if (seg == nullptr || !seg->raw) return false;
    return read_exact(seg->fd, buffer, kSectorRawBytes, uint64_t(lba - seg->first_lba) * kSectorRawBytes);
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open_) return 0;
    if (chd_) return chd_->frame_count;
    if (segments_.empty()) return 0;
    // Segments leave no gaps, so the end of the last one is the size of the whole disc.
    return segments_.back().first_lba + segments_.back().sector_count;
}

// Searches by stated number, not by position in the table, so numbering that does not start at 1
// or has gaps still works.
const CDTrack* ISOReader::track_by_number(int n) const {
    for (const CDTrack& t : tracks_)
        if (t.number == n) return &t;
    return nullptr;
}

// 0 is also the real start of a track at LBA 0, so the result alone does not tell a missing track
// from that one.
uint32_t ISOReader::TrackStartLBA(int n) const {
    const CDTrack* t = track_by_number(n);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int n) const {
    const CDTrack* t = track_by_number(n);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int n) const {
    const CDTrack* t = track_by_number(n);
    return t && t->audio;
}

// A sector in a track's INDEX 00 area still reports the previous track, index 1, counting on
// from that track's start: the table holds no index 0 to count down from.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* record, bool* flag) {
    if (record == nullptr || flag == nullptr || !is_open_) return false;
    // The walk stops at the first track that starts after lba, which relies on the table being in
    // ascending order. Before the first start the number stays 1.
    int number = 1;
    for (const CDTrack& t : tracks_) {
        if (lba < t.start_lba) break;
        number = t.number;
    }
    const CDTrack* track = track_by_number(number);
    // Distance from the track's start: with a start at 1,150, LBA 1,160 gives 10. An LBA ahead of
    // the start gives 0 instead of wrapping around.
    uint32_t relative = track ? (lba >= track->start_lba ? lba - track->start_lba : 0) : lba;

    // The upper four bits are the control field, where 4 marks a data track; the lower four are 1,
    // the mode that carries a position.
    record[0] = (track && track->audio) ? 0x01 : 0x41;
    record[1] = cdrom_to_bcd(uint32_t(number));
    record[2] = 0x01;
    cdrom_put_bcd_msf(relative, record + 3);
    // Disc time runs 150 frames, two seconds, ahead of the LBA.
    cdrom_put_bcd_msf(lba + 150, record + 6);
    record[9] = 0;
    // Taken over the first ten bytes, so they must be complete by now; the record holds the
    // complement.
    uint16_t crc = uint16_t(~subq_crc16(record, 10));
    record[10] = uint8_t(crc);
    record[11] = uint8_t(crc >> 8);
    *flag = true;
    return true;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[kSectorUserBytes];
    if (!ReadSector(kVolumeDescriptorLba, sector)) return false;
    // Type 1 marks the primary descriptor. Until both checks pass the stored fields are left
    // alone; finish_open clears them after a failure.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id_.clear();
    for (int i = 40; i < 72; ++i)
        if (sector[i] != 0x00 && sector[i] != 0x20) volume_id_.push_back(char(sector[i]));
    // The root directory's record is embedded at byte 156, so its extent LBA is at 156 + 2 and its
    // size at 156 + 10, the same offsets ParseDirectoryRecord uses.
    root_directory_ = {read_le32(sector + 158), read_le32(sector + 166)};
    return true;
}

// ---- ISO 9660 file access ----

uint32_t ISOReader::Read733(const uint8_t* bytes) { return read_le32(bytes); }

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, size_t available, ISOFileEntry& entry) {
    if (record == nullptr || available == 0) return false;
    size_t length = record[0];
    // The fixed part takes 33 bytes, the last being the identifier length. This check therefore
    // has to come before record[32] is read.
    if (length <= 32 || length > available) return false;
    size_t id_length = record[32];
    if (id_length == 0 || 33 + id_length > length) return false;

    // ISO 9660 stores these numbers twice, little-endian first; the first copy is used.
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    const uint8_t* id = record + 33;
    // One-byte identifiers 0 and 1 stand for the directory itself and its parent, and are no
    // printable names.
    if (id_length == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (id_length == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        // The version suffix is cut off: "README.TXT;1" becomes "README.TXT".
        size_t n = 0;
        while (n < id_length && id[n] != ';') ++n;
        entry.name.assign(reinterpret_cast<const char*>(id), n);
    }
    return true;
}

void iso_walk_directory(const uint8_t* buf, size_t len, size_t size, std::vector<ISOFileEntry>& out) {
    size_t end = std::min(size, len);
    size_t pos = 0;
    while (pos < end) {
        size_t length = buf[pos];
        if (length == 0) {
            // Zero padding ends a sector's records; a sector that starts with it ends the extent.
            if (pos % kSectorUserBytes == 0) break;
            // Records do not cross a sector boundary, so the rest of the sector is skipped: a zero
            // at position 2,000 moves on to 2,048.
            pos = (pos / kSectorUserBytes + 1) * kSectorUserBytes;
            continue;
        }
        // A record must fit in the buffer; one that claims more ends the walk, keeping the entries
        // found so far.
        if (pos + length > len) break;
        ISOFileEntry entry;
        // A malformed record is skipped, not fatal. The position still advances by its length,
        // which is nonzero here, so the walk always ends.
        if (ISOReader::ParseDirectoryRecord(buf + pos, len - pos, entry) && entry.name != "." && entry.name != "..")
            out.push_back(std::move(entry));
        pos += length;
    }
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (!is_open_ || lba == 0 || size == 0) return out;
    // A recorded size cannot reach past the end of the image.
    uint32_t sectors = GetSectorCount();
    if (lba >= sectors) return out;
    // Rounded up to whole sectors: a size of 2,049 takes two. The cap on the next line also keeps
    // a false size on the disc from asking for a huge buffer.
    uint64_t count = (uint64_t(size) + kSectorUserBytes - 1) / kSectorUserBytes;
    count = std::min<uint64_t>(count, sectors - lba);

    std::vector<uint8_t> buf(size_t(count) * kSectorUserBytes, 0);
    for (uint64_t i = 0; i < count; ++i)
        if (!ReadSector(lba + uint32_t(i), buf.data() + i * kSectorUserBytes)) return out;
    iso_walk_directory(buf.data(), buf.size(), size, out);
    return out;
}

// An empty dir lists the root. Any other name is looked up among the root's directories, and a
// plain file of that name is passed over.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
    if (!is_open_) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_directory_.first, root_directory_.second);
    if (dir.empty()) return root;
    std::string wanted = KrovanethV4::ascii_upper_copy(dir);
    for (const ISOFileEntry& e : root)
        if (e.is_directory && KrovanethV4::ascii_upper_copy(e.name) == wanted)
            return ListFilesByLBA(e.lba, e.size != 0 ? e.size : kSectorUserBytes);
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open_) return false;
    // The first '/' splits the path, and '\' is looked for when there is none. Everything after
    // the split is one file name, so deeper paths find nothing. Listed names have lost their
    // version, so path must not carry one.
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');

    std::vector<ISOFileEntry> listing;
    std::string wanted;
    if (sep == std::string::npos) {
        listing = ListFiles("");
        wanted = KrovanethV4::ascii_upper_copy(path);
    } else {
        listing = ListFiles(path.substr(0, sep));
        wanted = KrovanethV4::ascii_upper_copy(path.substr(sep + 1));
    }
    for (const ISOFileEntry& e : listing) {
        // The first match wins; without one the caller's entry stays unchanged.
        if (KrovanethV4::ascii_upper_copy(e.name) == wanted) {
            entry = e;
            return true;
        }
    }
    return false;
}

size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, size_t max) {
    ISOFileEntry entry;
    if (buffer == nullptr || !FindFile(path, entry)) return 0;
    // Never more than max bytes are written. Going through the local sector keeps the last piece
    // short: a 5,000-byte file is copied as 2,048, 2,048 and 904.
    size_t n = std::min<size_t>(max, entry.size);
    size_t copied = 0;
    uint8_t sector[kSectorUserBytes];
    for (uint32_t i = 0; copied < n; ++i) {
        // An unreadable sector ends the copy, and the bytes copied so far are reported; a result
        // below the file's size can mean this or a small max.
        if (!is_open_ || !ReadSector(entry.lba + i, sector)) break;
        size_t chunk = std::min<size_t>(kSectorUserBytes, n - copied);
        std::memcpy(buffer + copied, sector, chunk);
        copied += chunk;
    }
    return copied;
}

// 0 stands for a missing file as well as an empty one; FindFile tells them apart.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.size : 0;
}

}  // namespace PS1
