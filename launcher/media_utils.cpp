// Checksums and the blank memory card of the launcher's media checks. CRC-32, SHA-256 and the card
// format come from the runtime (core and the memory-card module), so that the launcher and the
// runtime can never disagree about a digest or a card; SHA-1 is written out here after FIPS 180-4.
#include "launcher/media_utils.h"

#include <cstring>

#include "audio_input/memcard.h"
#include "base/crc32.h"
#include "base/psx_sha256.h"
#include "net/qnet_sha1.h"

static_assert(uint32_t(MIRVEKUI_MEMCARD_BYTES) == uint32_t(MEMCARD_SIZE), "one card size");

uint32_t mirvekui_crc32_compute(const void* data, size_t length) {
    return length ? crc32_compute(data, length) : 0;
}

void mirvekui_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
    psx_sha256_compute(data, length, out);
}

// The launcher shows SHA-1 for cartridge images; the one implementation lives with the WebSocket
// handshake that needs it too.
void mirvekui_sha1_compute(const void* data, size_t length, uint8_t out[20]) { qnet_sha1(data, length, out); }

void mirvekui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kDigits[] = "0123456789abcdef";
    uint8_t copy[20];
    std::memcpy(copy, digest, sizeof copy);  // out may overlap the digest
    for (int i = 0; i < 20; i++) {
        out[2 * i] = kDigits[copy[i] >> 4];
        out[2 * i + 1] = kDigits[copy[i] & 15];
    }
    out[40] = 0;
}

int mirvekui_memcard_format_file(const char* path) { return memcard_format_file(path) == 0 ? 0 : -1; }
