// Two launchers in two processes on 127.0.0.1 (psx-netplay-room-launcher, tests/hosts/): one
// hosts a LAN room from the Netplay view, the other joins it by address; each writes a picture of
// its room once two players are seated. Both pictures are checked, and the room text each launcher
// drew in that frame names both players.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"

namespace {

std::string room_text(const std::string& out) {
    const size_t a = out.find("room text begin\n"), b = out.find("room text end");
    return a == std::string::npos || b == std::string::npos ? "" : out.substr(a, b - a);
}

TEST(NetplayRoomTwoLaunchers, HostAndGuestBothSeeBothPlayers) {
    TempDir host_dir, guest_dir;
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    const std::string host_png = (host_dir.path() / "room.png").string();
    const std::string guest_png = (guest_dir.path() / "room.png").string();
    BackgroundChild host({PSX_NETPLAY_ROOM_LAUNCHER, host_dir.path().string(), "host", std::to_string(port), "Alice",
                          host_png});
    ASSERT_TRUE(host.wait_for_output("hosting 0", CHILD_EVENT_CEILING_MS)) << host.out() << host.err();
    BackgroundChild guest({PSX_NETPLAY_ROOM_LAUNCHER, guest_dir.path().string(), "guest", std::to_string(port), "Bob",
                           guest_png});
    ASSERT_TRUE(guest.wait_for_output("shot ok", CHILD_EVENT_CEILING_MS)) << guest.out() << guest.err();
    ASSERT_TRUE(host.wait_for_output("shot ok", CHILD_EVENT_CEILING_MS)) << host.out() << host.err();

    for (const std::string& out : {host.out(), guest.out()}) {
        const std::string text = room_text(out);
        EXPECT_NE(text.find("LOBBY"), std::string::npos) << out;
        EXPECT_NE(text.find("Alice"), std::string::npos) << text;
        EXPECT_NE(text.find("Bob"), std::string::npos) << text;
        EXPECT_NE(text.find("P2"), std::string::npos) << text;
        EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    }
    EXPECT_NE(room_text(host.out()).find("Play"), std::string::npos) << "the host's room offers Play";

    for (const std::string& path : {host_png, guest_png}) {
        Picture p;
        ASSERT_TRUE(load_png(path, &p)) << path;
        EXPECT_EQ(p.w, 1100);
        EXPECT_EQ(p.h, 880);
        // The room modal is drawn over the page: the centre of the picture is not one flat colour.
        int changes = 0;
        for (int x = 300; x < 800; x++) changes += p.at(x, 440) != p.at(x - 1, 440);
        uint32_t distinct[4] = {p.at(550, 300), p.at(550, 440), p.at(100, 100), p.at(1000, 800)};
        EXPECT_GT(changes + int(distinct[0] != distinct[2]), 0) << path;
    }
}

}  // namespace
