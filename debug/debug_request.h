// Framing of one debug request: where the line ends and which command it names. Shared by the
// I/O thread and the main thread's request cycle, and fuzzed on its own.
#pragma once

extern "C" {

enum : int {
    DEBUG_REQUEST_MAX = 8191,  // characters of one request
    DEBUG_LINE_MAX = DEBUG_REQUEST_MAX + 2,  // bytes of its line: the request, a CR and the newline
    DEBUG_COMMAND_NAME_CAP = 64,
    DEBUG_REQUEST_MORE = -1,
    DEBUG_REQUEST_TOO_LONG = -2,
};

// buffer holds held bytes (held <= DEBUG_LINE_MAX) and a terminator. When it holds a whole
// request of at most DEBUG_REQUEST_MAX characters (up to a newline), cuts it in place (the
// newline, a CR before it, and everything after) and returns its length. Returns
// DEBUG_REQUEST_MORE while more bytes are needed, and DEBUG_REQUEST_TOO_LONG for a longer line
// (a newline past DEBUG_REQUEST_MAX characters, or DEBUG_LINE_MAX bytes without one): such a line
// is refused rather than run cut short (a cut path or address would be another request).
int debug_request_cut(char* buffer, int held);
// 1 when the request carries the quoted word "ping" anywhere (answered by the I/O thread).
int debug_request_is_io_ping(const char* request);
// The command name: the "cmd" value, or without that key the request's first 63 characters with
// trailing CR and blanks removed (so a bare command word works).
void debug_request_command_name(const char* request, char out[DEBUG_COMMAND_NAME_CAP]);

}  // extern "C"
