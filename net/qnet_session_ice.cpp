// The session's ICE road: the transport runs over an ICE agent instead of a LAN socket.
//
// qnet_session_start_ice creates the agent (its signals go to the caller's on_signal, to be relayed
// to the peer) and moves the transport onto the agent's send and receive. The session stays in run
// state 0 until the agent reports "completed", then greets as on the LAN. While the session is not
// running, every pump also weighs the automatic TURN fallback: when the agent failed, when the path
// connected but nothing ever arrived over it, or when the peer's candidates were private only or
// connecting simply took too long, the agent restarts in relay-only mode (once per agent; the peer
// follows when it sees our new description).
#include <cstdio>
#include <cstring>

#include "base/env_switch.h"
#include "net/qnet_ice_state.h"
#include "net/qnet_session.h"
#include "net/qnet_session_state.h"

namespace {

struct FallbackTimes {
    uint64_t fallback_ms;
    uint64_t private_ms;
    uint64_t dead_ms;
};

// A number from the start of the switch's value; missing, empty or out of range gives the default.
uint64_t ranged_ms(EnvSwitchId id, int64_t low, int64_t high, int64_t fallback) {
    const int64_t v = env_number(id, fallback);
    return uint64_t(v < low || v > high ? fallback : v);
}

FallbackTimes fallback_times() {
    FallbackTimes t;
    t.fallback_ms = ranged_ms(EnvSwitchId::QNET_ICE_RELAY_FALLBACK_MS, 2000, 60000, 5000);
    t.private_ms = ranged_ms(EnvSwitchId::QNET_ICE_RELAY_PRIVATE_MS, 1000, 30000, 2500);
    if (t.private_ms > t.fallback_ms) t.private_ms = t.fallback_ms;
    t.dead_ms = ranged_ms(EnvSwitchId::QNET_ICE_RELAY_DEAD_MS, 2000, 30000, 6000);
    return t;
}

int ice_send(void* context, const void* data, int length) {
    return qnet_ice_agent_send(static_cast<QNetIceAgent*>(context), data, length);
}

int ice_recv(void* context, void* buffer, int capacity, int* length) {
    return qnet_ice_agent_recv(static_cast<QNetIceAgent*>(context), buffer, capacity, length);
}

void signal_bridge(const QNetIceSignal* signal, void* user) {
    auto* s = static_cast<QNetSession*>(user);
    if (s->callbacks.on_signal) s->callbacks.on_signal(signal, s->callbacks.user);
}

void attach_transport(QNetSession* s) {
    qnet_transport_shutdown(&s->transport);
    qnet_transport_init(&s->transport);
    s->transport.mode = QNET_TRANSPORT_ICE;
    s->transport.ice_send = ice_send;
    s->transport.ice_recv = ice_recv;
    s->transport.ice_context = s->ice;
}

bool should_fall_back(QNetSession* s, const FallbackTimes& t, uint64_t now) {
    const uint64_t elapsed = s->ice_start_ms && now > s->ice_start_ms ? now - s->ice_start_ms : 0;
    const int state = qnet_ice_agent_state(s->ice);
    if (state == QNET_ICE_FAILED) return true;
    if (state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED) {
        if (s->last_packet_ms != 0 || s->ice_connected_ms == 0 || now < s->ice_connected_ms ||
            now - s->ice_connected_ms < t.dead_ms)
            return false;
        char kind[16];
        qnet_ice_agent_selected_info(s->ice, kind, sizeof kind, nullptr, 0, nullptr, 0);
        return std::strcmp(kind, "unknown") != 0 && std::strcmp(kind, "relay") != 0;
    }
    if (qnet_ice_agent_remote_only_private(s->ice) && elapsed >= t.private_ms) return true;
    return elapsed >= t.fallback_ms;
}

void evaluate_relay_fallback(QNetSession* s) {
    QNetIceAgent* agent = s->ice;
    if (qnet_ice_agent_relay_fallback_done(agent) || qnet_ice_agent_is_force_relay(agent) ||
        !qnet_ice_agent_has_turn(agent) || env_switch_on(EnvSwitchId::QNET_ICE_NO_RELAY_FALLBACK))
        return;
    const FallbackTimes t = fallback_times();
    const uint64_t now = qnet_session_now(s);
    if (!should_fall_back(s, t, now)) return;
    if (qnet_ice_agent_remote_only_private(agent))
        std::printf("qnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                    "can gather typ relay (early=%llums stall=%llums)\n",
                    (unsigned long long)t.private_ms, (unsigned long long)t.fallback_ms);
    else
        std::printf("qnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                    (unsigned long long)t.fallback_ms);
    if (qnet_ice_agent_restart_force_relay(agent) != 0) return;
    s->transport.ice_context = agent;
    s->ice_start_ms = qnet_session_now(s);
    s->ice_connected_ms = 0;
    s->run_state = QNET_RUN_CREATED;
}

}  // namespace

extern "C" {

int qnet_session_start_ice(QNetSession* s, const QNetIceConfig* ice_config) {
    if (!s || !ice_config) return -1;
    qnet_session_ice_release(s);
    s->ice = qnet_ice_agent_create(ice_config, signal_bridge, s);
    if (!s->ice) return -1;
    attach_transport(s);
    s->run_state = QNET_RUN_CREATED;
    s->ice_start_ms = qnet_session_now(s);
    s->ice_connected_ms = 0;
    return qnet_ice_agent_start_gathering(s->ice) == 0 ? 0 : -1;
}

void qnet_session_push_signal(QNetSession* s, const QNetIceSignal* signal) {
    if (s && s->ice) qnet_ice_agent_push_signal(s->ice, signal);
}

int qnet_session_ice_state(const QNetSession* s) { return s && s->ice ? qnet_ice_agent_state(s->ice) : 0; }

}  // extern "C"

void qnet_session_ice_pump(QNetSession* s) {
    if (s->run_state != QNET_RUN_RUNNING) evaluate_relay_fallback(s);
    qnet_ice_agent_poll(s->ice);
    if (s->run_state == QNET_RUN_CREATED && qnet_ice_agent_state(s->ice) == QNET_ICE_COMPLETED) {
        s->run_state = QNET_RUN_GREETING;
        if (s->ice_connected_ms == 0) {
            const uint64_t now = qnet_session_now(s);
            s->ice_connected_ms = now ? now : 1;
        }
    }
}

void qnet_session_ice_fill_stats(const QNetSession* s, QNetSessionStats* st) {
    if (!s->ice) {
        std::strcpy(st->path, "lan");  // without an ICE agent the link is the LAN
        return;
    }
    qnet_ice_agent_selected_info(s->ice, st->path, sizeof st->path, st->local_addr, sizeof st->local_addr,
                                 st->remote_addr, sizeof st->remote_addr);
    if (st->ice_state == QNET_ICE_FAILED)
        std::strcpy(st->path, "failed");
    else if (st->ice_state != QNET_ICE_CONNECTED && st->ice_state != QNET_ICE_COMPLETED &&
             (!st->path[0] || std::strcmp(st->path, "unknown") == 0))
        std::strcpy(st->path, "pending");  // no pair selected yet: still gathering or checking
}

void qnet_session_ice_release(QNetSession* s) {
    if (!s->ice) return;
    qnet_ice_agent_destroy(s->ice);
    s->ice = nullptr;
    if (s->transport.mode == QNET_TRANSPORT_ICE) qnet_transport_shutdown(&s->transport);
}
