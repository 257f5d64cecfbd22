// WebSocket client framing (RFC 6455) for the online lobby's JSON text messages over plain TCP.
//
// Only what a JSON text protocol needs: final frames out (text, and the close and pong a client
// answers with), up to 65,535 bytes (so headers are 2, 4, 6 or 8 bytes: the 64-bit length form is
// never written), masked with a fresh random key per frame when asked (a client always masks);
// whole frames in, for the tests' stand-in servers. The lobby client cuts and reassembles the
// server's frames itself. The accept key and its SHA-1 complete the handshake arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_WS_MAX_TEXT = 65535,
    QNET_WS_ACCEPT_KEY_BYTES = 29,  // 28 base64 characters and a terminator
    QNET_WS_READ_WAIT_MS = 2000,    // how long the rest of a started frame may take to arrive
};
enum : int { QNET_WS_END_OF_STREAM = -2 };

// Standard base64 (with "=" padding) of size bytes into out; -1 when out is too small for the
// text and its terminator.
int qnet_base64_encode(const uint8_t* data, size_t size, char* out, size_t capacity);
// The frame header for a text of length bytes (mask key included when masking); its size, or -1
// above 65,535 bytes.
int qnet_ws_frame_header(uint8_t* out, size_t length, int masked, const uint8_t mask_key[4]);
// The same for a final frame of any opcode (text 1, binary 2, close 8, ping 9, pong 10).
int qnet_ws_frame_header_of(uint8_t* out, int opcode, size_t length, int masked, const uint8_t mask_key[4]);
// Sends the terminated text as one final text frame, masked when mask is non-zero. 0 or -1.
int qnet_ws_write_text(int socket, const char* text, int mask);
// Sends one final frame of the opcode with length bytes of payload (at most 65,535). 0 or -1.
int qnet_ws_write_frame(int socket, int opcode, const void* payload, size_t length, int mask);
// Reads one frame: the text's length (buffer then holds it terminated); 0 when nothing is pending
// or a ping was skipped; -1 on failure or close (closed set to 1 for a close frame or end of stream).
int qnet_ws_read_text(int socket, char* buffer, size_t capacity, int* closed);
// Reads one whole frame of any opcode: its payload length, the unmasked payload in buffer and the
// opcode in *opcode; 0 with *opcode -1 when nothing is pending; -1 on failure (a payload beyond
// capacity too), *opcode being QNET_WS_END_OF_STREAM when the stream ended before a frame began.
int qnet_ws_read_frame(int socket, uint8_t* buffer, size_t capacity, int* opcode);
// The Sec-WebSocket-Accept value for a client key: 0 and 28 characters plus terminator in out
// (at least 29 bytes); -1 for a missing argument or a key that would not fit 127 characters.
int qnet_ws_accept_key(const char* client_key, char* out);

}  // extern "C"
