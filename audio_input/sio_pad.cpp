// Pads and the multitap behind SIO0: the reply state machine of one pad exchange, the
// multitap's addressing and read-all frames, and the per-pad state the host writes.
//
// State flow. The host sets buttons, sticks, mode and connection between frames. An exchange
// starts with an address byte (0x01, or 0x02..0x04 for multitap ports), then a command byte
// whose whole reply is built at once into s_response; each further byte sends the next reply
// byte and may have a side effect (motor values, actuator map, configuration mode, mode lock).
// The last reply byte goes out without ACK, which ends the exchange.
#include <cstring>
#include <initializer_list>

#include "audio_input/sio.h"
#include "audio_input/sio_devices.h"

// A full multitap frame sets the reply limit: two header bytes plus four ports of eight bytes each
// is 34.
enum : uint32_t {
    PAD_RESPONSE_MAX = SIO_PAD_REPLY_MAX,
    PAD_MAP_BYTES = 6,
    PAD_ID_DIGITAL = 0x41,
    PAD_ID_ANALOG = 0x73,
    PAD_ID_CONFIG = 0xF3,
    MTAP_ID = 0x80,
};

// Order of one exchange: an accepted address byte moves to PHASE_COMMAND, a handled command to
// PHASE_REPLY, and the last reply byte or a refusal goes back to PHASE_ADDRESS. Snapshots store
// the number itself, so renumbering breaks saved states.
enum PadPhase { PHASE_ADDRESS = 0, PHASE_COMMAND = 1, PHASE_REPLY = 2 };
// What the multitap sends for the next 0x42 poll at address 0x01: the first pad's plain reply, all
// four ports, or a three-byte header. These values are stored in snapshots too.
enum MtapFrame { MTAP_SINGLE = 0, MTAP_FULL = 1, MTAP_SHORT = 2 };

// Nonzero makes the configuration commands stateless: 0x43 always answers with the 0xF3 ID and
// never changes s_in_config, while 0x45, 0x46, 0x47, 0x4C and 0x4D are answered without entering
// configuration mode first.
int32_t g_pad_legacy_cfg;

// A set bit means released, so 0xFFFF is a pad with nothing pressed.
static uint16_t s_buttons[SIO_PAD_COUNT];
// Stored as left X, left Y, right X, right Y, with 0x80 as centre; put_sticks swaps the pairs for
// the wire.
static uint8_t s_stick[SIO_PAD_COUNT][4];
static uint8_t s_analog[SIO_PAD_COUNT];
static uint8_t s_in_config[SIO_PAD_COUNT];
// Set and cleared by the guest through command 0x44. It holds back host requests in s_type_req,
// but sio_set_pad_analog writes the mode regardless.
static uint8_t s_mode_locked[SIO_PAD_COUNT];
// Mode change waiting for the start of an exchange: -1 for none, 0 for digital, 1 for analog.
static int8_t s_type_req[SIO_PAD_COUNT];
static uint8_t s_config_capable[SIO_PAD_COUNT];
static uint8_t s_connected;  // bit n: pad n
// Entry n says what the byte received at reply index n + 2 of a poll drives: 0x00 the small motor,
// 0x01 the large one, any other value nothing.
static uint8_t s_rumble_map[SIO_PAD_COUNT][PAD_MAP_BYTES];
static uint8_t s_rumble_small[SIO_PAD_COUNT];
static uint8_t s_rumble_large[SIO_PAD_COUNT];

static int s_phase;
static uint8_t s_cmd;
static uint8_t s_response[PAD_RESPONSE_MAX];
static uint8_t s_response_len;
// Index of the next reply byte to send. It starts at 1 because byte 0 goes out in answer to the
// command byte.
static uint8_t s_response_idx;
// Becomes -1 when a snapshot with no usable slot is restored, hence the range checks where it is
// used.
static int s_pad;        // logical pad of the exchange
static int s_connector;  // connector of the exchange

// Multitap settings survive sio_init; the addressing and read-all state are the machine's.
static uint8_t s_mtap_addr = 1;
static int s_mtap_enabled;
static int s_mtap_port;
static int s_mtap_analog;
// Read-all state per connector: whether this exchange asked for a full frame, which MtapFrame it
// was answered with, and which one the next poll gets.
static int s_mtap_req_this[2];
static int s_mtap_returned[2];
static int s_mtap_next_mode[2];

/* ---------------------------------------------------------------------------------------------
 * Pads and connectors.
 * ------------------------------------------------------------------------------------------- */

static bool valid_pad(int pad) { return pad >= 0 && pad < int(SIO_PAD_COUNT); }
// The range check comes first so that a negative pad never reaches the shift.
static bool connected(int pad) { return valid_pad(pad) && (s_connected >> pad) & 1; }

// The pad plugged straight into the connector that does not hold the multitap.
static int direct_pad(void) { return s_mtap_port == 0 ? 4 : 0; }

// Pads behind the multitap are digital unless the game says its multitap takes analog pads.
static bool may_be_analog(int pad) { return !s_mtap_enabled || pad == direct_pad() || s_mtap_analog; }

static bool mtap_here(int connector) { return s_mtap_enabled && s_mtap_port == connector; }

// Configuration mode hides the analog setting: even a digital pad identifies as 0xF3 and then
// sends the eight-byte form.
static uint8_t pad_id(int pad) {
    if (s_in_config[pad]) return PAD_ID_CONFIG;
    return s_analog[pad] ? PAD_ID_ANALOG : PAD_ID_DIGITAL;
}

static void stop_motors(int pad) { s_rumble_small[pad] = s_rumble_large[pad] = 0; }

static void clear_mtap_state(void) {
    for (int c = 0; c < 2; c++) s_mtap_req_this[c] = s_mtap_returned[c] = s_mtap_next_mode[c] = 0;
}

// Clears s_cmd, so anything that still has to know which command ran, such as
// mtap_end_of_exchange, must come before this call. The pad, connector and multitap address stay
// as they were.
void sio_pad_end_exchange(void) {
    s_phase = PHASE_ADDRESS;
    s_cmd = 0;
    s_response_len = 0;
    s_response_idx = 0;
}

bool sio_pad_exchange_busy(void) { return s_phase != PHASE_ADDRESS; }

// Leaves the multitap settings and g_pad_legacy_cfg alone, but unplugs every pad, so the host has
// to connect them again afterwards.
void sio_pad_reset(void) {
    for (int p = 0; p < int(SIO_PAD_COUNT); p++) {
        s_buttons[p] = 0xFFFF;
        std::memset(s_stick[p], 0x80, 4);
        s_analog[p] = s_in_config[p] = s_mode_locked[p] = 0;
        s_type_req[p] = -1;
        s_config_capable[p] = 1;
        // With every entry 0xFF, motor bytes in polls are ignored until the guest sends a map with
        // 0x4D.
        std::memset(s_rumble_map[p], 0xFF, PAD_MAP_BYTES);
        stop_motors(p);
    }
    s_connected = 0;
    s_pad = 0;
    s_connector = 0;
    // A read-all request of the previous machine would otherwise shape this one's first frames.
    s_mtap_addr = 1;
    clear_mtap_state();
    std::memset(s_response, 0, sizeof s_response);
    sio_pad_end_exchange();
}

/* ---------------------------------------------------------------------------------------------
 * Replies.
 * ------------------------------------------------------------------------------------------- */

static void reply(std::initializer_list<uint8_t> bytes) {
    // There is no bounds check: a list must fit PAD_RESPONSE_MAX.
    s_response_len = 0;
    for (uint8_t b : bytes) s_response[s_response_len++] = b;
}

// Bytes 4..7 of an analog reply carry the right stick first.
static void put_sticks(uint8_t* out, int pad) {
    out[0] = s_stick[pad][2];
    out[1] = s_stick[pad][3];
    out[2] = s_stick[pad][0];
    out[3] = s_stick[pad][1];
}

// Buttons go out low byte first: 0xFFFE is sent as 0xFE, 0xFF. The reply copies the pad's state,
// so host changes during the exchange show up in the next poll.
static void reply_poll(int pad) {
    const uint8_t lo = uint8_t(s_buttons[pad]), hi = uint8_t(s_buttons[pad] >> 8);
    if (pad_id(pad) == PAD_ID_DIGITAL) {
        reply({PAD_ID_DIGITAL, 0x5A, lo, hi});
        return;
    }
    reply({pad_id(pad), 0x5A, lo, hi, 0, 0, 0, 0});
    put_sticks(s_response + 4, pad);
}

// Always fills eight bytes, padding digital and absent pads with 0xFF, so each port keeps its
// fixed place in the frame.
static void put_mtap_port(uint8_t* out, int pad) {
    if (!connected(pad)) {
        std::memset(out, 0xFF, 8);
        return;
    }
    out[0] = pad_id(pad);
    out[1] = 0x5A;
    out[2] = uint8_t(s_buttons[pad]);
    out[3] = uint8_t(s_buttons[pad] >> 8);
    if (out[0] == PAD_ID_DIGITAL)
        std::memset(out + 4, 0xFF, 4);
    else
        put_sticks(out + 4, pad);
}

// Read-all poll of the multitap; false when this poll returns a single pad instead.
static bool reply_mtap_frame(int connector) {
    const int mode = s_mtap_next_mode[connector];
    // Recorded for single replies too, since mtap_end_of_exchange picks the next frame from it.
    s_mtap_returned[connector] = mode;
    if (mode == MTAP_FULL) {
        s_response[0] = MTAP_ID;
        s_response[1] = 0x5A;
        // Port blocks start at 2, 10, 18 and 26. A multitap on connector 0 covers pads 0..3, one
        // on connector 1 covers pads 1..4.
        for (int port = 0; port < 4; port++) put_mtap_port(s_response + 2 + 8 * port, s_mtap_port + port);
        s_response_len = PAD_RESPONSE_MAX;
        return true;
    }
    if (mode == MTAP_SHORT) {
        const int first = s_mtap_port;
        reply({MTAP_ID, 0x5A, connected(first) ? pad_id(first) : uint8_t(0xFF)});
        return true;
    }
    return false;
}

// Returns false for a command the pad does not take in its present mode; step_command then closes
// the exchange without ACK.
static bool reply_config_command(int pad, uint8_t cmd) {
    const bool legacy = g_pad_legacy_cfg != 0;
    if (cmd == 0x43) {
        // Outside configuration mode 0x43 answers like a poll. The mode changes only when a later
        // parameter byte arrives, so the exchange that enters it still shows the old ID, and the
        // one that leaves it still shows 0xF3.
        if (legacy || s_in_config[pad])
            reply({PAD_ID_CONFIG, 0x5A, 0, 0, 0, 0, 0, 0});
        else
            reply_poll(pad);
        return true;
    }
    if (!s_in_config[pad] && !(legacy && (cmd == 0x45 || cmd == 0x46 || cmd == 0x47 || cmd == 0x4C || cmd == 0x4D)))
        return false;
    switch (cmd) {
    case 0x44: if (legacy) return false; reply({PAD_ID_CONFIG, 0x5A, 0, 0, 0, 0, 0, 0}); return true;
    case 0x45: reply({PAD_ID_CONFIG, 0x5A, 0x03, uint8_t(s_analog[pad] ? 1 : 0), 0x01, 0x02, 0x01, 0x00}); return true;
    case 0x46: reply({PAD_ID_CONFIG, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}); return true;
    case 0x47: reply({PAD_ID_CONFIG, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); return true;
    case 0x4C: reply({PAD_ID_CONFIG, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}); return true;
    case 0x4D:
        reply({PAD_ID_CONFIG, 0x5A, 0, 0, 0, 0, 0, 0});
        // Copied before the guest's parameter bytes arrive, so the reply returns the previous map
        // while parameter_side_effects stores the new one.
        if (!legacy) std::memcpy(s_response + 2, s_rumble_map[pad], PAD_MAP_BYTES);
        return true;
    case 0x4F: if (legacy) return false; reply({PAD_ID_CONFIG, 0x5A, 0, 0, 0, 0, 0, 0}); return true;
    default: return false;
    }
}

/* ---------------------------------------------------------------------------------------------
 * The exchange.
 * ------------------------------------------------------------------------------------------- */

static void apply_mode_requests(void) {
    // Runs only at an address byte, so a pad's ID and reply length cannot change within an
    // exchange. A request blocked by configuration mode or the mode lock is kept and tried again
    // at the next start.
    for (int p = 0; p < int(SIO_PAD_COUNT); p++) {
        if (s_type_req[p] < 0 || s_in_config[p] || s_mode_locked[p]) continue;
        s_analog[p] = uint8_t(s_type_req[p]);
        s_type_req[p] = -1;
    }
}

static SioReply step_address(uint8_t byte, int connector) {
    apply_mode_requests();
    // No connection check here: the multitap itself answers 0x01 even when its first port is
    // empty. step_command refuses an absent pad if a single reply is due.
    if (byte == 0x01 && mtap_here(connector)) {
        s_pad = connector;
        s_mtap_addr = 1;
    } else if (byte == 0x01) {
        s_pad = s_mtap_enabled ? direct_pad() : connector;
        s_mtap_addr = 1;
        if (!connected(s_pad)) return {0xFF, false};
    } else if (byte >= 0x02 && byte <= 0x04 && mtap_here(connector)) {
        s_mtap_addr = byte;
        // On connector 0, addresses 0x02..0x04 select pads 1..3; on connector 1 they select pads
        // 2..4, because pad 0 is then the direct one.
        s_pad = s_mtap_port == 0 ? byte - 1 : byte;
    } else {
        return {0xFF, false};
    }
    s_connector = connector;
    s_phase = PHASE_COMMAND;
    return {0xFF, true};
}

static SioReply step_command(uint8_t cmd) {
    s_cmd = cmd;
    s_response_idx = 1;
    s_mtap_req_this[s_connector] = 0;
    bool handled = false;
    // reply_mtap_frame must stay last in this condition: it records the returned frame, which may
    // happen only for a 0x42 poll at address 0x01. When it returns false, the branch below sends
    // the first pad's ordinary poll.
    if (mtap_here(s_connector) && s_mtap_addr == 1 && cmd == 0x42 && reply_mtap_frame(s_connector)) {
        handled = true;
    } else if (connected(s_pad)) {
        if (cmd == 0x42) {
            reply_poll(s_pad);
            handled = true;
        } else if (s_config_capable[s_pad]) {
            handled = reply_config_command(s_pad, cmd);
        }
    }
    // No ACK tells the guest that nothing answered, and the next byte is taken as a new address.
    if (!handled) {
        sio_pad_end_exchange();
        return {0xFF, false};
    }
    s_phase = PHASE_REPLY;
    return {s_response[0], true};
}

// Valid only while the exchange is open, because sio_pad_end_exchange zeroes s_cmd.
static bool mtap_read_all_exchange(void) { return mtap_here(s_connector) && s_cmd == 0x42 && s_mtap_addr == 1; }

// b is the byte the guest sends while reply byte i goes out; i is 1 for the first byte after the
// command. The reply is already built, so changes made here appear in later exchanges.
static void parameter_side_effects(uint8_t b, int i) {
    const int pad = s_pad;
    const bool legacy = g_pad_legacy_cfg != 0;
    switch (s_cmd) {
    case 0x42:
        if (mtap_read_all_exchange() && i == 1) {
            s_mtap_req_this[s_connector] = b == 0x01;
        } else if (i >= 2 && i <= 7 && valid_pad(pad)) {
            // With a map starting 0x00, 0x01, the byte at index 2 sets the small motor and the one
            // at index 3 the large motor.
            const uint8_t target = s_rumble_map[pad][i - 2];
            if (target == 0x00) s_rumble_small[pad] = b;
            if (target == 0x01) s_rumble_large[pad] = b;
        }
        break;
    case 0x4D:
        if (i >= 2 && i <= 7) s_rumble_map[pad][i - 2] = b;
        break;
    case 0x43:
        // 0x01 enters configuration mode and any other value leaves it.
        if (!legacy && i == 2) s_in_config[pad] = b == 0x01;
        break;
    case 0x44:
        if (legacy) break;
        if (i == 2) {
            s_analog[pad] = b == 0x01;
            // The guest's choice replaces a host request still waiting, which would otherwise undo
            // it at a later start.
            s_type_req[pad] = -1;
        } else if (i == 3) {
            // Values other than 0x02 and 0x03 leave the lock unchanged.
            if (b == 0x03) s_mode_locked[pad] = 1;
            if (b == 0x02) s_mode_locked[pad] = 0;
        }
        break;
    default: break;
    }
}

// After a read-all poll: a guest that keeps asking gets full and short frames in turn.
static void mtap_end_of_exchange(void) {
    // Example with a request in every poll, starting from MTAP_SINGLE: the first gets a single
    // reply, the second a full frame, the third a short one, the fourth a full one again. One poll
    // without the request brings back MTAP_SINGLE.
    if (!mtap_read_all_exchange()) return;
    const int c = s_connector;
    if (!s_mtap_req_this[c])
        s_mtap_next_mode[c] = MTAP_SINGLE;
    else
        s_mtap_next_mode[c] = s_mtap_returned[c] == MTAP_FULL ? MTAP_SHORT : MTAP_FULL;
}

static SioReply step_reply(uint8_t b) {
    const int i = s_response_idx;
    // Handled before the reply byte goes out, so the parameter that arrives with the last byte
    // still counts when mtap_end_of_exchange runs.
    parameter_side_effects(b, i);
    if (i < s_response_len) {
        const uint8_t out = s_response[i];
        s_response_idx++;
        // A digital poll has four bytes: 0x41 answers the command with ACK, 0x5A and the low
        // buttons follow with ACK, and the high buttons go out without it.
        if (s_response_idx < s_response_len) return {out, true};
        // Has to precede sio_pad_end_exchange, which clears the command this step tests.
        mtap_end_of_exchange();
        sio_pad_end_exchange();
        return {out, false};
    }
    // Replies built here close on their last byte, so this path covers an index already at or past
    // the length: it answers 0xFF and ends the exchange.
    mtap_end_of_exchange();
    sio_pad_end_exchange();
    return {0xFF, false};
}

SioReply sio_pad_step(uint8_t byte, int connector) {
    switch (s_phase) {
    case PHASE_ADDRESS: return step_address(byte, connector);
    case PHASE_COMMAND: return step_command(byte);
    default: return step_reply(byte);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Host side.
 * ------------------------------------------------------------------------------------------- */

void sio_set_pad_state_slot(int pad, uint16_t buttons) {
    if (valid_pad(pad)) s_buttons[pad] = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }
uint16_t sio_get_pad_buttons(void) { return s_buttons[0]; }
int sio_get_pad_buttons_slot(int pad) { return valid_pad(pad) ? int(s_buttons[pad]) : -1; }

void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_pad(pad)) return;
    s_stick[pad][0] = lx;
    s_stick[pad][1] = ly;
    s_stick[pad][2] = rx;
    s_stick[pad][3] = ry;
}

void sio_get_pad_sticks(int pad, uint8_t out[4]) {
    if (!out) return;
    if (valid_pad(pad))
        std::memcpy(out, s_stick[pad], 4);
    else
        std::memset(out, 0x80, 4);
}

// Takes effect at once, whatever the mode lock or configuration mode say, and drops a waiting
// request. A pad that may not be analog is forced to digital with centred sticks.
void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid_pad(pad)) return;
    if (may_be_analog(pad)) {
        s_analog[pad] = analog ? 1 : 0;
        sio_set_pad_sticks(pad, lx, ly, rx, ry);
    } else {
        s_analog[pad] = 0;
        sio_set_pad_sticks(pad, 0x80, 0x80, 0x80, 0x80);
    }
    s_type_req[pad] = -1;
}

void sio_request_pad_type(int pad, int analog) {
    if (!valid_pad(pad)) return;
    const int wanted = (analog && may_be_analog(pad)) ? 1 : 0;
    // Asking for the mode the pad already has also cancels an earlier request for the other one.
    s_type_req[pad] = int8_t(wanted == s_analog[pad] ? -1 : wanted);
}

int sio_get_pad_analog(int pad) { return valid_pad(pad) ? s_analog[pad] : 0; }

void sio_set_pad_connected(int pad, int on) {
    if (!valid_pad(pad)) return;
    if (on) {
        s_connected |= uint8_t(1u << pad);
    } else {
        s_connected &= uint8_t(~(1u << pad));
        // Without this, a pad plugged in again would report its old motor values until the next
        // poll changed them.
        stop_motors(pad);
    }
}

void sio_connect_pad(int pad) { sio_set_pad_connected(pad, 1); }
int sio_get_pad_connected(int pad) { return connected(pad) ? 1 : 0; }

void sio_set_pad_config_capable(int pad, int on) {
    if (!valid_pad(pad)) return;
    s_config_capable[pad] = (on && may_be_analog(pad)) ? 1 : 0;
    if (!s_config_capable[pad]) {
        // Such a pad no longer accepts 0x43, so a pad left in configuration mode could not be
        // taken out of it by the guest.
        s_in_config[pad] = 0;
        stop_motors(pad);
    }
}

void sio_get_pad_rumble(int pad, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = connected(pad);
    if (small_motor) *small_motor = on ? s_rumble_small[pad] : 0;
    if (large_motor) *large_motor = on ? s_rumble_large[pad] : 0;
}

void sio_set_multitap(int on) {
    s_mtap_enabled = on ? 1 : 0;
    if (!on) clear_mtap_state();
}

int sio_get_multitap(void) { return s_mtap_enabled; }

void sio_set_multitap_port(int port) {
    s_mtap_port = port == 1 ? 1 : 0;
    // The pending frames belong to the old wiring: moving the multitap also changes which pads sit
    // behind it and which one is direct.
    clear_mtap_state();
}

int sio_get_multitap_port(void) { return s_mtap_port; }
void sio_set_multitap_analog(int on) { s_mtap_analog = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return s_mtap_analog; }

int sio_pad_on_multitap(int pad) { return valid_pad(pad) && s_mtap_enabled && pad != direct_pad() ? 1 : 0; }

void sio_set_legacy_cfg(int on) {
    // Legacy 0x43 never touches this flag, so a pad that was in configuration mode at the switch
    // would stay there.
    std::memset(s_in_config, 0, sizeof s_in_config);
    g_pad_legacy_cfg = on ? 1 : 0;
}

int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

void sio_pad_canonicalize(int players) {
    // Clamped to 2..5; three or more players need the multitap.
    const int n = players < 2 ? 2 : players > 5 ? 5 : players;
    // Must be set before the pad loop, because may_be_analog depends on it. With five players, the
    // multitap on connector 0 and its analog setting off, only pad 4 stays configuration capable.
    s_mtap_enabled = n > 2;
    clear_mtap_state();
    s_connector = 0;
    s_pad = 0;
    s_mtap_addr = 1;
    std::memset(s_response, 0, sizeof s_response);
    sio_pad_end_exchange();
    for (int p = 0; p < int(SIO_PAD_COUNT); p++) {
        s_buttons[p] = 0xFFFF;
        std::memset(s_stick[p], 0x80, 4);
        s_analog[p] = s_in_config[p] = 0;
        s_type_req[p] = -1;
        stop_motors(p);
        if (p < n) {
            s_connected |= uint8_t(1u << p);
            s_mode_locked[p] = 0;
            std::memset(s_rumble_map[p], 0xFF, PAD_MAP_BYTES);
            s_config_capable[p] = may_be_analog(p) ? 1 : 0;
        } else {
            s_connected &= uint8_t(~(1u << p));
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * Snapshot fields (the section itself is in sio_snapshot.cpp). The section keeps the exchange's
 * phase and the connector's slot; its pad tail keeps the whole reply, the mode locks, the
 * configuration capability and the multitap's address and read-all state. The older layouts keep
 * only eight reply bytes.
 * ------------------------------------------------------------------------------------------- */

enum : uint32_t { SNAP_RESPONSE_BYTES = 8 };
// The copies of the first reply bytes use this constant as their size, so a differently sized
// field would be overrun or partly filled.
static_assert(sizeof(SioSnap{}.pad_response) == SNAP_RESPONSE_BYTES, "the section's first reply bytes");

// Buttons, sticks and the multitap's enable, connector and analog settings are not stored, so a
// restore works with the host's current ones. s_pad is left out as well and is derived again on
// restore.
void sio_pad_snap_get(SioSnap* s) {
    std::memcpy(s->pad_analog, s_analog, sizeof s->pad_analog);
    s->pad_connected = s_connected;
    s->pad_state = uint32_t(s_phase);
    std::memcpy(s->pad_response, s_response, SNAP_RESPONSE_BYTES);
    // Bytes 8..33, which together with the eight above make up the whole 34-byte buffer.
    std::memcpy(s->pad_response_rest, s_response + SNAP_RESPONSE_BYTES, sizeof s->pad_response_rest);
    s->pad_response_len = s_response_len;
    s->pad_response_idx = s_response_idx;
    s->pad_current_cmd = s_cmd;
    std::memcpy(s->pad_in_config, s_in_config, sizeof s->pad_in_config);
    // Sign-extended on the way out: -1 is stored as 0xFFFF, and the restore gets -1 back from the
    // low byte.
    for (int p = 0; p < int(SIO_PAD_COUNT); p++) s->pad_type_req[p] = uint16_t(int16_t(s_type_req[p]));
    std::memcpy(s->rumble_map, s_rumble_map, sizeof s->rumble_map);
    std::memcpy(s->rumble_small, s_rumble_small, sizeof s->rumble_small);
    std::memcpy(s->rumble_large, s_rumble_large, sizeof s->rumble_large);
    s->tail_version = SIO_PAD_TAIL_VERSION;
    std::memcpy(s->pad_mode_locked, s_mode_locked, sizeof s->pad_mode_locked);
    std::memcpy(s->pad_config_capable, s_config_capable, sizeof s->pad_config_capable);
    s->mtap_addr = s_mtap_addr;
    for (int c = 0; c < 2; c++) {
        s->mtap_req_this[c] = uint8_t(s_mtap_req_this[c]);
        s->mtap_returned[c] = uint8_t(s_mtap_returned[c]);
        s->mtap_next_mode[c] = uint8_t(s_mtap_next_mode[c]);
    }
}

// The pad tail, or without it what a boot leaves. The capability describes the pad the host has
// plugged in, which a boot takes from the host too: a state without it keeps the host's.
static void pad_tail_set(const SioSnap& s, bool with_tail) {
    if (!with_tail) {
        std::memset(s_mode_locked, 0, sizeof s_mode_locked);
        s_mtap_addr = 1;
        clear_mtap_state();
        // Removes what the running machine had left behind the eight restored bytes.
        std::memset(s_response + SNAP_RESPONSE_BYTES, 0, sizeof s_response - SNAP_RESPONSE_BYTES);
        return;
    }
    std::memcpy(s_mode_locked, s.pad_mode_locked, sizeof s_mode_locked);
    std::memcpy(s_config_capable, s.pad_config_capable, sizeof s_config_capable);
    s_mtap_addr = s.mtap_addr;
    for (int c = 0; c < 2; c++) {
        s_mtap_req_this[c] = s.mtap_req_this[c];
        s_mtap_returned[c] = s.mtap_returned[c];
        s_mtap_next_mode[c] = s.mtap_next_mode[c];
    }
    std::memcpy(s_response + SNAP_RESPONSE_BYTES, s.pad_response_rest, sizeof s.pad_response_rest);
}

void sio_pad_snap_set(const SioSnap& s, bool with_rumble, bool with_tail) {
    std::memcpy(s_analog, s.pad_analog, sizeof s_analog);
    s_connected = s.pad_connected;
    s_phase = int(s.pad_state);
    std::memcpy(s_response, s.pad_response, SNAP_RESPONSE_BYTES);
    s_response_len = s.pad_response_len;
    s_response_idx = s.pad_response_idx;
    s_cmd = s.pad_current_cmd;
    std::memcpy(s_in_config, s.pad_in_config, sizeof s_in_config);
    for (int p = 0; p < int(SIO_PAD_COUNT); p++) s_type_req[p] = int8_t(uint8_t(s.pad_type_req[p]));
    // Must come before the slot is resolved below, which reads s_mtap_addr.
    pad_tail_set(s, with_tail);

    const uint32_t slot = s.selected_slot;
    if (slot > 1) {
        s_pad = -1;  // no pad answers until the next 0x01 start
        sio_pad_end_exchange();
    } else if (mtap_here(int(slot)) && s_mtap_addr > 1) {
        s_connector = int(slot);
        // The same mapping as in step_address: address 0x03 is pad 2 with the multitap on
        // connector 0 and pad 3 with it on connector 1.
        s_pad = s_mtap_port == 0 ? s_mtap_addr - 1 : s_mtap_addr;  // a port behind the multitap
    } else {
        s_connector = int(slot);
        // With the multitap on connector 0, slot 1 leads to pad 4; without a multitap the slot
        // number is the pad number.
        s_pad = s_mtap_enabled && !mtap_here(int(slot)) ? direct_pad() : int(slot);
    }
    // Without the tail only eight reply bytes are kept: a longer reply cannot be continued.
    if (!with_tail && s_response_len > SNAP_RESPONSE_BYTES) sio_pad_end_exchange();

    if (with_rumble) {
        std::memcpy(s_rumble_map, s.rumble_map, sizeof s_rumble_map);
        std::memcpy(s_rumble_small, s.rumble_small, sizeof s_rumble_small);
        std::memcpy(s_rumble_large, s.rumble_large, sizeof s_rumble_large);
    } else {
        // Maps the first motor byte to the small motor and the second to the large one, so rumble
        // works even if the guest does not send 0x4D again.
        static const uint8_t kDefaultMap[PAD_MAP_BYTES] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (int p = 0; p < int(SIO_PAD_COUNT); p++) {
            std::memcpy(s_rumble_map[p], kDefaultMap, PAD_MAP_BYTES);
            stop_motors(p);
        }
    }
}
