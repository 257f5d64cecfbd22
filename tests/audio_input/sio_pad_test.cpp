// Pads behind SIO0: digital and analog polls, configuration mode, the actuator map and the
// motors the host reads back, and the multitap's frames, as byte sequences on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audio_input/sio.h"
#include "tests/support/sio_wire.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One transfer on a connector, where the port shifts a byte in for each byte it sends, so sent and
// received have the same length. The byte at index 1 is the identifier; 0xFF there means that
// nobody answered the first command.
struct Exchange {
    int connector;
    Bytes sent;
    Bytes received;  // a command that is answered acknowledges every byte but the last
};

// The runner calls setup after a fresh boot, sends the exchanges in order and then runs check. Pad
// state carries over from one exchange to the next, so their order is part of the test: a command
// that enters configuration mode decides how the following ones are answered.
struct PadScenario {
    const char* name;
    std::function<void()> setup;
    std::vector<Exchange> exchanges;
    std::function<void()> check;  // may be empty
};

// Takes head by value, so the caller's bytes stay as they are. A three-byte head with a count of
// 32 gives 35 bytes, the length of a full multitap frame.
Bytes repeat(Bytes head, size_t count, uint8_t value) {
    head.insert(head.end(), count, value);
    return head;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The values reach the wire in another order than they are given here: the buttons go low byte
// first (FE 7F), and the sticks 10 20 30 40 go out as 30 40 10 20.
void dualshock(int pad) {
    sio_connect_pad(pad);
    sio_set_pad_state_slot(pad, 0x7FFE);
    sio_set_pad_analog(pad, 1, 0x10, 0x20, 0x30, 0x40);
}

// Both outputs start at 1, a value no caller expects, so a getter that left them unwritten could
// not pass as stopped motors.
void expect_rumble(int pad, uint8_t small, uint8_t large) {
    uint8_t s = 1, l = 1;
    sio_get_pad_rumble(pad, &s, &l);
    EXPECT_EQ(s, small);
    EXPECT_EQ(l, large);
}

// What the multitap scenario's full frame reads: ports A to C hold digital pads, D is empty.
Bytes full_frame() {
    // Three header bytes and four blocks of eight make 35. A digital pad fills four bytes of its
    // block (identifier, 5A, two button bytes) and the rest is FF; the empty port D is FF
    // throughout.
    return concat({{0xFF, 0x80, 0x5A},
                   {0x41, 0x5A, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   {0x41, 0x5A, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   {0x41, 0x5A, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   Bytes(8, 0xFF)});
}

// 01 43 00 01 enters configuration mode; the reply still carries the poll.
const Exchange kEnterConfigAnalog{0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0},
                                  {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}};
// The reply still has the configuration identifier F3, since the mode is left after this exchange;
// the poll that follows shows 73 again. Its data bytes are zeros, while the entering command
// returns buttons and sticks.
const Exchange kLeaveConfig{0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}};

const std::vector<PadScenario>& scenarios() {
    static const std::vector<PadScenario> all = {
        {"digital poll",
         [] {
             sio_connect_pad(0);
             // Buttons are active low: 0xFFF7 has bit 3 clear, and the low byte is sent first, so
             // the reply ends in F7 FF.
             sio_set_pad_state_slot(0, 0xFFF7);  // start
         },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xF7, 0xFF}}},
         {}},
        {"pad 1 answers on the second connector only",
         [] { sio_connect_pad(1); },
         {{1, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}},
          {0, {0x01, 0x42}, {0xFF, 0xFF}}},
         {}},
        {"analog poll sends the right stick first",
         [] { dualshock(0); },
         {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}}},
         {}},
        {"configuration mode changes the identifier",
         [] { dualshock(0); },
         {kEnterConfigAnalog,
          {0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}},
          {0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
          {0, {0x01, 0x46, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
          {0, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
          {0, {0x01, 0x4C, 0, 0x01, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
          kLeaveConfig,
          {0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}}},
         {}},
        {"configuration commands outside configuration mode get no answer",
         [] { dualshock(0); },
         {{0, {0x01, 0x45, 0x00}, {0xFF, 0xFF, 0xFF}}, {0, {0x01, 0x44, 0x00}, {0xFF, 0xFF, 0xFF}}},
         {}},
        {"set mode and lock from a digital pad",
         [] {
             sio_connect_pad(0);
             sio_set_pad_state_slot(0, 0x7FFE);
             // Setting the sticks does not make the pad analog: the first exchange still gets the
             // digital identifier 41 and a five-byte reply.
             sio_set_pad_sticks(0, 0x10, 0x20, 0x30, 0x40);
         },
         {{0, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0x7F}},
          {0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
          {0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}}},
         [] {
             // The pad was connected as digital, so the guest's command 0x44 made this change: its
             // 0x01 picks analog and its 0x03 locks the mode.
             EXPECT_EQ(sio_get_pad_analog(0), 1);
             sio_request_pad_type(0, 0);  // the guest holds the mode: the request waits
         }},
        {"actuator map routes poll bytes to the motors",
         [] { dualshock(0); },
         {{0, {0x01, 0x42, 0x00, 0xFF, 0x80, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}},
          kEnterConfigAnalog,
          {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
          {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
          kLeaveConfig,
          {0, {0x01, 0x42, 0x00, 0xFF, 0x80, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0x30, 0x40, 0x10, 0x20}}},
         [] {
             // The map 00 01 sends the first parameter byte of the last poll, FF, to the small
             // motor and the second, 80, to the large one. The second 0x4D reply shows that the
             // command returns the map it replaces: FF FF first, then 00 01.
             expect_rumble(0, 0xFF, 0x80);
             // Unplugging the pad must stop its motors, or the host would go on rumbling with the
             // values of the last poll.
             sio_set_pad_connected(0, 0);
             expect_rumble(0, 0x00, 0x00);
         }},
        {"multitap on connector 0 alternates full and short frames",
         [] {
             sio_set_multitap(1);
             sio_set_multitap_port(0);
             // Pads 0 to 2 sit on ports A to C. Pad 3 stays unconnected, which gives the frame its
             // empty port D.
             for (int p = 0; p < 3; p++) sio_connect_pad(p);
             // Each pad has a different bit clear (FE, FD, FB), so swapped blocks would show. The
             // third byte of a transfer chooses the reply of the next one: the first asks with 01
             // but gets one pad, the fourth sends 00 but still gets the full frame asked for
             // before it, and the fifth is back to one pad.
             sio_set_pad_state_slot(0, 0xFFFE);
             sio_set_pad_state_slot(1, 0xFFFD);
             sio_set_pad_state_slot(2, 0xFFFB);
         },
         {{0, {0x01, 0x42, 0x01, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0xFF}},
          {0, repeat({0x01, 0x42, 0x01}, 32, 0x00),
           full_frame()},
          {0, {0x01, 0x42, 0x01, 0x00}, {0xFF, 0x80, 0x5A, 0x41}},
          {0, repeat({0x01, 0x42, 0x00}, 32, 0x00),
           full_frame()},
          {0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0xFF}}},
         {}},
        {"multitap ports and the directly attached pad",
         [] {
             sio_set_multitap(1);
             sio_set_multitap_port(0);
             // Pad 2 is port C, reached with the address byte 03, and pad 4 is plugged straight
             // into connector 1. The first transfer addresses the empty port A, reads FF, then
             // addresses port C without a new selection and gets 41 5A 34 12.
             sio_connect_pad(2);
             sio_connect_pad(4);
             sio_set_pad_state_slot(2, 0x1234);
             sio_set_pad_state_slot(4, 0xABCD);
         },
         {{0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x03, 0x42, 0x00, 0x00, 0x00},
           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x5A, 0x34, 0x12}},
          {1, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xCD, 0xAB}}},
         [] {
             sio_set_pad_analog(2, 1, 1, 2, 3, 4);  // behind the multitap: forced digital
             EXPECT_EQ(sio_get_pad_analog(2), 0);
             uint8_t sticks[4];
             sio_get_pad_sticks(2, sticks);
             // The values 1 to 4 given above are not reported; a digital pad's sticks read as
             // centred, 0x80.
             EXPECT_EQ(Bytes(sticks, sticks + 4), Bytes(4, 0x80));
             EXPECT_EQ(sio_pad_on_multitap(2), 1);
             EXPECT_EQ(sio_pad_on_multitap(4), 0);
         }},
    };
    return all;
}

TEST(SioPadTest, ExchangesOnTheWire) {
    TempDir dir;
    for (const PadScenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        // An earlier scenario may have left the multitap on, so the host's settings go back to a
        // direct connection before the boot.
        sio_set_multitap(0);
        sio_set_multitap_port(0);
        sio_wire_boot(dir);
        s.setup();
        for (size_t i = 0; i < s.exchanges.size(); i++) {
            const Exchange& e = s.exchanges[i];
            SCOPED_TRACE(testing::Message() << "exchange " << i);
            auto got = sio_wire_transfer(e.connector, e.sent);
            EXPECT_EQ(sio_wire_rx(got), e.received);
            // The length test comes first and keeps the two-byte unanswered probe out. A transfer
            // that opens on an empty multitap port also counts as unanswered here, so its ACKs are
            // not checked, though its bytes are.
            const bool answered = e.received.size() > 2 && e.received[1] != 0xFF;
            EXPECT_TRUE(!answered || sio_wire_all_but_last_acked(got));
        }
        // Calling an empty std::function throws, and most scenarios have no check.
        if (s.check) s.check();
    }
    // The last scenario runs with the multitap on; later tests in the same process expect it off.
    sio_set_multitap(0);
}

TEST(SioPadTest, LockedModeKeepsTheHostRequestPending) {
    TempDir dir;
    sio_wire_boot(dir);
    sio_connect_pad(0);
    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    // Only accepted in configuration mode, hence the 0x43 before it: 0x01 selects analog and 0x03
    // locks it.
    sio_wire_transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_request_pad_type(0, 0);
    // A host request is taken up at an exchange, so without this poll the check below would pass
    // even with no lock.
    sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "locked by the guest";

    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    sio_wire_transfer(0, {0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock, still in config
    sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "not applied in configuration mode";
    sio_wire_transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    sio_request_pad_type(0, 0);
    sio_wire_transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "applied at the next exchange once free";
}

TEST(SioPadTest, HostAccessorsIgnoreBadIndices) {
    TempDir dir;
    sio_wire_boot(dir);
    sio_set_pad_state_slot(5, 0);
    sio_set_pad_connected(-1, 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(5), -1);
    EXPECT_EQ(sio_get_pad_connected(5), 0);
    EXPECT_EQ(sio_get_pad_analog(7), 0);
    // Starts at zero, so the centred 0x80 values must have been written by the getter even for a
    // bad index.
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(9, sticks);
    EXPECT_EQ(Bytes(sticks, sticks + 4), Bytes(4, 0x80));
    // No button reads as pressed, so the write of 0 to slot 5 did not spill into the pads read
    // here.
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
}

TEST(SioPadTest, NetplaySessionPads) {
    TempDir dir;
    sio_wire_boot(dir);
    const struct {
        int players;
        int multitap;
        uint8_t connected;
    } cases[] = {{1, 0, 0x03}, {2, 0, 0x03}, {3, 1, 0x07}, {7, 1, 0x1F}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.players);
        sio_netplay_canonicalize_session_pads(c.players);
        EXPECT_EQ(sio_get_multitap(), c.multitap);
        uint8_t mask = 0;
        // Bit p stands for pad p: three connected pads give 1 + 2 + 4 = 0x07. One player still
        // gets two pads, and seven players get the five that exist, 0x1F.
        for (int p = 0; p < 5; p++) mask |= uint8_t(sio_get_pad_connected(p) << p);
        EXPECT_EQ(mask, c.connected);
    }
    sio_set_multitap(0);
}

}  // namespace
