/*
 * Feeds the scheduler from a scripted host's fields by two routes: host callbacks recover the
 * object from their context argument, while session operations carry no context and use a
 * file-level pointer. bind() sets up both. The helpers below it capture stderr and split text into
 * lines.
 */
#include "tests/support/scripted_sched_host.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Each bind() replaces it, so the host bound last answers the session operations.
ScriptedSchedHost* g_bound = nullptr;

ScriptedSchedHost* host_of(void* context) { return static_cast<ScriptedSchedHost*>(context); }

int op_get_stats(QNetSession*, RbeSchedStats* out) {
    if (!g_bound) return -1;
    *out = g_bound->stats;
    return 0;
}

// The request is recorded whatever accept_delay_change then answers.
int op_request_delay(QNetSession*, uint8_t delay) {
    if (!g_bound) return 0;
    g_bound->delay_requests.push_back(delay);
    return g_bound->accept_delay_change;
}

// An unscripted tick gives -1, which keeps it distinct from a recorded age of 0.
int64_t op_arrival_age(QNetSession*, int slot, uint32_t tick) {
    if (!g_bound) return -1;
    auto it = g_bound->arrival.find({slot, tick});
    return it == g_bound->arrival.end() ? -1 : it->second;
}

bool op_has_input(QNetSession*, int slot, uint32_t tick) { return g_bound && g_bound->present.count({slot, tick}) != 0; }

}  // namespace

void ScriptedSchedHost::bind() {
    g_bound = this;
    session_ = with_session ? reinterpret_cast<QNetSession*>(this) : nullptr;
    // Entries whose with_ switch is off stay null. The others hold addresses of this object's
    // fields, so later changes to those fields show through and the object must stay alive while
    // bound.
    RbeSchedHost h{};
    h.session = &session_;
    h.delay = with_delay ? &delay : nullptr;
    h.prediction = with_prediction ? &prediction : nullptr;
    h.local_slot = with_local_slot ? &local_slot : nullptr;
    h.relay_only = relay_only;
    h.rollback_mode = with_rollback_mode ? &rollback_mode : nullptr;
    h.context = this;
    h.now_ms = [](void* c) { return host_of(c)->now; };
    if (with_rtt) h.rtt_ms = [](void* c) { return host_of(c)->rtt; };
    h.episode_active = [](void* c) { return host_of(c)->episode; };
    h.tip_holding = [](void* c) { return host_of(c)->tip_hold; };
    h.lockstep_no_invent = [](void* c) { return host_of(c)->lockstep; };
    if (with_lockstep_tag) h.lockstep_stall_tag = [](void* c) { return host_of(c)->lockstep_tag.c_str(); };
    h.media_active = [](void* c) { return host_of(c)->media; };
    h.desync_hold = [](void* c) { return host_of(c)->desync; };
    h.pre_admit_hold = [](void* c, uint32_t, uint32_t, const char** tag) {
        // The tag is written only on a veto, and its pointer holds until veto_tag is modified.
        if (!host_of(c)->veto) return false;
        *tag = host_of(c)->veto_tag.c_str();
        return true;
    };
    h.episode_count = [](void* c) { return host_of(c)->episodes; };
    h.replay_ticks_total = [](void* c) { return host_of(c)->replay_ticks; };
    rbe_sched_bind(&h);
    RbeSchedSessionOps ops{op_get_stats, op_request_delay, op_arrival_age, op_has_input};
    rbe_sched_set_session_ops(&ops);
}

// GoogleTest allows one stderr capture at a time, so fn must not start its own.
std::string capture_stderr_begin_end(void (*fn)(void*), void* arg) {
    testing::internal::CaptureStderr();
    fn(arg);
    return testing::internal::GetCapturedStderr();
}

// Blank lines are kept but a final newline adds none: "a\n\nb\n" gives "a", "", "b", and empty
// text gives no lines.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
