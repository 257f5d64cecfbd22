// A launcher that hosts a LAN lobby through the netplay table, as the launcher's loop would:
// create, then pump every few milliseconds and report the roster on stdout. With a start count it
// starts the match once that many players are seated, prints the launch record it gets and stops
// pumping, as the launcher hands over to the match.
// Arguments: <working directory> <port> <password> <seats> <start when seated, 0 never>.
// Every bind and beacon stays on 127.0.0.1. It stops by itself after ten minutes with status 3.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"

int main(int argc, char** argv) {
    if (argc != 6 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: psx-lan-lobby-host <directory> <port> <password> <seats> <start-at>\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    yb_np_lan_confine_to_loopback(1);
    psx_lobby_set_display_name("Alice");
    g_lnch_game_players = 5;
    const MirvekLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
    std::string endpoint = std::string("127.0.0.1:") + argv[2];
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s", endpoint.c_str());
    const int rc = t.create(nullptr, "Den", buffer, argv[3], nullptr, 1, std::atoi(argv[4]));
    std::printf("hosting %d %s\n", rc, buffer);
    if (rc != 0) return 1;
    const int start_at = std::atoi(argv[5]);
    int members = -1;
    bool started = false, launched = false;
    for (int i = 0; i < 120000; i++) {
        // After the launch the launcher returns to the session: the lobby is no longer pumped.
        if (launched) {
            timespec pause{0, 5000000L};
            nanosleep(&pause, nullptr);
            continue;
        }
        t.pump(nullptr);
        const int n = t.member_count(nullptr);
        if (n != members) std::printf("members %d\n", members = n);
        if (start_at > 0 && !started && n >= start_at) {
            started = true;
            std::printf("start %d\n", t.request_start(nullptr, nullptr));
        }
        if (started && !launched && t.launch_pending(nullptr)) {
            launched = true;
            MirvekLauncherCNetplayLaunch l{};
            t.fill_launch(nullptr, &l);
            t.clear_launch_pending(nullptr);
            std::printf("launch slot=%d bind=%s peer=%s session=%u count=%d mask=%u max=%d\n", l.local_slot, l.bind,
                        l.peer, (unsigned)l.session_id, l.player_count, l.slot_mask, l.max_players);
        }
        timespec pause{0, 5000000L};
        nanosleep(&pause, nullptr);
    }
    return 3;
}
