// The lossy relay the network tests share: it learns each end's program, applies its loss,
// duplication and hold-back rates close to the configured values, delays every copy within the
// delay and jitter bounds on the caller's clock (a per-datagram delay range lets later datagrams
// overtake earlier ones by up to the range), stalls a direction now and then without reordering
// it, logs one decision per copy, and repeats itself exactly for the same seed.
#include "tests/support/udp_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A program at one end of the relay: a loopback socket that sends to that end.
struct Program {
    int fd = -1;
    int relay_port = 0;
    explicit Program(int port) : relay_port(port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~Program() { close(fd); }
    void send(uint32_t seq, size_t bytes = sizeof(uint32_t)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(relay_port));
        std::vector<uint8_t> d(std::max(bytes, sizeof seq));
        std::memcpy(d.data(), &seq, sizeof seq);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<uint32_t> receive_all() {
        std::vector<uint32_t> got;
        uint8_t d[2048];
        uint32_t v;
        while (recv(fd, d, sizeof d, MSG_DONTWAIT) >= ssize_t(sizeof v)) {
            std::memcpy(&v, d, sizeof v);
            got.push_back(v);
        }
        return got;
    }
};

struct RelayRun {
    UdpRelayCounters counters;
    std::vector<UdpRelayEvent> log;
    std::vector<uint32_t> delivered;
    bool out_of_bounds = false;  // a copy not stalled was due outside its delay, jitter and hold bounds
};

// Program A at end 0 sends `count` numbered datagrams, one per millisecond, to program B at end 1.
RelayRun run_traffic(const UdpRelayConfig& config, uint32_t count) {
    RelayRun run;
    UdpRelay* relay = udp_relay_create(config, 2);
    EXPECT_NE(relay, nullptr);
    if (!relay) return run;
    Program a(udp_relay_port(relay, 0)), b(udp_relay_port(relay, 1));
    b.send(0xFFFFFFFF);  // teaches end 1 where B is; end 0 has nobody to give it to yet
    uint64_t now = 0;
    udp_relay_pump(relay, now);
    const uint32_t tail = 200 + config.delay_max_ms + config.jitter_max_ms + config.reorder_hold_ms;
    for (uint32_t i = 0; i < count + tail; ++i, ++now) {
        if (i < count) a.send(i);
        udp_relay_pump(relay, now);
        for (uint32_t v : b.receive_all()) run.delivered.push_back(v);
    }
    for (const UdpRelayEvent& e : udp_relay_log(relay)) {
        const uint64_t least = e.arrived_ms + config.delay_min_ms + config.jitter_min_ms +
                               (e.held ? config.reorder_hold_ms : 0);
        const uint64_t most = e.arrived_ms + std::max(config.delay_min_ms, config.delay_max_ms) +
                              config.jitter_max_ms + (e.held ? config.reorder_hold_ms : 0);
        if (e.action == UDP_RELAY_FORWARDED && !e.stalled && (e.due_ms < least || e.due_ms > most))
            run.out_of_bounds = true;
    }
    run.counters = udp_relay_counters(relay);
    run.log = udp_relay_log(relay);
    udp_relay_destroy(relay);
    return run;
}

TEST(UdpRelay, AppliesRatesLogsEveryCopyAndRepeatsForASeed) {
    UdpRelayConfig config;
    config.seed = 71;
    config.drop_rate = 0.10;
    config.duplicate_rate = 0.05;
    config.jitter_min_ms = 0;
    config.jitter_max_ms = 40;
    config.reorder_rate = 0.05;
    config.reorder_hold_ms = 30;
    const uint32_t count = 3000;
    const RelayRun run = run_traffic(config, count);

    EXPECT_EQ(run.counters.received, count + 1);
    EXPECT_NEAR(double(run.counters.dropped), 300.0, 75.0);
    EXPECT_NEAR(double(run.counters.duplicated), 135.0, 50.0);
    EXPECT_NEAR(double(run.counters.held), 0.05 * (count - 300 + 135), 50.0);
    EXPECT_GT(run.counters.overtaken, 100u) << "jitter and hold-back must reorder";
    EXPECT_FALSE(run.out_of_bounds);
    uint64_t forwarded = 0, forwarded_to_b = 0, dropped = 0, overtaken = 0;
    for (const UdpRelayEvent& e : run.log) {
        forwarded += e.action == UDP_RELAY_FORWARDED;
        forwarded_to_b += e.action == UDP_RELAY_FORWARDED && e.to_end == 1;
        dropped += e.action == UDP_RELAY_DROPPED;
        overtaken += e.overtaken;
    }
    EXPECT_EQ(forwarded, run.counters.forwarded);
    EXPECT_EQ(dropped, run.counters.dropped);
    EXPECT_EQ(overtaken, run.counters.overtaken);
    EXPECT_EQ(run.delivered.size(), forwarded_to_b) << "loopback itself loses nothing";

    const RelayRun again = run_traffic(config, count);
    ASSERT_EQ(again.log.size(), run.log.size());
    for (size_t i = 0; i < run.log.size(); ++i) {
        EXPECT_EQ(again.log[i].action, run.log[i].action) << i;
        EXPECT_EQ(again.log[i].due_ms - again.log[i].arrived_ms, run.log[i].due_ms - run.log[i].arrived_ms) << i;
    }
}

// A path whose one-way delay is drawn per datagram in 50-200 ms (plus 0-10 ms of jitter) reorders
// a direction: at the receiving program, datagrams arrive behind ones sent more than 100 ms after
// them, never by more than the range and the jitter allow, and the relay's counters say the same.
TEST(UdpRelay, PerDatagramDelayLetsLaterDatagramsOvertakeByUpToItsRange) {
    UdpRelayConfig config;
    config.seed = 73;
    config.delay_min_ms = 50;
    config.delay_max_ms = 200;
    config.jitter_max_ms = 10;
    const uint32_t count = 3000;
    const RelayRun run = run_traffic(config, count);

    EXPECT_FALSE(run.out_of_bounds);
    ASSERT_EQ(run.delivered.size(), size_t(count)) << "nothing is lost without a loss rate";
    // Datagram v left program A at millisecond v: how far behind the newest one delivered before it.
    uint32_t newest = 0, worst = 0;
    uint64_t behind = 0;
    for (uint32_t v : run.delivered) {
        if (v < newest) {
            ++behind;
            worst = std::max(worst, newest - v);
        }
        newest = std::max(newest, v);
    }
    EXPECT_GT(worst, 100u);
    EXPECT_LE(worst, 160u);
    EXPECT_GT(behind, uint64_t(count) / 2) << "most datagrams are overtaken on such a path";
    EXPECT_EQ(run.counters.overtaken, behind);
    EXPECT_EQ(run.counters.overtaken_max_ms, worst);
    uint64_t least = UINT64_MAX, most = 0;
    for (const UdpRelayEvent& e : run.log) {
        if (e.from_end != 0) continue;
        least = std::min(least, e.due_ms - e.arrived_ms);
        most = std::max(most, e.due_ms - e.arrived_ms);
    }
    EXPECT_LE(least, 55u) << "the draws cover the range";
    EXPECT_GE(most, 205u);
}

// A stall holds everything its direction carries until the stall ends, then lets it go in order.
TEST(UdpRelay, StallsHoldADirectionUntilTheirEndAndKeepItsOrder) {
    UdpRelayConfig config;
    config.seed = 72;
    config.stall_rate = 0.01;
    config.stall_ms = 20;
    const uint32_t count = 3000;
    const RelayRun run = run_traffic(config, count);

    // One datagram a millisecond: a stall every ~100 free datagrams, each holding ~20.
    EXPECT_NEAR(double(run.counters.stalls), 25.0, 12.0);
    EXPECT_GE(run.counters.stalled + config.stall_ms, run.counters.stalls * config.stall_ms);
    EXPECT_LE(run.counters.stalled, run.counters.stalls * config.stall_ms);
    EXPECT_EQ(run.counters.overtaken, 0u);
    EXPECT_EQ(run.counters.dropped, 0u);
    ASSERT_EQ(run.delivered.size(), size_t(count));
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(run.delivered[i], i);
    uint64_t stall_end = 0;
    for (const UdpRelayEvent& e : run.log) {
        if (e.from_end != 0) continue;
        if (e.stalled) {
            if (e.due_ms != stall_end) stall_end = e.due_ms;  // the first copy of a stall
            EXPECT_GT(e.due_ms, e.arrived_ms);
            EXPECT_LE(e.due_ms, e.arrived_ms + config.stall_ms);
        } else {
            EXPECT_EQ(e.due_ms, e.arrived_ms);
            EXPECT_GE(e.arrived_ms, stall_end);
        }
    }
}

// A bottleneck lets an end's datagrams out one after the other at its rate, behind a queue of
// limited size: a burst fills the queue and the rest of it is lost, what was queued leaves at the
// rate's spacing (1,000 bytes at 1 Mbit/s: every 8 ms), a stream below the rate loses nothing and
// waits only its own sending time, and the other direction, without a rate, is not held at all.
TEST(UdpRelay, ABottleneckSpacesAnEndsDatagramsAtItsRateAndDropsWhatOverfillsItsQueue) {
    UdpRelayConfig config;
    config.rate_bps[0] = 1000000;
    config.queue_limit_bytes = 10000;
    UdpRelay* relay = udp_relay_create(config, 2);
    ASSERT_NE(relay, nullptr);
    Program a(udp_relay_port(relay, 0)), b(udp_relay_port(relay, 1));
    b.send(0xFFFFFFFF);
    udp_relay_pump(relay, 0);
    for (uint32_t i = 0; i < 40; ++i) a.send(i, 1000);
    udp_relay_pump(relay, 0);
    UdpRelayCounters c = udp_relay_counters(relay);
    EXPECT_EQ(c.queue_dropped, 30u) << "ten of 1,000 bytes fill the 10,000-byte queue";
    EXPECT_EQ(c.queue_max_bytes, 10000u);
    std::vector<uint32_t> got;
    for (uint64_t now = 1; now <= 100; ++now) {
        udp_relay_pump(relay, now);
        for (uint32_t v : b.receive_all()) {
            got.push_back(v);
            EXPECT_EQ(now, 8 * uint64_t(got.size())) << "datagram " << v << " left at the rate's spacing";
        }
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // One datagram every 10 ms is below the rate: none is lost, each waits its 8 ms.
    for (uint32_t i = 0; i < 20; ++i) {
        const uint64_t sent = 200 + 10 * uint64_t(i);
        a.send(100 + i, 1000);
        udp_relay_pump(relay, sent);
        for (uint64_t now = sent + 1; now < sent + 10; ++now) {
            udp_relay_pump(relay, now);
            const std::vector<uint32_t> v = b.receive_all();
            if (!v.empty()) {
                EXPECT_EQ(v, std::vector<uint32_t>{100 + i});
                EXPECT_EQ(now, sent + 8);
            }
        }
    }
    EXPECT_EQ(udp_relay_counters(relay).queue_dropped, 30u);
    for (uint32_t i = 0; i < 40; ++i) b.send(500 + i, 1000);
    udp_relay_pump(relay, 500);
    EXPECT_EQ(a.receive_all().size(), 40u) << "the other direction has no bottleneck";
    EXPECT_NE(udp_relay_log_text(relay, 2000).find("queue_full"), std::string::npos);
    udp_relay_destroy(relay);
}

TEST(UdpRelay, WithoutRatesForwardsInOrderAndScriptDropsChosenDatagrams) {
    UdpRelayConfig config;
    UdpRelay* relay = udp_relay_create(config, 2);
    ASSERT_NE(relay, nullptr);
    udp_relay_set_script(relay, [](int from, const uint8_t* data, size_t length) {
        uint32_t v = 0;
        std::memcpy(&v, data, length < 4 ? length : 4);
        return from == 0 && v % 10 == 3;
    });
    Program a(udp_relay_port(relay, 0)), b(udp_relay_port(relay, 1));
    b.send(0xFFFFFFFF);
    udp_relay_pump(relay, 0);
    for (uint32_t i = 0; i < 50; ++i) a.send(i);
    udp_relay_pump(relay, 0);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 50; ++i)
        if (i % 10 != 3) expected.push_back(i);
    EXPECT_EQ(b.receive_all(), expected);
    EXPECT_EQ(udp_relay_counters(relay).scripted, 5u);
    EXPECT_NE(udp_relay_log_text(relay, 100).find("scripted"), std::string::npos)
        << udp_relay_log_text(relay, 100);

    b.send(1234);  // and back the other way, to A learned from its first datagram
    udp_relay_pump(relay, 0);
    EXPECT_EQ(a.receive_all(), std::vector<uint32_t>{1234});
    udp_relay_destroy(relay);
}

}  // namespace
