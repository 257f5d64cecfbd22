#include "tests/support/scripted_rb_session.h"

namespace {

ScriptedRbSession* g_session = nullptr;

bool peek(QNetSession*, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size) {
    auto it = g_session->pads.find({slot, wire});
    if (it == g_session->pads.end()) return false;
    *pad = it->second;
    *size = sizeof(PsxNetPad);
    return true;
}

}  // namespace

void ScriptedRbSession::install() {
    g_session = this;
    PsxRbSessionOps ops{};
    ops.sim_tick = [](QNetSession*) { return g_session->sim; };
    ops.set_sim_tick = [](QNetSession*, uint32_t t) { g_session->sim = t; };
    ops.advance = [](QNetSession*) { ++g_session->sim; };
    ops.peek_input = peek;
    ops.peek_remote_input = peek;
    ops.send_rb_frame_commit = [](QNetSession*, uint32_t tick, uint32_t digest) {
        g_session->commits.push_back({tick, digest, g_session->now_ms});
    };
    ops.send_rb_sync = [](QNetSession*, uint32_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t slot,
                          uint32_t flags) { g_session->syncs.push_back({op, epoch, a, b, c, slot, flags}); };
    psx_netplay_rb_set_session_ops(&ops);
    psx_netplay_rb_set_clock_for_test([] { return g_session->now_ms; });
}

void ScriptedRbSession::uninstall() {
    psx_netplay_rb_set_session_ops(nullptr);
    psx_netplay_rb_set_clock_for_test(nullptr);
    g_session = nullptr;
}
