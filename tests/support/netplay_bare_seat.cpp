// The other seat of an in-process netplay match.
#include "tests/support/netplay_bare_seat.h"

#include <unistd.h>

#include <string>

#include "net/psx_netplay.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_protocol.h"

namespace {

// Low byte first: at tick 0 default_buttons gives 0xFFFE, sent as 0xFE, 0xFF, which publish joins
// again in the same order.
void sample(uint32_t tick, QNetInputFrame* f, void* user) {
    const uint16_t b = static_cast<NetplayBareSeat*>(user)->buttons_for(tick);
    f->payload[0] = uint8_t(b);
    f->payload[1] = uint8_t(b >> 8);
    f->payload[2] = f->payload[3] = f->payload[4] = f->payload[5] = 0x80;
    f->payload[6] = 0;
    f->payload[7] = 1;
    f->length = 8;
    f->valid = 1;
}

// Rows are only appended, one per call, so a row's index equals its tick only while the session
// publishes each tick once, in order from 0.
void publish(uint32_t, const QNetInputFrame* frames, int count, void* user) {
    auto* self = static_cast<NetplayBareSeat*>(user);
    std::vector<uint16_t> row;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++) {
        row.push_back(uint16_t(frames[i].payload[0] | frames[i].payload[1] << 8));
        bytes.insert(bytes.end(), frames[i].payload, frames[i].payload + 8);
    }
    self->rows.push_back(row);
    self->payloads.push_back(bytes);
}

void no_sample(uint32_t, QNetInputFrame*, void*) {}
void no_publish(uint32_t, const QNetInputFrame*, int, void*) {}

}  // namespace

// Both ends of a match must agree on these values. The input delay is repeated by hand in
// netplay_install_quiet_session, so change the two together.
QNetSessionConfig netplay_test_session_config(uint8_t seat) {
    QNetSessionConfig sc{};
    sc.players = 2;
    sc.local_slot = seat;
    sc.input_delay = 2;
    sc.resend_depth = 3;
    sc.session_id = 1;
    sc.magic = QNET_PROTO_MAGIC;
    return sc;
}

QNetSession* netplay_install_quiet_session(uint8_t seat) {
    // Reset before the session is created, so a failed creation leaves g_np in its initial state
    // and not half filled.
    g_np = PsxNetplayState{};
    const QNetSessionConfig sc = netplay_test_session_config(seat);
    QNetSessionCallbacks cb{};
    cb.sample_local = no_sample;
    cb.publish = no_publish;
    QNetSession* session = qnet_session_create(&sc, &cb);
    if (!session) return nullptr;
    g_np.enabled = 1;
    g_np.session = session;
    g_np.players = 2;
    g_np.local_slot = seat;
    g_np.input_delay = 2;
    return session;
}

bool NetplayBareSeat::start(int port, uint8_t seat_index, const char* peer) {
    seat = seat_index;
    const QNetSessionConfig sc = netplay_test_session_config(seat);
    QNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    // The callbacks cast this pointer back to the seat, so the object must stay at the same
    // address while its session lives.
    cb.user = this;
    session = qnet_session_create(&sc, &cb);
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    // An empty peer is passed as null. If the LAN start fails, session stays set and the
    // destructor frees it.
    return session && qnet_session_start_lan(session, bind.c_str(), peer && peer[0] ? peer : nullptr) == 0;
}

void NetplayBareSeat::step(bool admit) {
    qnet_session_pump(session);
    // A callback replaces the default answer entirely, so a test that sets one has to reply to the
    // probes itself.
    if (on_pass) {
        on_pass(this, user);
    } else if (qnet_session_state_probe_pending(session, nullptr, nullptr, nullptr, nullptr)) {
        qnet_session_state_probe_reply(session, 1);
    }
    // The tick advances only after its admission succeeds. With admit false the seat still pumps
    // and answers probes but holds its tick, which lets a test stall this side.
    if (admit && qnet_session_is_running(session) && qnet_session_try_admit(session, qnet_session_sim_tick(session)))
        qnet_session_advance(session);
}

NetplayBareSeat::~NetplayBareSeat() { qnet_session_destroy(session); }

static PsxNetPad neutral_pad(uint32_t) { return PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1}; }

bool netplay_frontend_admit_neutral(int pass) { return netplay_frontend_admit(pass, neutral_pad); }

// The pad is staged before the poll so that the same pass can already admit the tick it belongs
// to. The caller passes a rising pass count: when the poll fails at pass 63, 127 and so on, the
// thread sleeps 100 microseconds, and the other passes return at once.
bool netplay_frontend_admit(int pass, PsxNetPad (*pad_for)(uint32_t tick)) {
    if (psx_netplay_needs_local_sample()) {
        PsxNetPad pad = pad_for(psx_netplay_sim_tick());
        psx_netplay_stage_local(&pad);
    }
    if (psx_netplay_poll_admit()) return true;
    if (pass % 64 == 63) usleep(100);
    return false;
}
