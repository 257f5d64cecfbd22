// The netplay save/load barrier across two psx-runtime-testrom processes, triggered as a player
// triggers it: the host (seat 0) runs with a window on the test's own Xvfb screen and gets the
// save-state menu's keys (F7, then Shift+Return to save or Return to load the selected slot); the
// guest (seat 1) runs headless. Every datagram between them goes through the seeded lossy relay.
//
// The host's first card holds a save the guest's lacks: the session's card agreement transfers it
// into the guest's sandbox card, and the guest's own card stays as it was.
// A save writes the same slot file on both machines and ends after the hash probe without a
// transfer; a load of a slot the build cannot read is refused with the line naming the resave
// key; a load whose guest copy differs transfers the host's file (the guest's copy is then the
// host's) and both machines apply it and resume in lockstep; a load of identical copies applies
// on both without a transfer. Closing the host's window ends the match on both.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_relay.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kDash = "\xE2\x80\x94";
const std::string kEllipsis = "\xE2\x80\xA6";

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Pumps the relay on its own thread for as long as the object lives.
class RelayPump {
public:
    explicit RelayPump(UdpRelay* relay) : relay_(relay), thread_([this] { run(); }) {}
    ~RelayPump() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now() - start;
            udp_relay_pump(relay_, uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    UdpRelay* relay_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The one file under dir whose name ends with suffix; empty when there is none.
fs::path find_file(const fs::path& dir, const std::string& suffix) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return e.path();
    }
    return {};
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Waits until the child's standard output holds `text` n times; false when it ended first or the
// ceiling passed.
bool wait_for_count(BackgroundChild& child, const std::string& text, size_t n) {
    for (int waited = 0; waited < CHILD_EVENT_CEILING_MS; waited += 20) {
        if (count(child.out(), text) >= n) return true;
        if (child.exited()) return false;
        pause_ms(20);
    }
    return false;
}

class NetplaySaveLoadProcesses : public ::testing::Test {
protected:
    std::vector<std::string> peer_argv(int seat, const std::string& display) const {
        const fs::path home = dir_.path() / ("peer" + std::to_string(seat));
        std::vector<std::string> a{"env", "-C", home.string(), "-u", "PSX_HEADLESS", "PSX_NO_LAUNCHER=1",
                                   "PSX_NETPLAY=1", "PSX_NET_SLOT=" + std::to_string(seat), "PSX_NET_BIND=127.0.0.1:0",
                                   "PSX_NET_PEER=127.0.0.1:" + std::to_string(udp_relay_port(relay_, seat)),
                                   "PSX_NET_TRANSPORT=lan", "PSX_NET_MODE=delay-sync", "PSX_NET_DELAY=4",
                                   child_time_scale_env()};
        if (!display.empty()) {
            a.insert(a.begin() + 3, {"-u", "SDL_VIDEODRIVER"});  // the X11 driver, whatever this process was told
            a.push_back("DISPLAY=" + display);
            a.push_back(window_child_leak_check_off());
        }
        a.push_back(child_program_in(home / "bin", kPadsRuntime));
        if (display.empty()) a.push_back("--headless");
        for (const std::string& s : {std::string("--renderer"), std::string("software"), std::string("--game"),
                                     (dir_.path() / "game.toml").string(), std::string("--disc"),
                                     (dir_.path() / "game.iso").string(), std::string("--memcard-dir"), home.string()})
            a.push_back(s);
        return a;
    }
    void SetUp() override {
        write_pads_game(dir_.path(), kLongPadsProgram);
        for (int seat = 0; seat < 2; seat++) {
            fs::create_directories(home(seat));
            ASSERT_EQ(memcard_format_file((home(seat) / "card1.mcd").c_str()), 0);
        }
        // A save in block 1 of the host's first card.
        std::string card = read_file(home(0) / "card1.mcd");
        ASSERT_EQ(card.size(), 131072u);
        for (uint32_t i = 0; i < 256; i++) card[8192 + i] = char(i);
        std::ofstream(home(0) / "card1.mcd", std::ios::binary | std::ios::trunc) << card;
        host_card_ = card;
        guest_card_ = read_file(home(1) / "card1.mcd");
        UdpRelayConfig config;
        config.seed = 20261217;
        config.drop_rate = 0.05;
        config.jitter_max_ms = 4;
        config.reorder_rate = 0.03;
        config.reorder_hold_ms = 6;
        config.duplicate_rate = 0.02;
        relay_ = udp_relay_create(config, 2);
    }
    void TearDown() override {
        if (relay_) udp_relay_destroy(relay_);
    }
    fs::path home(int seat) const { return dir_.path() / ("peer" + std::to_string(seat)); }
    TempDir dir_;
    UdpRelay* relay_ = nullptr;
    std::string host_card_, guest_card_;
};

TEST_F(NetplaySaveLoadProcesses, HostKeysSaveAndLoadOnBothPeersThroughTheLossyRelay) {
    ASSERT_NE(relay_, nullptr);
    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    std::unique_ptr<RelayPump> pump = std::make_unique<RelayPump>(relay_);
    BackgroundChild host(peer_argv(0, xvfb.display()));
    BackgroundChild guest(peer_argv(1, ""));
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(guest.started());
    auto logs = [&] { return "host:\n" + host.out() + host.err() + "\nguest:\n" + guest.out() + guest.err(); };

    ASSERT_TRUE(host.wait_for_output("krovaneth runtime: executing from PC", CHILD_EVENT_CEILING_MS)) << logs();
    int windows = 0;
    for (int waited = 0; waited < CHILD_EVENT_CEILING_MS && windows == 0 && !host.exited(); waited += 100) {
        pause_ms(100);
        windows = xvfb_send_key(xvfb.display(), XK_Shift_L, false);
    }
    ASSERT_EQ(windows, 1) << "only the host has a window\n" << logs();

    // Save slot 1 (index 0). A request made before the memory cards are agreed starts nothing,
    // so the keys are pressed again until the host coordinates the save.
    const std::string coordinating = "krovaneth: netplay save slot=0 " + kDash + " coordinating local writes (target sim=";
    for (int tries = 0; tries < 60 && count(host.out(), coordinating) == 0 && !host.exited(); tries++) {
        xvfb_send_key(xvfb.display(), XK_F7, false);
        pause_ms(100);
        xvfb_send_key(xvfb.display(), XK_Return, true);
        for (int i = 0; i < 40 && count(host.out(), coordinating) == 0; i++) pause_ms(50);
    }
    ASSERT_EQ(count(host.out(), coordinating), 1u) << logs();
    const std::string host_match = "krovaneth: netplay save slot=0 " + kDash + " hashes match, skip transfer\n";
    const std::string guest_match = "krovaneth: netplay guest save slot=0 " + kDash + " hashes match, skip transfer\n";
    ASSERT_TRUE(wait_for_count(host, host_match, 1)) << logs();
    ASSERT_TRUE(wait_for_count(guest, guest_match, 1)) << logs();
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay guest save slot=0 " + kDash + " armed target sim="), 1u) << logs();
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay guest save slot=0 " + kDash + " local write done @ target sim pc=0x"),
              1u);
    EXPECT_EQ(count(host.out(), "transferring"), 0u) << "identical files are not sent";
    const fs::path host_slot = find_file(home(0), "_slot00.pst");
    const fs::path guest_slot = find_file(home(1), "_slot00.pst");
    ASSERT_FALSE(host_slot.empty()) << logs();
    ASSERT_FALSE(guest_slot.empty()) << logs();
    EXPECT_NE(guest_slot.string().find("/netplay/"), std::string::npos) << "the guest saves into its sandbox: " << guest_slot;
    const std::string saved = read_file(host_slot);
    ASSERT_GT(saved.size(), 1024u);
    EXPECT_EQ(read_file(guest_slot), saved) << "both machines wrote the same state at the same tick";

    // A slot file this build cannot read: the host refuses the load and names the resave key.
    const std::string name = host_slot.filename().string();  // ..._slot00.pst
    const fs::path bad_slot = host_slot.parent_path() / (name.substr(0, name.size() - 6) + "01.pst");
    std::ofstream(bad_slot, std::ios::binary) << std::string(256, 'x');
    xvfb_send_key(xvfb.display(), XK_F7, false);
    pause_ms(100);
    xvfb_send_key(xvfb.display(), XK_2, false);
    pause_ms(50);
    xvfb_send_key(xvfb.display(), XK_Return, false);
    const std::string refused = "krovaneth: netplay load slot=1 refused " + kDash + " ";
    ASSERT_TRUE(wait_for_count(host, refused, 1)) << logs();
    const std::string out = host.out();
    const size_t at = out.find(refused);
    EXPECT_NE(out.find("(resave with this build: Shift+F2)\n", at), std::string::npos) << out.substr(at);

    // The guest's copy of slot 1 differs: the host transfers its file, both apply it.
    std::string changed = saved;
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 0x5A);
    std::ofstream(guest_slot, std::ios::binary | std::ios::trunc) << changed;
    const std::string resumed = "krovaneth: netplay load slot=0 " + kDash + " peer ready, resuming lockstep\n";
    xvfb_send_key(xvfb.display(), XK_F7, false);
    pause_ms(100);
    xvfb_send_key(xvfb.display(), XK_1, false);
    pause_ms(50);
    xvfb_send_key(xvfb.display(), XK_Return, false);
    ASSERT_TRUE(wait_for_count(host, resumed, 1)) << logs();
    ASSERT_TRUE(wait_for_count(guest, resumed, 1)) << logs();
    EXPECT_EQ(count(host.out(), "krovaneth: netplay load slot=0 " + kDash + " hash probe (" + std::to_string(saved.size()) +
                                    " bytes)\n"),
              1u);
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay guest load slot=0 " + kDash + " hash miss, waiting for transfer" +
                                     kEllipsis + "\n"),
              1u);
    EXPECT_EQ(count(host.out(), "krovaneth: netplay load slot=0 " + kDash + " transferring " +
                                    std::to_string(saved.size()) + " bytes\n"),
              1u);
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay load slot=0 " + kDash + " applying after transfer" + kEllipsis), 1u);
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay guest load slot=0 " + kDash + " applied, waiting for host" + kEllipsis),
              1u);
    EXPECT_EQ(count(host.out(), "krovaneth: netplay load slot=0 " + kDash + " mutual ready, waiting lockstep" + kEllipsis),
              1u);
    EXPECT_EQ(read_file(guest_slot), saved) << "the guest's sandbox copy is the host's file";

    // Now both copies are equal: the load applies on both without a transfer.
    xvfb_send_key(xvfb.display(), XK_F7, false);
    pause_ms(100);
    xvfb_send_key(xvfb.display(), XK_Return, false);
    ASSERT_TRUE(wait_for_count(host, resumed, 2)) << logs();
    ASSERT_TRUE(wait_for_count(guest, resumed, 2)) << logs();
    EXPECT_EQ(count(host.out(), "krovaneth: netplay load slot=0 " + kDash + " hashes match, applying" + kEllipsis), 1u);
    EXPECT_EQ(count(guest.out(), "krovaneth: netplay guest load slot=0 " + kDash + " hashes match, applying" + kEllipsis),
              1u);
    EXPECT_EQ(count(host.out(), "krovaneth: netplay load slot=0 " + kDash + " transferring"), 1u) << "no second transfer";
    EXPECT_EQ(count(host.out(), "savestate: LOADED slot 0"), 2u) << logs();
    EXPECT_EQ(count(host.out(), "apply failed"), 0u);
    EXPECT_EQ(count(guest.out(), "apply failed"), 0u);

    // Closing the host's window ends its run; the guest ends when its peer is gone.
    EXPECT_EQ(xvfb_close_windows(xvfb.display()), 1);
    EXPECT_EQ(host.wait_exit(CHILD_EVENT_CEILING_MS), 0) << logs();
    EXPECT_EQ(guest.wait_exit(CHILD_EVENT_CEILING_MS), 0) << logs();
    pump.reset();
    const UdpRelayCounters counters = udp_relay_counters(relay_);
    EXPECT_GT(counters.dropped, 0u);

    // The cards: the host's went to the guest's sandbox; the guest's own card is untouched.
    EXPECT_NE(host.out().find(" op=2 "), std::string::npos) << "the host sent its cards\n" << host.out();
    EXPECT_EQ(read_file(home(0) / "card1.mcd"), host_card_);
    EXPECT_EQ(read_file(home(1) / "netplay" / "card1.mcd"), host_card_);
    EXPECT_EQ(read_file(home(1) / "card1.mcd"), guest_card_);
}

}  // namespace
