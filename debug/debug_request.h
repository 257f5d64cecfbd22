// Framing of one debug request: where the line ends and which command it names. Shared by the
// I/O thread and the main thread's request cycle, and fuzzed on its own.
#pragma once

extern "C" {

enum : int {
    DEBUG_REQUEST_MAX = 8191,  // characters of one request (the buffer holds one more)
    DEBUG_COMMAND_NAME_CAP = 64,
};

// buffer holds held bytes (held <= DEBUG_REQUEST_MAX) and a terminator. When it holds a whole
// request (a newline, or DEBUG_REQUEST_MAX bytes without one), cuts it in place (the newline, a
// CR before it or a CR in the last position, and everything after) and returns its length;
// returns -1 while more bytes are needed.
int debug_request_cut(char* buffer, int held);
// 1 when the request carries the quoted word "ping" anywhere (answered by the I/O thread).
int debug_request_is_io_ping(const char* request);
// The command name: the "cmd" value, or without that key the request's first 63 characters with
// trailing CR and blanks removed (so a bare command word works).
void debug_request_command_name(const char* request, char out[DEBUG_COMMAND_NAME_CAP]);

}  // extern "C"
