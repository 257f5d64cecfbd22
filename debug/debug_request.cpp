/*
 * Turns raw received bytes into one terminated request in place, then classifies it by text search
 * alone: a quoted ping, or a command name taken from its JSON or from the bare line.
 */
#include "debug/debug_request.h"

#include <cstring>

#include "debug/debug_json_args.h"

int debug_request_cut(char* buffer, int held) {
    // memchr, not strchr: a NUL byte inside the line must not hide the newline after it.
    char* newline = static_cast<char*>(std::memchr(buffer, '\n', size_t(held)));
    if (newline != nullptr) {
        int len = int(newline - buffer);
        if (len > 0 && buffer[len - 1] == '\r') len--;
        // Tested after the CR is dropped, so 8,191 characters plus CR and newline, 8,193 bytes in
        // all, still pass.
        if (len > DEBUG_REQUEST_MAX) return DEBUG_REQUEST_TOO_LONG;
        buffer[len] = '\0';
        return len;
    }
    return held < DEBUG_LINE_MAX ? DEBUG_REQUEST_MORE : DEBUG_REQUEST_TOO_LONG;
}

int debug_request_is_io_ping(const char* request) { return std::strstr(request, "\"ping\"") != nullptr; }

void debug_request_command_name(const char* request, char out[DEBUG_COMMAND_NAME_CAP]) {
    if (json_get_str(request, "cmd", out, DEBUG_COMMAND_NAME_CAP) != nullptr) return;
    std::strncpy(out, request, DEBUG_COMMAND_NAME_CAP - 1);
    out[DEBUG_COMMAND_NAME_CAP - 1] = '\0';
    size_t n = std::strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == ' ')) out[--n] = '\0';
}
