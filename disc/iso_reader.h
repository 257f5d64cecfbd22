// Disc image reader: turns a disc image file into sectors addressed by LBA (LBA 0 is disc time
// 00:02:00) and reads files of the ISO 9660 file system on its data track.
//
// Images: a cue sheet with one or more BIN files, a single raw image (.bin/.img/.iso/.car or any
// other name) with 2,352-byte or 2,048-byte sectors, or a CHD image (disc/chd_image.h). Each BIN
// file is one segment; segments tile the LBA space in file order. A CHD image has no segments: its
// sectors come from the CHD state.
//
// A reader never prints and never throws for a bad image; every operation reports failure through
// its result. One thread uses a reader at a time. The CD-ROM controller reaches a reader through
// the plain functions of disc/iso_reader_c.h; identification, start-up and mods open their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PS1 {

constexpr uint32_t kSectorUserBytes = 2048;
constexpr uint32_t kSectorRawBytes = 2352;
constexpr uint32_t kRawUserDataOffset = 24;  // Mode 2 Form 1 position, used whatever the mode
constexpr size_t kSubChannelQBytes = 12;

struct CHDState;

struct CDTrack {
    int32_t number = 0;       // as the image states it, 1-based
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // INDEX 00, or start_lba when the track has none
};

struct BinSegment {
    std::string path;
    int fd = -1;              // open from Open until Close
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;         // 2,352-byte sectors
};

struct ISOFileEntry {
    std::string name;         // identifier up to the first ';'; "." and ".." for the special records
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Closes any open image, then opens path. False leaves the reader closed.
    bool Open(const std::string& path);
    void Close();

    bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2,048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // 2,352 bytes; raw segments and CHD images only
    // The 12-byte sub-channel Q record computed from the track table; sets *flag.
    bool ReadSubChannelQ(uint32_t lba, uint8_t* record, bool* flag);

    uint32_t GetSectorCount() const;
    size_t TrackCount() const { return tracks_.size(); }
    // Fields of the first track whose number is n; 0, 0, false when there is none.
    uint32_t TrackStartLBA(int n) const;
    uint32_t TrackPregapLBA(int n) const;
    bool TrackIsAudio(int n) const;

    // Reads the primary volume descriptor (sector 16) into the volume id and root directory.
    bool ParseVolumeDescriptor();

    bool IsOpen() const { return is_open_; }
    const std::string& GetVolumeID() const { return volume_id_; }
    const std::string& GetBinPath() const { return bin_path_; }
    // Extent LBA and byte size of the root directory; both 0 without a volume descriptor.
    std::pair<uint32_t, uint32_t> GetRootDirectory() const { return root_directory_; }
    const BinSegment* SegmentForLBA(uint32_t lba) const;
    // The state of an open CHD image; null for other images.
    const CHDState* GetCHD() const { return chd_.get(); }

    // ISO 9660 file access. Paths name a file in the root or in one directory of the root,
    // separated by '/' or '\'; names compare without ASCII case and without the ";1" version.
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& dir);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    size_t ReadFile(const std::string& path, uint8_t* buffer, size_t max);
    uint32_t GetFileSize(const std::string& path);

    // Decodes one directory record of which `available` bytes are readable. False for a record
    // length of 32 or less, one longer than the bytes available, or an identifier length of 0 or
    // one that runs past the record.
    static bool ParseDirectoryRecord(const uint8_t* record, size_t available, ISOFileEntry& entry);
    static uint32_t Read733(const uint8_t* bytes);

private:
    bool is_open_ = false;
    std::string volume_id_;
    std::string bin_path_;
    std::pair<uint32_t, uint32_t> root_directory_{0, 0};
    std::vector<CDTrack> tracks_;
    std::vector<BinSegment> segments_;
    std::unique_ptr<CHDState> chd_;

    const CDTrack* track_by_number(int n) const;
    bool finish_open();
};

// Walks a directory extent of `size` bytes held in buf (len bytes, whole sectors) and appends
// every record other than "." and "..". Exposed for the fuzz harness; ListFilesByLBA uses it.
void iso_walk_directory(const uint8_t* buf, size_t len, size_t size, std::vector<ISOFileEntry>& out);

// CRC-16 of a sub-channel Q record (polynomial 0x1021, initial 0, MSB first, not reflected).
uint16_t subq_crc16(const uint8_t* data, size_t length);

}  // namespace PS1
