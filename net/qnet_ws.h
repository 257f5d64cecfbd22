// WebSocket client framing (RFC 6455) for the online lobby's JSON text messages over plain TCP.
//
// Only what a JSON text protocol needs: unfragmented final text frames out, up to 65,535 bytes
// (so headers are 2, 4, 6 or 8 bytes: the 64-bit length form is never written), masked with a
// fresh random key per frame when asked (a client always masks); text frames in, with close and
// ping handled. The server-side accept key and its SHA-1 complete the handshake arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_WS_MAX_TEXT = 65535,
    QNET_WS_ACCEPT_KEY_BYTES = 29,  // 28 base64 characters and a terminator
    QNET_WS_READ_WAIT_MS = 2000,    // how long the rest of a started frame may take to arrive
};

// Standard base64 (with "=" padding) of size bytes into out; -1 when out is too small for the
// text and its terminator.
int qnet_base64_encode(const uint8_t* data, size_t size, char* out, size_t capacity);
// The frame header for a text of length bytes (mask key included when masking); its size, or -1
// above 65,535 bytes.
int qnet_ws_frame_header(uint8_t* out, size_t length, int masked, const uint8_t mask_key[4]);
// Sends the terminated text as one final text frame, masked when mask is non-zero. 0 or -1.
int qnet_ws_write_text(int socket, const char* text, int mask);
// Reads one frame: the text's length (buffer then holds it terminated); 0 when nothing is pending
// or a ping was skipped; -1 on failure or close (closed set to 1 for a close frame or end of stream).
int qnet_ws_read_text(int socket, char* buffer, size_t capacity, int* closed);
// The Sec-WebSocket-Accept value for a client key: 0 and 28 characters plus terminator in out
// (at least 29 bytes); -1 for a missing argument or a key that would not fit 127 characters.
int qnet_ws_accept_key(const char* client_key, char* out);

}  // extern "C"
