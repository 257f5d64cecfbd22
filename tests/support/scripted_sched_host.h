// A scripted host for the rollback admit scheduler: a clock the test moves, session statistics it
// sets, recorded delay-change requests, and every host callback answered from plain fields. One
// instance at a time is bound (the scheduler is process-wide). The session the scheduler sees is
// this object's address, never dereferenced by the scheduler; the session operations route back
// here.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "state/rbe_sched.h"

struct ScriptedSchedHost {
    // host values
    uint32_t now = 1000;
    uint32_t rtt = 0;
    bool with_rtt = true;  // false: no rtt callback
    bool episode = false, tip_hold = false, lockstep = false, media = false, desync = false;
    bool with_lockstep_tag = false;
    std::string lockstep_tag;
    bool veto = false;
    std::string veto_tag;
    uint32_t episodes = 0;
    uint64_t replay_ticks = 0;
    uint32_t delay = 3;
    int32_t prediction = 4;
    int32_t local_slot = 0;
    uint32_t relay_only = 0;
    int32_t rollback_mode = 0;
    bool with_delay = true, with_prediction = true, with_local_slot = true, with_rollback_mode = false;
    bool with_session = true;

    // session script
    RbeSchedStats stats{};        // what pre-admit and miss calls get, and get_stats answers
    int accept_delay_change = 1;  // the answer to a delay-change request
    std::vector<uint8_t> delay_requests;
    std::set<std::pair<int, uint32_t>> present;           // (slot, tick) the session holds
    std::map<std::pair<int, uint32_t>, int64_t> arrival;  // (slot, tick) -> age in ms

    // Sets the statistics from a tip and the session's tick (lead = tip - tick).
    void set_tip(uint32_t tip, uint32_t sim_tick) {
        stats.remote_tip = tip;
        stats.sim_tick = sim_tick;
        stats.remote_lead = int32_t(tip - sim_tick);
    }

    // Binds the scheduler to this host and installs the session operations.
    void bind();

private:
    QNetSession* session_ = nullptr;
};

// Runs fn with standard error captured and returns what was written.
template <typename Fn>
std::string capture_stderr(Fn fn);

std::string capture_stderr_begin_end(void (*fn)(void*), void* arg);

template <typename Fn>
std::string capture_stderr(Fn fn) {
    return capture_stderr_begin_end([](void* f) { (*static_cast<Fn*>(f))(); }, &fn);
}

// The lines of a text, without their newlines.
std::vector<std::string> text_lines(const std::string& text);
