/*
 * Backs the rollback layer's session table with functions that reach one scripted object through a
 * file-level pointer, as none of them reads its QNetSession argument. Sends append a record to a
 * vector for the test to inspect; takes pop the front of a deque the test filled. The layer's
 * clock is bound and released along with the table.
 */
#include "tests/support/scripted_rb_session.h"

#include "net/qnet_protocol.h"

namespace {

// Null outside install() and uninstall(). The operations dereference it unchecked, so the object
// must outlive its installation.
ScriptedRbSession* g_session = nullptr;

// An exact (slot, wire) entry wins over idle_slot. With idle_slot 0 and only {0, 5} in pads, slot
// 0 reads the scripted pad at wire 5 and an idle one at wire 6, while slot 1 at wire 6 returns
// false with both outputs untouched.
bool peek(QNetSession*, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size) {
    auto it = g_session->pads.find({slot, wire});
    if (it == g_session->pads.end()) {
        if (slot != g_session->idle_slot) return false;
        *pad = PsxNetPad{};
        // Buttons are active low and 0x80 is an axis at mid-range, so a pad left zeroed would read
        // as everything pressed.
        pad->buttons = 0xFFFF;
        for (uint8_t& axis : pad->axes) axis = 0x80;
        pad->valid = 1;
        *size = sizeof(PsxNetPad);
        return true;
    }
    *pad = it->second;
    *size = sizeof(PsxNetPad);
    return true;
}

template <typename T>
bool take(std::deque<T>& queue, T* out) {
    // An empty queue returns false and leaves the output alone: no message has arrived.
    if (queue.empty()) return false;
    *out = queue.front();
    queue.pop_front();
    return true;
}

}  // namespace

void ScriptedRbSession::install() {
    g_session = this;
    PsxRbSessionOps ops{};
    ops.sim_tick = [](QNetSession*) { return g_session->sim; };
    ops.set_sim_tick = [](QNetSession*, uint32_t t) { g_session->sim = t; };
    ops.advance = [](QNetSession*) { ++g_session->sim; };
    // Local and remote seats share one map and differ by slot alone.
    ops.peek_input = peek;
    ops.peek_remote_input = peek;
    ops.send_rb_frame_commit = [](QNetSession*, uint32_t tick, uint32_t digest) {
        g_session->commits.push_back({tick, digest, g_session->now_ms});
    };
    ops.send_rb_sync = [](QNetSession*, uint32_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t slot,
                          uint32_t flags) { g_session->syncs.push_back({op, epoch, a, b, c, slot, flags}); };
    ops.send_rb_seal_rows = [](QNetSession*, uint32_t epoch, uint32_t base, uint32_t target, int32_t seat,
                               uint32_t first, const RbeInputFrame* rows, uint32_t count) {
        // At most 24 rows are recorded: a count of 30 stores m.count = 24 and drops the last six.
        // Rows past the count stay zeroed.
        PsxRbSealRowsMsg m{};
        m.epoch = epoch, m.base = base, m.target = target, m.seat = seat, m.first_row = first;
        m.count = count < 24 ? count : 24;
        for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = rows[i];
        g_session->seal_rows_sent.push_back(m);
    };
    ops.send_rb_baseline = [](QNetSession*, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                              uint32_t ext) { g_session->baselines_sent.push_back({epoch, load, core, flags, av, ext}); };
    ops.send_rb_post = [](QNetSession*, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av) {
        g_session->posts_sent.push_back({epoch, tip, core, av});
    };
    ops.take_rb_sync = [](QNetSession*, PsxRbSyncMsg* out) { return take(g_session->sync_in, out); };
    ops.take_rb_seal_rows = [](QNetSession*, PsxRbSealRowsMsg* out) { return take(g_session->seal_rows_in, out); };
    ops.take_rb_baseline = [](QNetSession*, PsxRbBaselineMsg* out) { return take(g_session->baselines_in, out); };
    ops.take_rb_post = [](QNetSession*, PsxRbPostMsg* out) { return take(g_session->posts_in, out); };
    ops.send_rb_resolved = [](QNetSession*, uint32_t tick) { g_session->resolved_sent.push_back(tick); };
    ops.take_rb_resolved = [](QNetSession*, uint32_t* out, int32_t* from) {
        // The queued pair goes through a local because the layer wants tick and sender in separate
        // outputs.
        ScriptedRbSession::Resolved r{};
        if (!take(g_session->resolved_in, &r)) return false;
        *out = r.tick;
        *from = r.from;
        return true;
    };
    ops.remote_tip = [](QNetSession*) { return g_session->remote_tip; };
    ops.live_pad_buttons = [](QNetSession*, uint16_t* out) {
        *out = g_session->live_pad;
        return true;
    };
    ops.checksum = [](const void* data, uint64_t size) { return qnet_checksum(data, size_t(size)); };
    ops.state_busy = [](QNetSession*) { return g_session->state_busy; };
    ops.state_probe = [](QNetSession*, uint8_t op, uint8_t, uint32_t size, uint32_t checksum) {
        // A refusal returns before recording, so probes lists accepted requests only.
        if (g_session->refuse_probe) return -1;
        g_session->probes.push_back({op, size, checksum});
        return 0;
    };
    ops.state_take_probe_reply = [](QNetSession*, bool* match) { return take(g_session->probe_replies, match); };
    ops.state_finish_probe = [](QNetSession*) { ++g_session->probes_finished; };
    ops.state_begin = [](QNetSession*, uint8_t op, uint8_t, const void* blob, uint32_t size) {
        if (g_session->refuse_begin) return -1;
        g_session->transfers.push_back({op, size, qnet_checksum(blob, size)});
        // The bytes are copied, so a test can read them after the caller's buffer is gone. Entry i
        // here belongs to transfers[i].
        const auto* bytes = static_cast<const uint8_t*>(blob);
        g_session->transfer_blobs.emplace_back(bytes, bytes + size);
        return 0;
    };
    psx_netplay_rb_set_session_ops(&ops);
    // Read at each call, so changing now_ms moves the layer's time without a new install().
    psx_netplay_rb_set_clock_for_test([] { return g_session->now_ms; });
}

void ScriptedRbSession::uninstall() {
    psx_netplay_rb_set_session_ops(nullptr);
    psx_netplay_rb_set_clock_for_test(nullptr);
    g_session = nullptr;
}
