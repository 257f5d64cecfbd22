// Shard manifests: the ".ranges" text beside every shard, and the test that a manifest record
// still describes the guest code in RAM.
//
// A manifest lists, per native function of a shard, the guest entry address, the CRC-32 of the
// guest bytes it was compiled from and up to 16 RAM ranges those bytes came from. The loader
// parses it when it indexes the cache, and before a function runs it checks that the ranges
// still hash to the recorded CRC and that every branch delay slot lies inside them (a native
// function only ever covers whole branch/slot pairs).
//
// Text grammar (one record per line; other lines are ignored):
//   P <pair id, 1..16 hex digits>            at most once
//   F <entry, 1..8 hex> <crc, 1..8 hex>      starts a function record
//   R <start, 1..8 hex> <size, 1..8 hex>     adds a range to the latest F (at most 16, size > 0)
//   # krovaneth overlay provenance hosted-v1 (or orphan-v1): the provenance line
// Lines hold at most 128 characters before their carriage return and only 7-bit text.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    MANIFEST_MAX_RANGES = 16,
    MANIFEST_LINE_CAP = 160,        // bytes read of one line, terminator included
    MANIFEST_LINE_MAX_CHARS = 128,  // longer lines make the file malformed
    MANIFEST_INITIAL_RECORDS = 1024,
    GUEST_RAM_BYTES = 0x200000,
};

enum : int32_t {
    MANIFEST_PROVENANCE_NONE = 0,
    MANIFEST_PROVENANCE_HOSTED = 1,
    MANIFEST_PROVENANCE_ORPHAN = 2,
    MANIFEST_PROVENANCE_UNKNOWN = -1,
};

struct OverlayManifestFunc {
    uint32_t entry_pc;  // KSEG0 form: the value read, masked to 29 bits, bit 31 set
    uint32_t crc;       // CRC-32 of all ranges' bytes, concatenated in manifest order
    uint32_t start[MANIFEST_MAX_RANGES];  // as written in the file
    uint32_t size[MANIFEST_MAX_RANGES];
    int32_t nranges;
};

// Parses the manifest at path. Returns a malloc'ed array of *count records (the caller frees
// it) or null when the file cannot be read, holds no F record or is malformed. Every out value
// but count may be null; all are zeroed first.
OverlayManifestFunc* parse_manifest(const char* path, int32_t* count, uint64_t* pair_id, int32_t* has_pair,
                                    int32_t* provenance);

// 1 when the record is well formed: KSEG0 word-aligned entry below 0x80200000, 1 to 16 aligned,
// non-overlapping KSEG0 ranges inside RAM, the entry inside one of them.
int man_structurally_valid(const OverlayManifestFunc* record);

// CRC-32 of guest RAM over the ranges (physical offsets start mod 0x20000000), as one stream.
// Ranges reaching past RAM make it answer 0 with *ok = 0.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* sizes, int32_t count, int* ok);

// 1 when every control transfer inside the ranges has its delay slot inside them too and no
// slot holds a transfer; coprocessor branches and unknown REGIMM forms fail outright.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* sizes, int32_t count);

// The full RAM comparison of one record: checksum first, then the delay-slot rule. The
// computed checksum goes to *crc_out when not null.
int overlay_ranges_match_ram(const uint32_t* starts, const uint32_t* sizes, int32_t count, uint32_t crc,
                             uint32_t* crc_out);

}  // extern "C"
