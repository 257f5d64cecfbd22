// The memory-card agreement at the start of a match, seen from a guest front end in its save
// sandbox: a host whose cards differ sends them and the guest's sandbox cards become the host's
// (its own cards outside the sandbox untouched); a host with the same cards gets "match" and sends
// nothing. The host is a bare session on loopback UDP that probes and transfers as the host's
// front end does. Also the coordinated load's refusal of an incompatible slot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "net/psx_netplay.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/savestate.h"
#include "tests/support/free_port.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kCardBytes = 131072;
constexpr uint32_t kBlobBytes = 4 + 2 * kCardBytes;
constexpr uint8_t kOpCards = 2;

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string card_path(int slot) {
    const char* path = nullptr;
    uint8_t first[2];
    int present = 0, dirty = 0;
    return memcard_debug_info(slot, &path, first, &present, &dirty) == 0 && path ? path : "";
}

// The host's side of the agreement: probe with the blob, transfer it on a miss.
struct CardHost {
    std::vector<uint8_t> blob;
    int stage = 0;  // 0 probe, 1 reply, 2 transfer, 3 done
    bool matched = false, transferred = false;
    static void pass(NetplayBareSeat* seat, void* user) {
        auto* h = static_cast<CardHost*>(user);
        QNetSession* s = seat->session;
        if (!qnet_session_is_running(s)) return;
        uint8_t match = 0;
        if (h->stage == 0) {
            if (qnet_session_state_probe(s, kOpCards, 0, kBlobBytes, qnet_checksum(h->blob.data(), kBlobBytes)) == 0)
                h->stage = 1;
        } else if (h->stage == 1 && qnet_session_state_probe_take_reply(s, &match)) {
            qnet_session_state_probe_finish(s);
            h->matched = match != 0;
            h->stage = h->matched ? 3 : 2;
            if (!h->matched) h->transferred = qnet_session_state_begin(s, kOpCards, 0, h->blob.data(), kBlobBytes) == 0;
        } else if (h->stage == 2 && qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) {
            qnet_session_state_finish(s, 0);
            h->stage = 3;
        }
    }
};

class NetplayGuestCards : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = (dir_.path() / "states").string();
        savestate_configure(root_.c_str(), 0x1234, 0x80010000, nullptr, 0);
        own1_ = (dir_.path() / "card1.mcd").string();
        own2_ = (dir_.path() / "card2.mcd").string();
        const MemcardSlotConfig cards = {own1_.c_str(), 1, own2_.c_str(), 1};
        memcard_init_slots(dir_.path().c_str(), &cards);
        own_before_ = file_bytes(own1_);
        ASSERT_EQ(own_before_.size(), kCardBytes);

        const int port = free_loopback_udp_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(host_.start(port, 0));
        host_.on_pass = CardHost::pass;
        host_.user = &card_host_;
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.slot = 1;
        c.transport = 2;
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", port);
        testing::internal::CaptureStdout();
        ASSERT_EQ(psx_netplay_start(&c), 0);
        psx_netplay_bind_guest_saves();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(card_path(0).rfind(root_ + "/netplay", 0), 0u) << card_path(0);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        savestate_reset_for_test();
        const MemcardSlotConfig no_cards = {nullptr, 0, nullptr, 0};  // nothing bound to the temporary folder
        memcard_init_slots(nullptr, &no_cards);
    }
    // The guest's own blob as the host would build it.
    static std::vector<uint8_t> guest_blob() {
        std::vector<uint8_t> blob(kBlobBytes, 0);
        for (int slot = 0; slot < 2; slot++) {
            blob[slot] = 1;
            EXPECT_EQ(memcard_export_raw(slot, blob.data() + 4 + slot * kCardBytes), 0);
        }
        return blob;
    }
    // Both sides pass until the agreement ended and the guest admitted a few ticks.
    bool run_agreement() {
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int admitted = 0;
        for (int pass = 0; (card_host_.stage != 3 || admitted < 5) && std::chrono::steady_clock::now() < ceiling; pass++) {
            host_.step();
            if (netplay_frontend_admit_neutral(pass)) {
                psx_netplay_finish_frame();
                admitted++;
            }
        }
        return card_host_.stage == 3 && admitted >= 5;
    }
    TempDir dir_;
    std::string root_, own1_, own2_;
    std::vector<uint8_t> own_before_;
    NetplayBareSeat host_;
    CardHost card_host_;
};

TEST_F(NetplayGuestCards, DifferentCardsAreTransferredIntoTheSandbox) {
    card_host_.blob = guest_blob();
    for (uint32_t i = 0; i < 256; i++) {  // a save in block 1 of each card
        card_host_.blob[4 + 8192 + i] = uint8_t(i);
        card_host_.blob[4 + kCardBytes + 8192 + i] = uint8_t(255 - i);
    }
    ASSERT_TRUE(run_agreement());
    EXPECT_FALSE(card_host_.matched);
    EXPECT_TRUE(card_host_.transferred);
    for (int slot = 0; slot < 2; slot++) {
        const std::vector<uint8_t> want(card_host_.blob.begin() + 4 + slot * kCardBytes,
                                        card_host_.blob.begin() + 4 + (slot + 1) * kCardBytes);
        std::vector<uint8_t> image(kCardBytes);
        ASSERT_EQ(memcard_export_raw(slot, image.data()), 0);
        EXPECT_EQ(image, want) << slot;
        EXPECT_EQ(file_bytes(card_path(slot)), want) << "the sandbox card file holds the host's card " << slot;
    }
    EXPECT_EQ(file_bytes(own1_), own_before_) << "the guest's own card outside the sandbox is untouched";
}

TEST_F(NetplayGuestCards, SameCardsAreNotTransferred) {
    card_host_.blob = guest_blob();
    const std::vector<uint8_t> sandbox_before = file_bytes(card_path(0));
    ASSERT_TRUE(run_agreement());
    EXPECT_TRUE(card_host_.matched);
    EXPECT_FALSE(card_host_.transferred);
    EXPECT_EQ(file_bytes(card_path(0)), sandbox_before);
}

}  // namespace
