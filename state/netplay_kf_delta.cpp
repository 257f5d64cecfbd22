// Keyframe deltas (see netplay_kf_delta.h): runs of differing 1 KiB blocks against a base blob.
#include "state/netplay_kf_delta.h"

#include <cstdlib>
#include <cstring>

namespace {

// Goes through memcpy in host byte order, so p needs no alignment.
void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether block [at, at + NETPLAY_KF_DELTA_BLOCK) of full differs from base (past base's end it does).
bool block_differs(const uint8_t* base, uint64_t base_size, const uint8_t* full, uint64_t full_size, uint64_t at) {
    // The last block may be short: with full_size 2500, the block at 2048 ends at 2500, not 3072.
    const uint64_t end = at + NETPLAY_KF_DELTA_BLOCK < full_size ? at + NETPLAY_KF_DELTA_BLOCK : full_size;
    // A block that reaches even partly past base counts as differing, which also keeps memcmp
    // inside base. With a base of 2000 bytes, the block at 1024 is sent whole.
    if (end > base_size) return true;
    return std::memcmp(base + at, full + at, size_t(end - at)) != 0;
}

// The next run of differing blocks at or after *at: [*at, *end), false when none is left.
bool next_differing_run(const uint8_t* base, uint64_t base_size, const uint8_t* full, uint64_t full_size,
                        uint64_t* at, uint64_t* end) {
    while (*at < full_size && !block_differs(base, base_size, full, full_size, *at)) *at += NETPLAY_KF_DELTA_BLOCK;
    if (*at >= full_size) return false;
    *end = *at;
    while (*end < full_size && block_differs(base, base_size, full, full_size, *end)) *end += NETPLAY_KF_DELTA_BLOCK;
    // The scan steps in whole blocks and can overshoot a short last one.
    if (*end > full_size) *end = full_size;
    return true;
}

}  // namespace

// Scans twice with the same run finder, first to size the delta and then to fill it. Returns a
// malloc'd buffer the caller frees, or null on bad arguments, a run that brings the size to limit,
// or a failed allocation; out_size is written only on success.
uint8_t* netplay_kf_delta_build(const void* base_v, uint64_t base_size, uint32_t base_tick, const void* full_v,
                                uint64_t full_size, NetplayKfChecksum checksum, uint64_t limit, uint64_t* out_size) {
    const auto* base = static_cast<const uint8_t*>(base_v);
    const auto* full = static_cast<const uint8_t*>(full_v);
    // Sizes, offsets and run lengths are stored as 32-bit fields.
    if (!base || !full || !checksum || full_size > UINT32_MAX || base_size > UINT32_MAX) return nullptr;
    // First pass: the size, so the buffer is allocated once.
    uint64_t size = sizeof(NetplayKfDeltaHeader), runs = 0;
    for (uint64_t at = 0, end = 0; next_differing_run(base, base_size, full, full_size, &at, &end);) {
        // Each run costs 8 bytes for offset and length, plus its data: one differing full block
        // adds 1032.
        size += 8 + (end - at);
        ++runs;
        // Gives up before anything is allocated or checksummed.
        if (size >= limit) return nullptr;
        at = end;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!out) return nullptr;
    NetplayKfDeltaHeader h{NETPLAY_KF_DELTA_MAGIC, base_tick, uint32_t(base_size), checksum(base, base_size),
                           uint32_t(full_size), checksum(full, full_size), uint32_t(runs)};
    std::memcpy(out, &h, sizeof h);
    uint8_t* p = out + sizeof h;
    // Both blobs must be unchanged since the first pass, or the runs would no longer fit the size
    // allocated.
    for (uint64_t at = 0, end = 0; next_differing_run(base, base_size, full, full_size, &at, &end);) {
        put_u32(p, uint32_t(at));
        put_u32(p + 4, uint32_t(end - at));
        std::memcpy(p + 8, full + at, size_t(end - at));
        p += 8 + (end - at);
        at = end;
    }
    *out_size = size;
    return out;
}

bool netplay_kf_delta_header(const void* blob, uint64_t size, NetplayKfDeltaHeader* out) {
    if (!blob || size < sizeof(NetplayKfDeltaHeader)) return false;
    NetplayKfDeltaHeader h;
    // Copied out because blob may not be aligned for the struct.
    std::memcpy(&h, blob, sizeof h);
    if (h.magic != NETPLAY_KF_DELTA_MAGIC || h.full_size == 0) return false;
    if (out) *out = h;
    return true;
}

// Rebuilds the full blob by laying the runs over a copy of base. Returns a malloc'd buffer the
// caller frees, or null with a fixed text in why, which must not be freed; out_size is then
// untouched.
uint8_t* netplay_kf_delta_apply(const void* delta_v, uint64_t delta_size, const void* base_v, uint64_t base_size,
                                NetplayKfChecksum checksum, uint64_t* out_size, const char** why) {
    const char* unused = nullptr;
    if (!why) why = &unused;
    NetplayKfDeltaHeader h;
    if (!netplay_kf_delta_header(delta_v, delta_size, &h)) {
        *why = "not a delta";
        return nullptr;
    }
    // The delta holds only differences, so it needs the very base it was built on. Comparing sizes
    // first spares a checksum on an obvious mismatch.
    if (!base_v || base_size != h.base_size || checksum(base_v, base_size) != h.base_checksum) {
        *why = "base differs";
        return nullptr;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(h.full_size));
    if (!out) {
        *why = "out of memory";
        return nullptr;
    }
    // A full blob shorter than base takes just its first full_size bytes; a longer one gets a
    // zeroed tail for the runs to fill.
    const uint64_t common = base_size < h.full_size ? base_size : h.full_size;
    std::memcpy(out, base_v, size_t(common));
    if (h.full_size > common) std::memset(out + common, 0, size_t(h.full_size - common));
    const auto* p = static_cast<const uint8_t*>(delta_v) + sizeof h;
    const auto* end = static_cast<const uint8_t*>(delta_v) + delta_size;
    for (uint32_t i = 0; i < h.runs; ++i) {
        if (end - p < 8) {
            *why = "runs cut short";
            std::free(out);
            return nullptr;
        }
        const uint32_t at = get_u32(p), length = get_u32(p + 4);
        p += 8;
        // Checking at first keeps the subtraction from wrapping, and no sum is formed that could
        // overflow. With full_size 3000 and at 2900, a length of 200 exceeds the 100 left and is
        // refused.
        if (at > h.full_size || length > h.full_size - at || uint64_t(end - p) < length) {
            *why = "run outside the blob";
            std::free(out);
            return nullptr;
        }
        std::memcpy(out + at, p, length);
        p += length;
    }
    // Bytes left over after the last run are refused too, and the checksum covers the whole
    // result, including parts taken from base.
    if (p != end || checksum(out, h.full_size) != h.full_checksum) {
        *why = "rebuilt blob differs";
        std::free(out);
        return nullptr;
    }
    *out_size = h.full_size;
    return out;
}
