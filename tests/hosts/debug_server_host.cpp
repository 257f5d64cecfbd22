// A host that embeds the runtime's diagnostics and starts the debug server, as a debugging host
// would: the exit handlers, the server on the given port, and a main loop that only polls it.
// Arguments: <working directory> <port>. It ends when a client sends quit; a loop that nobody
// ends stops by itself after ten minutes with status 3.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"

int main(int argc, char** argv) {
    if (argc != 3 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: psx-debug-server-host <directory> <port>\n");
        return 2;
    }
    psx_crash_trace_install_handlers();
    debug_server_init(std::atoi(argv[2]));
    for (int i = 0; i < 600000; i++) {
        debug_server_poll(nullptr, 0, 0);
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    debug_server_shutdown();
    return 3;
}
