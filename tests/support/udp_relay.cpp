// The relay keeps a list of scheduled copies; each pump first drains every socket (stamping each
// datagram with the caller's time and deciding its fate once), then sends the due copies in order
// of due time and arrival. Overtaking is measured, not assumed: a copy counts as overtaken when a
// later datagram of the same direction already went out.
#include "tests/support/udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kDatagramMax = 2048;  // the netplay protocol's datagrams are at most 1,200 bytes
constexpr int kBatch = 64;
constexpr int kBatchesPerEndPerPump = 64;

struct Pending {
    uint64_t seq;
    uint64_t due_ms;
    uint64_t order;  // scheduling order: copies due at the same time leave in it
    uint64_t arrived_ms;
    int from_end;
    int to_end;
    size_t event;  // index into the log
    std::vector<uint8_t> data;
};

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

struct UdpRelay {
    UdpRelayConfig config;
    int ends;
    int fd[UDP_RELAY_MAX_ENDS];
    int port[UDP_RELAY_MAX_ENDS];
    bool learned[UDP_RELAY_MAX_ENDS];
    sockaddr_in program[UDP_RELAY_MAX_ENDS];
    uint64_t rng;
    uint64_t next_seq;
    uint64_t last_sent_seq[UDP_RELAY_MAX_ENDS][UDP_RELAY_MAX_ENDS];  // [from][to], seq + 1
    uint64_t stall_until[UDP_RELAY_MAX_ENDS][UDP_RELAY_MAX_ENDS];    // [from][to], 0 when none ran yet
    uint64_t last_sent_arrived[UDP_RELAY_MAX_ENDS][UDP_RELAY_MAX_ENDS];  // [from][to], of last_sent_seq
    uint64_t next_order;
    std::vector<Pending> pending;  // a heap, soonest due first (pending_later)
    std::vector<UdpRelayEvent> log;
    UdpRelayCounters counters;
    UdpRelayScript script;
    // Per sending end's bottleneck: when its link is free again (ms, fractional), and the
    // departure time and size of each datagram still in its queue.
    double link_free_at[UDP_RELAY_MAX_ENDS];
    std::deque<std::pair<double, uint32_t>> queue[UDP_RELAY_MAX_ENDS];
    uint32_t queued_bytes[UDP_RELAY_MAX_ENDS];
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kDatagramMax * kBatch);
};

namespace {

double draw_unit(UdpRelay* r) { return double(splitmix64(r->rng) >> 11) * (1.0 / 9007199254740992.0); }

uint32_t draw_between(UdpRelay* r, uint32_t lo, uint32_t hi) {
    hi = std::max(lo, hi);
    return lo + uint32_t(splitmix64(r->rng) % (uint64_t(hi - lo) + 1));
}

// The path's delay plus the jitter. The jitter is drawn first and the delay only when it has a
// range, so a seed whose config has none draws what it drew before the relay had a path delay.
uint32_t draw_delay(UdpRelay* r) {
    const UdpRelayConfig& c = r->config;
    const uint32_t jitter = draw_between(r, c.jitter_min_ms, c.jitter_max_ms);
    const uint32_t path = c.delay_max_ms > c.delay_min_ms ? draw_between(r, c.delay_min_ms, c.delay_max_ms)
                                                          : c.delay_min_ms;
    return path + jitter;
}

// The heap's order: the copy due later (or scheduled later at the same time) sinks.
bool pending_later(const Pending& a, const Pending& b) {
    return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.order > b.order;
}

// Logs one copy's fate; its index in the log.
size_t log_event(UdpRelay* r, uint64_t seq, int from, int to, size_t n, uint64_t now, UdpRelayAction action) {
    UdpRelayEvent e{};
    e.seq = seq;
    e.from_end = from;
    e.to_end = to;
    e.bytes = uint32_t(n);
    e.arrived_ms = now;
    e.due_ms = now;
    e.action = action;
    r->log.push_back(e);
    return r->log.size() - 1;
}

// The bottleneck of the sending end: the time the datagram has left it (ms), or a negative value
// when its queue is full. Without a rate it leaves at once.
double pass_bottleneck(UdpRelay* r, int from, size_t n, uint64_t now) {
    const uint64_t rate = r->config.rate_bps[from];
    if (!rate) return double(now);
    auto& q = r->queue[from];
    while (!q.empty() && q.front().first <= double(now)) {
        r->queued_bytes[from] -= q.front().second;
        q.pop_front();
    }
    const uint32_t limit = r->config.queue_limit_bytes;
    if (limit && r->queued_bytes[from] + n > limit) return -1;
    const double start = std::max(double(now), r->link_free_at[from]);
    const double leaves = start + double(n) * 8000.0 / double(rate);
    r->link_free_at[from] = leaves;
    q.emplace_back(leaves, uint32_t(n));
    r->queued_bytes[from] += uint32_t(n);
    r->counters.queue_max_bytes = std::max(r->counters.queue_max_bytes, r->queued_bytes[from]);
    return leaves;
}

void schedule(UdpRelay* r, uint64_t seq, int from, int to, const uint8_t* data, size_t n, uint64_t now, bool dup,
              uint64_t leaves) {
    const size_t index = log_event(r, seq, from, to, n, now, UDP_RELAY_FORWARDED);  // until sending says otherwise
    UdpRelayEvent& e = r->log[index];
    e.duplicate = dup;
    e.due_ms = leaves + draw_delay(r);
    if (r->config.reorder_rate > 0 && draw_unit(r) < r->config.reorder_rate) {
        e.held = true;
        e.due_ms += r->config.reorder_hold_ms;
        ++r->counters.held;
    }
    uint64_t& stall_until = r->stall_until[from][to];
    if (!dup && now >= stall_until && r->config.stall_rate > 0 && draw_unit(r) < r->config.stall_rate) {
        stall_until = now + r->config.stall_ms;
        ++r->counters.stalls;
    }
    if (now < stall_until && e.due_ms < stall_until) {
        e.due_ms = stall_until;
        e.stalled = true;
        ++r->counters.stalled;
    }
    r->pending.push_back(
        Pending{seq, e.due_ms, r->next_order++, now, from, to, index, std::vector<uint8_t>(data, data + n)});
    std::push_heap(r->pending.begin(), r->pending.end(), pending_later);
}

void accept(UdpRelay* r, int from, const uint8_t* data, size_t n, uint64_t now) {
    const uint64_t seq = r->next_seq++;
    ++r->counters.received;
    const bool scripted = r->script && r->script(from, data, n);
    // A sender's upstream carries the datagram once, whatever the ends it goes on to.
    const double left = scripted ? double(now) : pass_bottleneck(r, from, n, now);
    const uint64_t leaves = left < 0 ? now : uint64_t(left + 0.999);
    for (int to = 0; to < r->ends; ++to) {
        if (to == from) continue;
        if (scripted) {
            ++r->counters.scripted;
            log_event(r, seq, from, to, n, now, UDP_RELAY_SCRIPTED);
            continue;
        }
        if (left < 0) {
            ++r->counters.queue_dropped;
            log_event(r, seq, from, to, n, now, UDP_RELAY_QUEUE_FULL);
            continue;
        }
        if (r->config.drop_rate > 0 && draw_unit(r) < r->config.drop_rate) {
            ++r->counters.dropped;
            log_event(r, seq, from, to, n, now, UDP_RELAY_DROPPED);
            continue;
        }
        schedule(r, seq, from, to, data, n, now, false, leaves);
        if (r->config.duplicate_rate > 0 && draw_unit(r) < r->config.duplicate_rate) {
            ++r->counters.duplicated;
            schedule(r, seq, from, to, data, n, now, true, leaves);
        }
    }
}

void drain(UdpRelay* r, uint64_t now) {
    // Batched: the sessions under test send hundreds of thousands of datagrams in a long run.
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    for (int end = 0; end < r->ends; ++end) {
        for (int round = 0; round < kBatchesPerEndPerPump; ++round) {
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {r->buffer.data() + size_t(i) * kDatagramMax, kDatagramMax};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int got = recvmmsg(r->fd[end], msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) break;
            for (int i = 0; i < got; ++i) {
                if (!r->learned[end]) {
                    r->program[end] = from[i];
                    r->learned[end] = true;
                }
                accept(r, end, r->buffer.data() + size_t(i) * kDatagramMax, msgs[i].msg_len, now);
            }
            if (got < kBatch) break;
        }
    }
}

// Sends the copies in order, batching runs that leave through the same end.
void send_batch(UdpRelay* r, int end, std::vector<const Pending*>& batch) {
    size_t done = 0;
    while (done < batch.size()) {
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        const size_t n = std::min(batch.size() - done, size_t(kBatch));
        for (size_t i = 0; i < n; ++i) {
            const Pending* p = batch[done + i];
            iov[i] = {const_cast<uint8_t*>(p->data.data()), p->data.size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &r->program[end];
            msgs[i].msg_hdr.msg_namelen = sizeof r->program[end];
        }
        const int sent = sendmmsg(r->fd[end], msgs, unsigned(n), 0);
        done += sent > 0 ? size_t(sent) : n;  // a failed send is a loss, as on a real link
    }
    batch.clear();
}

void send_due(UdpRelay* r, uint64_t now, bool all) {
    std::vector<Pending> due;
    while (!r->pending.empty() && (all || r->pending.front().due_ms <= now)) {
        std::pop_heap(r->pending.begin(), r->pending.end(), pending_later);
        due.push_back(std::move(r->pending.back()));
        r->pending.pop_back();
    }
    std::vector<const Pending*> batch;
    int batch_end = -1;
    for (const Pending& p : due) {
        UdpRelayEvent& e = r->log[p.event];
        if (!r->learned[p.to_end]) {
            e.action = UDP_RELAY_NO_PEER;
            ++r->counters.no_peer;
            continue;
        }
        uint64_t& last = r->last_sent_seq[p.from_end][p.to_end];
        uint64_t& last_arrived = r->last_sent_arrived[p.from_end][p.to_end];
        if (last > p.seq + 1) {
            e.overtaken = true;
            e.overtaken_ms = uint32_t(last_arrived - p.arrived_ms);
            r->counters.overtaken_max_ms = std::max(r->counters.overtaken_max_ms, e.overtaken_ms);
            ++r->counters.overtaken;
        } else if (last < p.seq + 1) {
            last = p.seq + 1;
            last_arrived = p.arrived_ms;
        }
        if (p.to_end != batch_end) {
            if (batch_end >= 0) send_batch(r, batch_end, batch);
            batch_end = p.to_end;
        }
        batch.push_back(&p);
        ++r->counters.forwarded;
    }
    if (batch_end >= 0) send_batch(r, batch_end, batch);
}

}  // namespace

UdpRelay* udp_relay_create(const UdpRelayConfig& config, int ends) {
    if (ends < 2 || ends > UDP_RELAY_MAX_ENDS) return nullptr;
    auto* r = new UdpRelay{};
    r->config = config;
    r->ends = ends;
    r->rng = config.seed;
    for (int i = 0; i < UDP_RELAY_MAX_ENDS; ++i) r->fd[i] = -1;
    for (int i = 0; i < ends; ++i) {
        r->fd[i] = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const int buffer = 1 << 20;  // a transfer burst must not be lost before the relay decides
        if (r->fd[i] >= 0) setsockopt(r->fd[i], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (r->fd[i] < 0 || bind(r->fd[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(r->fd[i], reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            udp_relay_destroy(r);
            return nullptr;
        }
        r->port[i] = ntohs(addr.sin_port);
    }
    return r;
}

void udp_relay_destroy(UdpRelay* r) {
    if (!r) return;
    for (int i = 0; i < UDP_RELAY_MAX_ENDS; ++i)
        if (r->fd[i] >= 0) close(r->fd[i]);
    delete r;
}

int udp_relay_port(const UdpRelay* r, int end) { return r && end >= 0 && end < r->ends ? r->port[end] : -1; }

void udp_relay_set_end_program(UdpRelay* r, int end, int port) {
    if (!r || end < 0 || end >= r->ends || port <= 0 || port > 65535) return;
    r->program[end] = {};
    r->program[end].sin_family = AF_INET;
    r->program[end].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    r->program[end].sin_port = htons(uint16_t(port));
    r->learned[end] = true;
}

void udp_relay_set_script(UdpRelay* r, UdpRelayScript script) {
    if (r) r->script = std::move(script);
}

void udp_relay_pump(UdpRelay* r, uint64_t now_ms) {
    if (!r) return;
    drain(r, now_ms);
    send_due(r, now_ms, false);
}

void udp_relay_flush(UdpRelay* r) {
    if (r) send_due(r, 0, true);
}

UdpRelayCounters udp_relay_counters(const UdpRelay* r) { return r ? r->counters : UdpRelayCounters{}; }

const std::vector<UdpRelayEvent>& udp_relay_log(const UdpRelay* r) { return r->log; }

std::string udp_relay_log_text(const UdpRelay* r, size_t max_lines) {
    static const char* const kAction[] = {"forwarded", "dropped", "scripted", "no_peer", "queue_full"};
    std::string text;
    char line[192];
    const size_t n = std::min(max_lines, r->log.size());
    for (size_t i = r->log.size() - n; i < r->log.size(); ++i) {
        const UdpRelayEvent& e = r->log[i];
        char overtaken[32] = "";
        if (e.overtaken) std::snprintf(overtaken, sizeof overtaken, " overtaken %ums", e.overtaken_ms);
        std::snprintf(line, sizeof line, "#%llu %d->%d %uB at %llu due %llu %s%s%s%s%s\n",
                      static_cast<unsigned long long>(e.seq), e.from_end, e.to_end, e.bytes,
                      static_cast<unsigned long long>(e.arrived_ms), static_cast<unsigned long long>(e.due_ms),
                      kAction[e.action], e.duplicate ? " dup" : "", e.held ? " held" : "", overtaken,
                      e.stalled ? " stalled" : "");
        text += line;
    }
    return text;
}
