// Fuzz target: whatever bytes a debug client sends. Each input is framed as the I/O thread frames
// a connection's bytes, then read as the request cycle and the command arguments read it: the
// command name, the id, every argument key with every reader capacity in use, and the escaper.
// Every text a reader returns must fit the capacity it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_json_args.h"
#include "debug/debug_request.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    return {"{\"cmd\":\"ping\",\"id\":1}\n",
            "ping\r\n",
            "{\"cmd\":\"phase_profile\",\"id\":2,\"window\":\"0x10\"}\n",
            "{\"cmd\":\"phase_hot\",\"top\":010,\"set\":\"static\"}\n",
            "{\"cmd\":\"read_ram\",\"addr\":2147483648,\"len\":64}\n{\"cmd\":\"quit\"}\n",
            "{\"cmd\":\"x\",\"addr\":\"a\\\"b\",\"count\":-1}",
            "\n",
            std::string("{\"cmd\":\"pa\0use\"}\n", 17)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char line[DEBUG_LINE_MAX + 1];
    int held = size < size_t(DEBUG_LINE_MAX) ? int(size) : DEBUG_LINE_MAX;
    std::memcpy(line, data, size_t(held));
    line[held] = '\0';
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', size_t(held)));
    int len = debug_request_cut(line, held);
    if (len < 0) {
        check(len == DEBUG_REQUEST_TOO_LONG ? (newline != nullptr || held == DEBUG_LINE_MAX)
                                           : len == DEBUG_REQUEST_MORE && newline == nullptr && held < DEBUG_LINE_MAX);
        return 0;
    }
    check(len <= held && len <= DEBUG_REQUEST_MAX && line[len] == '\0');

    (void)debug_request_is_io_ping(line);
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_command_name(line, name);
    check(std::strlen(name) < DEBUG_COMMAND_NAME_CAP);

    static const char* const kKeys[] = {"cmd", "id", "addr", "count", "window", "top", "set", "seq_lo", "len"};
    static const int kCapacities[] = {1, 16, 32, 40, 64, 256, 512};
    for (const char* key : kKeys) {
        (void)json_get_int(line, key, -1);
        for (int capacity : kCapacities) {
            char out[512];
            std::memset(out, 'Z', sizeof out);
            const char* got = json_get_str(line, key, out, capacity);
            if (got != nullptr) check(got == out && std::strlen(out) < size_t(capacity));
        }
    }
    char escaped[1024];
    json_escape_string(escaped, line);
    check(std::strlen(escaped) < sizeof escaped);
    return 0;
}
