// IPS, IPS32 and BPS patches applied in memory (see ips_patch.h).
//
// IPS grows its output as records reach past the end (the gap is zero-filled, the capacity
// doubles). BPS knows its target size up front and fills the target action by action; its four
// actions read from the source, the patch, or (with a moving relative offset) the source or the
// target already written, which lets a short patch repeat bytes.
#include "launcher/ips_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/media_utils.h"

namespace {

// Turns a source image and a patch into a new heap buffer, with rom_patch_apply picking the
// routine by the patch header. ips_apply copies the source into a Growable and overwrites parts of
// it record by record. bps_apply allocates the target at its final size and fills it from start to
// end, with bps_number decoding its numbers and move_offset its copy positions. Both keep a read
// position that does not pass its limit, so the remaining bytes can be found by subtraction
// without wrapping.
enum : size_t {
    kIpsHeaderBytes = 5,
    kIpsMinBytes = 8,      // header + "EOF"
    kIps32MinBytes = 9,    // header + "EEOF"
    kIpsEmptyCapacity = 4096,
    kBpsMinBytes = 19,     // more than "BPS1", three one-byte numbers and the footer
    kBpsFooterBytes = 12,
    kBpsNumberMaxBytes = 10,
};

// Built byte by byte, so neither alignment nor the machine's byte order matters.
uint32_t read_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Tests the length first, so memcmp stays inside a short buffer.
bool starts_with(const uint8_t* p, size_t length, const char* magic) {
    const size_t n = std::strlen(magic);
    return length >= n && std::memcmp(p, magic, n) == 0;
}

// The IPS output: bytes, length, capacity.
struct Growable {
    uint8_t* bytes;
    size_t length;
    size_t capacity;
};

// Makes the output reach end and does not shrink it. With length 10 and a 3-byte record at offset
// 12, end is 15: bytes 10 to 14 are zeroed, then the record covers 12 to 14.
bool grow_to(Growable* g, size_t end) {
    if (end > g->capacity) {
        size_t capacity = g->capacity ? g->capacity : 1;
        while (capacity < end) capacity *= 2;
        uint8_t* bytes = static_cast<uint8_t*>(std::realloc(g->bytes, capacity));
        // A failed realloc leaves the old block in g->bytes, so the caller can still free it.
        if (!bytes) return false;
        g->bytes = bytes;
        g->capacity = capacity;
    }
    if (end > g->length) {
        std::memset(g->bytes + g->length, 0, end - g->length);
        g->length = end;
    }
    return true;
}

// Reads one BPS variable-length number at *pos, which must stay before limit.
bool bps_number(const uint8_t* p, size_t* pos, size_t limit, uint64_t* value) {
    // Low seven bits come first and a set high bit marks the last byte. A byte that is not the
    // last also adds the new shift, so no value has two encodings: 0x05 0x81 gives 5 + 128 + 1 *
    // 128 = 261.
    uint64_t data = 0, shift = 1;
    for (size_t i = 0;; i++) {
        if (i >= kBpsNumberMaxBytes || *pos >= limit) return false;
        const uint8_t x = p[(*pos)++];
        const uint64_t part = x & 0x7f;
        // The checks come before the arithmetic they guard, because unsigned overflow would wrap
        // unnoticed. A zero part skips the division.
        if (part && shift > UINT64_MAX / part) return false;
        if (data > UINT64_MAX - part * shift) return false;
        data += part * shift;
        if (x & 0x80) break;
        if (shift > (UINT64_MAX >> 7)) return false;
        shift <<= 7;
        if (data > UINT64_MAX - shift) return false;
        data += shift;
    }
    *value = data;
    return true;
}

// Moves a copy offset by a signed BPS number (bit 0 the sign); false on overflow or below zero.
bool move_offset(uint64_t* offset, uint64_t delta) {
    // Delta 5 is magnitude 2 with the sign bit set, so the offset drops by 2; delta 6 adds 3.
    const uint64_t magnitude = delta >> 1;
    if (delta & 1) {
        if (magnitude > *offset) return false;
        *offset -= magnitude;
    } else {
        if (*offset > UINT64_MAX - magnitude) return false;
        *offset += magnitude;
    }
    return true;
}

}  // namespace

int ips_detect_format(const uint8_t* patch, size_t length) {
    // Four bytes are enough for "BPS1"; starts_with turns down the two longer headers when the
    // patch is too short for them.
    if (!patch || length < 4) return kRomPatchUnknown;
    if (starts_with(patch, length, "PATCH")) return kRomPatchIps;
    if (starts_with(patch, length, "IPS32")) return kRomPatchIps32;
    if (starts_with(patch, length, "BPS1")) return kRomPatchBps;
    return kRomPatchUnknown;
}

int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (source_length && !source) || !patch || patch_length <= 4) return 0;
    const bool wide = starts_with(patch, patch_length, "IPS32");
    if (!wide && !starts_with(patch, patch_length, "PATCH")) return 0;
    // Ensures the 5 header bytes are there, so patch_length - pos below cannot wrap.
    if (patch_length < (wide ? kIps32MinBytes : kIpsMinBytes)) return 0;
    const size_t offset_bytes = wide ? 4 : 3;
    const char* end_marker = wide ? "EEOF" : "EOF";

    // An empty source still gets a real allocation, but length stays 0 until a record extends it.
    Growable g = {nullptr, source_length, source_length ? source_length : size_t(kIpsEmptyCapacity)};
    g.bytes = static_cast<uint8_t*>(std::malloc(g.capacity));
    if (!g.bytes) return 0;
    if (source_length) std::memcpy(g.bytes, source, source_length);

    size_t pos = kIpsHeaderBytes;
    // Ends at the marker or when too few bytes are left for another offset; both count as success.
    while (patch_length - pos >= offset_bytes) {
        // Tested before the bytes are taken as an offset, so an offset that spells the marker ends
        // the patch.
        if (std::memcmp(patch + pos, end_marker, offset_bytes) == 0) break;
        size_t offset = 0;
        // Highest byte first: 00 01 10 gives 272.
        for (size_t i = 0; i < offset_bytes; i++) offset = offset << 8 | patch[pos + i];
        pos += offset_bytes;
        bool ok = patch_length - pos >= 2;
        // A size of 0 announces a fill record, a two-byte run length and one byte to repeat: 00 00
        // 00 05 FF writes five bytes of FF.
        size_t size = ok ? size_t(patch[pos]) << 8 | patch[pos + 1] : 0;
        pos += ok ? 2 : 0;
        const uint8_t* data = nullptr;
        uint8_t fill = 0;
        if (ok && size) {
            ok = patch_length - pos >= size;
            data = patch + pos;
            pos += ok ? size : 0;
        } else if (ok) {
            ok = patch_length - pos >= 3;
            if (ok) {
                size = size_t(patch[pos]) << 8 | patch[pos + 1];
                fill = patch[pos + 2];
                pos += 3;
            }
        }
        if (!ok || !grow_to(&g, offset + size)) {
            std::free(g.bytes);
            return 0;
        }
        // data is null for a fill record. One with run length 0 writes nothing, though grow_to may
        // already have lengthened the output to its offset.
        if (data)
            std::memcpy(g.bytes + offset, data, size);
        else if (size)
            std::memset(g.bytes + offset, fill, size);
    }
    *out = g.bytes;
    *out_length = g.length;
    return 1;
}

int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (source_length && !source) || !patch || patch_length < kBpsMinBytes) return 0;
    if (!starts_with(patch, patch_length, "BPS1")) return 0;
    // The footer holds the CRC-32 of the source, the target and the patch in that order, 4 bytes
    // each; the last one leaves itself out.
    const size_t footer = patch_length - kBpsFooterBytes;
    if (read_le32(patch + patch_length - 4) != mirvekui_crc32_compute(patch, patch_length - 4)) return 0;
    if (read_le32(patch + footer) != mirvekui_crc32_compute(source, source_length)) return 0;

    size_t pos = 4;
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    // With the footer as limit, no number can be read out of the checksums.
    if (!bps_number(patch, &pos, footer, &source_size) || !bps_number(patch, &pos, footer, &target_size) ||
        !bps_number(patch, &pos, footer, &metadata_size))
        return 0;
    if (source_size != source_length || metadata_size > footer - pos || target_size > SIZE_MAX) return 0;
    pos += size_t(metadata_size);

    // At least one byte, so that a null result means failure even for an empty target.
    uint8_t* target = static_cast<uint8_t*>(std::malloc(target_size ? size_t(target_size) : 1));
    if (!target) return 0;
    size_t written = 0;
    uint64_t source_offset = 0, target_offset = 0;
    bool ok = true;
    while (ok && written < target_size) {
        uint64_t action = 0;
        if (!bps_number(patch, &pos, footer, &action)) {
            ok = false;
            break;
        }
        // The low two bits pick the action and the rest is the length less one: 13 is action 1
        // with length 4.
        const uint64_t length = (action >> 2) + 1;
        // Keeps the copies inside the target, so the cases below check only where they read from.
        if (length > target_size - written) {
            ok = false;
            break;
        }
        const size_t n = size_t(length);
        switch (action & 3) {
        case 0:  // source read: the source byte at the same position
            // The first test keeps the subtraction from wrapping once the target has grown longer
            // than the source.
            ok = written <= source_length && n <= source_length - written;
            if (ok) std::memcpy(target + written, source + written, n);
            break;
        case 1:  // target read: bytes from the patch
            ok = n <= footer - pos;
            if (ok) {
                std::memcpy(target + written, patch + pos, n);
                pos += n;
            }
            break;
        case 2: {  // source copy from the moving source offset
            // source_offset carries over between source copies, so delta counts from the end of
            // the last one. target_offset does the same for target copies.
            uint64_t delta = 0;
            ok = bps_number(patch, &pos, footer, &delta) && move_offset(&source_offset, delta) &&
                 source_offset <= source_length && length <= source_length - source_offset;
            if (ok) {
                std::memcpy(target + written, source + source_offset, n);
                source_offset += length;
            }
            break;
        }
        default: {  // target copy: byte by byte, so an overlapping run repeats what it just wrote
            uint64_t delta = 0;
            ok = bps_number(patch, &pos, footer, &delta) && move_offset(&target_offset, delta);
            // Reads only bytes already written. With written 4, target_offset 3 and n 3, the value
            // of byte 3 ends up in 4, 5 and 6; memcpy does not allow such an overlap.
            for (size_t i = 0; ok && i < n; i++) {
                if (target_offset >= written + i) {
                    ok = false;
                    break;
                }
                target[written + i] = target[target_offset++];
            }
            break;
        }
        }
        if (ok) written += n;
    }
    // Patch bytes left over before the footer also count as failure.
    if (!ok || pos != footer || read_le32(patch + footer + 4) != mirvekui_crc32_compute(target, written)) {
        std::free(target);
        return 0;
    }
    *out = target;
    *out_length = written;
    return 1;
}

int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length) {
    // The null test is needed because starts_with reads the patch; ips_apply refuses null and
    // unknown headers itself.
    if (patch && starts_with(patch, patch_length, "BPS1"))
        return bps_apply(source, source_length, patch, patch_length, out, out_length);
    return ips_apply(source, source_length, patch, patch_length, out, out_length);
}
