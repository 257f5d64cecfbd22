// A keyframe sent as what differs from a snapshot both seats hold.
//
// A fork heal ships the host's machine state of the episode's load tick. Most of a state blob is
// the same as in the host's snapshot a few ticks earlier, which the other seat holds too as long as
// the fork came later: only the RAM pages, VRAM rows and sound-RAM pages written in between differ.
// So the host sends a delta against such a base: the base's tick, size and checksum, the whole
// blob's size and checksum, and the runs of 1 KiB blocks that differ. The other seat rebuilds the
// blob from its own snapshot of the base tick, and takes it only when the base is the one the host
// named and the rebuilt blob has the host's checksum; otherwise it needs the whole state.
#pragma once

#include <cstdint>

enum : uint32_t {
    NETPLAY_KF_DELTA_MAGIC = 0x44585350u,  // "PSXD" little-endian; a state blob starts "PSXB"
    NETPLAY_KF_DELTA_BLOCK = 1024,
};

struct NetplayKfDeltaHeader {
    uint32_t magic;
    uint32_t base_tick;
    uint32_t base_size;
    uint32_t base_checksum;
    uint32_t full_size;
    uint32_t full_checksum;
    uint32_t runs;  // then per run: u32 offset, u32 length, the bytes
};
static_assert(sizeof(NetplayKfDeltaHeader) == 28, "the delta header is seven words");

using NetplayKfChecksum = uint32_t (*)(const void* data, uint64_t size);

// The delta of full against base (malloc'd, its size in *out_size), or null when it would not be
// smaller than limit bytes (or memory ran out).
uint8_t* netplay_kf_delta_build(const void* base, uint64_t base_size, uint32_t base_tick, const void* full,
                                uint64_t full_size, NetplayKfChecksum checksum, uint64_t limit, uint64_t* out_size);
// Whether blob is a delta (a well-formed header); its header in *out when so.
bool netplay_kf_delta_header(const void* blob, uint64_t size, NetplayKfDeltaHeader* out);
// The blob rebuilt from base (malloc'd, its size in *out_size), or null with the reason in *why
// (the base is not the one named, a run lies outside the blob, the result's checksum differs).
uint8_t* netplay_kf_delta_apply(const void* delta, uint64_t delta_size, const void* base, uint64_t base_size,
                                NetplayKfChecksum checksum, uint64_t* out_size, const char** why);
