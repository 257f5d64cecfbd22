// WebSocket framing. Writing builds the header (7-bit length below 126, else 126 and a 16-bit
// big-endian extension; then the mask key when masking), masks a copy of the payload and sends
// header and payload until all of it has gone. Reading takes the 2-byte header without waiting
// (nothing pending is not an error) and then waits, for a bounded time, for the rest of the frame.
#include "net/qnet_ws.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"
#include "net/qnet_sha1.h"

namespace {

constexpr uint8_t kFin = 0x80;
constexpr uint8_t kOpcodeMask = 0x0F;
constexpr uint8_t kOpText = 1, kOpClose = 8, kOpPing = 9;
constexpr uint8_t kMaskBit = 0x80;
// Values 0 to 125 are the length itself. 126 announces a two-byte extension and 127 an eight-byte
// one, which the reader refuses.
constexpr uint8_t kLen16 = 126, kLen64 = 127;
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The GUID takes 36 of these characters, so a client key may have at most 91.
constexpr size_t kAcceptInputMax = 127;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A fresh masking key; the system's random source, or a mixed clock reading when it fails.
void draw_mask_key(uint8_t key[4]) {
    if (qnet_os_random_bytes(key, 4) == 0) return;
    // The state moves on with every call, so two keys drawn within the same millisecond still
    // differ.
    static uint64_t s_fallback = 0x9E3779B97F4A7C15ull;
    uint64_t x = (s_fallback += qnet_os_monotonic_ms() + 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    std::memcpy(key, &x, 4);
}

int send_all(int s, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        ssize_t sent = send(s, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return -1;
        p += sent;
        n -= size_t(sent);
    }
    return 0;
}

// Reads exactly n bytes, waiting up to the frame deadline for the rest of a started frame.
int read_exact(int s, uint8_t* p, size_t n) {
    // One deadline covers the whole call, so bytes trickling in do not extend it. Each call from
    // qnet_ws_read_frame starts its own.
    uint64_t deadline = qnet_os_monotonic_ms() + QNET_WS_READ_WAIT_MS;
    while (n > 0) {
        ssize_t got = recv(s, p, n, MSG_DONTWAIT);
        if (got > 0) {
            p += got;
            n -= size_t(got);
            continue;
        }
        if (got == 0) return -1;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        uint64_t now = qnet_os_monotonic_ms();
        if (now >= deadline) return -1;
        pollfd pf{s, POLLIN, 0};
        // The poll result does not say whether data came: the next recv decides, and after a
        // time-out the deadline test above ends the loop. An interrupted poll waits only for the
        // time left.
        if (poll(&pf, 1, int(deadline - now)) < 0 && errno != EINTR) return -1;
    }
    return 0;
}

}  // namespace

int qnet_base64_encode(const uint8_t* data, size_t size, char* out, size_t capacity) {
    // Four characters per started group of three bytes, plus the terminator: 20 bytes need 7 * 4 +
    // 1 = 29.
    size_t need = (size + 2) / 3 * 4 + 1;
    if (!out || (!data && size) || capacity < need) return -1;
    size_t o = 0;
    for (size_t i = 0; i < size; i += 3) {
        // Missing bytes of the last group count as zero and their characters become '='. The
        // single byte 0x4D gives the indices 19 and 16, hence "TQ==".
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out[o++] = kBase64[(v >> 18) & 63];
        out[o++] = kBase64[(v >> 12) & 63];
        out[o++] = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < size ? kBase64[v & 63] : '=';
    }
    out[o] = '\0';
    return int(o);
}

int qnet_ws_frame_header(uint8_t* out, size_t length, int masked, const uint8_t mask_key[4]) {
    return qnet_ws_frame_header_of(out, kOpText, length, masked, mask_key);
}

int qnet_ws_frame_header_of(uint8_t* out, int opcode, size_t length, int masked, const uint8_t mask_key[4]) {
    if (!out || length > QNET_WS_MAX_TEXT || opcode < 0 || opcode > kOpcodeMask) return -1;
    size_t n = 0;
    // FIN is set on every frame, so each one is a complete message.
    out[n++] = uint8_t(kFin | opcode);
    uint8_t mask = masked ? kMaskBit : 0;
    if (length < kLen16) {
        out[n++] = uint8_t(mask | length);
    } else {
        // The extension is big-endian: length 300 is written as 126, 0x01, 0x2C.
        out[n++] = uint8_t(mask | kLen16);
        out[n++] = uint8_t(length >> 8);
        out[n++] = uint8_t(length);
    }
    // mask_key is read only here, so it may be null for an unmasked frame.
    if (masked) {
        std::memcpy(out + n, mask_key, 4);
        n += 4;
    }
    return int(n);
}

int qnet_ws_write_text(int socket, const char* text, int mask) {
    if (!text) return -1;
    return qnet_ws_write_frame(socket, kOpText, text, std::strlen(text), mask);
}

int qnet_ws_write_frame(int socket, int opcode, const void* data, size_t length, int mask) {
    if (!data && length) return -1;
    if (length > QNET_WS_MAX_TEXT) return -1;
    uint8_t key[4] = {};
    if (mask) draw_mask_key(key);
    // The largest header is 2 bytes, 2 of extended length and 4 of key.
    uint8_t header[8];
    int header_len = qnet_ws_frame_header_of(header, opcode, length, mask, key);
    if (header_len < 0) return -1;
    const uint8_t* payload = static_cast<const uint8_t*>(data);
    uint8_t* masked = nullptr;
    if (mask) {
        // malloc(0) may return null, which would make an empty frame look like a failed
        // allocation. Allocating before the first send also means that running out of memory
        // leaves nothing half sent.
        masked = static_cast<uint8_t*>(std::malloc(length ? length : 1));
        if (!masked) return -1;
        for (size_t i = 0; i < length; ++i) masked[i] = uint8_t(payload[i] ^ key[i % 4]);
        payload = masked;
    }
    int rc = send_all(socket, header, size_t(header_len));
    if (rc == 0) rc = send_all(socket, payload, length);
    std::free(masked);
    return rc;
}

int qnet_ws_read_frame(int socket, uint8_t* buffer, size_t capacity, int* opcode) {
    // The opcode stays -1 until a whole frame is in. This lets a caller tell an empty frame from
    // nothing pending, since both return 0.
    if (opcode) *opcode = -1;
    uint8_t h[2];
    ssize_t got;
    do {
        got = recv(socket, h, 2, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        // Reported only when the stream ends between frames; an end inside a frame returns -1 with
        // the opcode still -1.
        if (opcode) *opcode = QNET_WS_END_OF_STREAM;
        return -1;
    }
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (got == 1 && read_exact(socket, h + 1, 1) != 0) return -1;
    uint64_t length = h[1] & 0x7F;
    if (length == kLen64) return -1;
    if (length == kLen16) {
        uint8_t ext[2];
        if (read_exact(socket, ext, 2) != 0) return -1;
        length = uint64_t(ext[0]) << 8 | ext[1];
    }
    uint8_t key[4] = {};
    bool masked = h[1] & kMaskBit;
    if (masked && read_exact(socket, key, 4) != 0) return -1;
    // The payload is left unread in the socket, so after this failure the next read would not
    // begin at a frame header.
    if (!buffer || capacity < length) return -1;
    if (read_exact(socket, buffer, size_t(length)) != 0) return -1;
    // XOR with the same key undoes the masking done in qnet_ws_write_frame.
    if (masked)
        for (uint64_t i = 0; i < length; ++i) buffer[i] = uint8_t(buffer[i] ^ key[i % 4]);
    if (opcode) *opcode = h[0] & kOpcodeMask;
    return int(length);
}

int qnet_ws_read_text(int socket, char* buffer, size_t capacity, int* closed) {
    if (closed) *closed = 0;
    if (!buffer || capacity == 0) return -1;
    int opcode = -1;
    // One byte is held back for the terminator written after a text frame.
    const int n = qnet_ws_read_frame(socket, reinterpret_cast<uint8_t*>(buffer), capacity - 1, &opcode);
    if (n < 0 || opcode == kOpClose) {
        if (closed && (opcode == kOpClose || opcode == QNET_WS_END_OF_STREAM)) *closed = 1;
        return -1;
    }
    // A ping is consumed but not answered here, and the buffer is left without a terminator.
    if (opcode < 0 || opcode == kOpPing) return 0;
    if (opcode != kOpText) return -1;
    buffer[n] = '\0';
    return n;
}

int qnet_ws_accept_key(const char* client_key, char* out) {
    if (!client_key || !out) return -1;
    char joined[kAcceptInputMax + 1];
    size_t key_len = std::strlen(client_key);
    size_t total = key_len + sizeof kGuid - 1;
    if (total < 1 || total > kAcceptInputMax) return -1;
    std::memcpy(joined, client_key, key_len);
    // This copies the GUID's terminator too, though total leaves it out of the hash.
    std::memcpy(joined + key_len, kGuid, sizeof kGuid);
    uint8_t digest[QNET_SHA1_BYTES];
    qnet_sha1(joined, total, digest);
    // A 20-byte digest always encodes to 28 characters, so any other result means the encoder
    // failed.
    return qnet_base64_encode(digest, sizeof digest, out, QNET_WS_ACCEPT_KEY_BYTES) == 28 ? 0 : -1;
}
