// Netplay configuration record: defaults and the environment's overrides, and the clamps a start
// applies to it. The command line and the launcher write the same record after the environment,
// so they win over it; the record itself is never clamped, the start derives a plan from it.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "net/psx_netplay.h"
#include "net/qnet_platform.h"

// Fills a netplay record, overlays the environment on it, judges it and derives the values a
// session runs with. The defaults come first, since they wipe the whole record, and the
// environment then replaces only the fields whose variables hold text. The plan reads the record
// and writes its clamped values elsewhere, using the same limits that the record check tests
// against. A second check reads the environment's raw text, because a word or an overlong endpoint
// can no longer be recognised once it has been converted into the record. Two separate helpers at
// the end recognise a loopback peer and share out CPUs between seats.
enum : int32_t {
    NP_PLAYERS_MIN = 2,
    NP_PLAYERS_MAX = 5,
    NP_DELAY_MAX = 20,
    NP_ROLLBACK_DELAY_FLOOR = 5,
    NP_PREDICTION_MIN = 2,
    NP_PREDICTION_MAX = 16,
    NP_INPUT_PLAYER_MAX = 4,
    NP_PIN_CPU_LIMIT = 1024,
    NP_PIN_MIN_ONLINE = 4,
};

// An empty variable counts as unset, so clearing one in a shell script keeps the record's value
// instead of reading as 0 or as an empty endpoint.
static const char* env_value(EnvSwitchId id) {
    const char* value = env_text(id);
    return value && value[0] ? value : nullptr;
}

// Taking the array by reference keeps its length in the type: sizeof is 64 here, where a plain
// pointer parameter would give the pointer's size.
static void copy_endpoint(char (&field)[64], const char* text) {
    std::strncpy(field, text, sizeof field - 1);
    // strncpy writes no terminator when the text fills the space it was given, so the last byte is
    // set by hand.
    field[sizeof field - 1] = 0;
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
    if (!config) return;
    // Whatever is not set below stays zero: netplay off, no peer, delay mode, and a transport that
    // is neither ICE (1) nor LAN (2).
    std::memset(config, 0, sizeof *config);
    config->players = 2;
    // -1 stands for no choice, as 0 is a valid input player; the plan turns it into 0.
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    copy_endpoint(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
    if (!config) return;
    const char* v;
    // The variable can only switch netplay on. An off value leaves enabled as it was.
    if (env_value(EnvSwitchId::PSX_NETPLAY) && env_switch_on(EnvSwitchId::PSX_NETPLAY)) config->enabled = 1;
    // strtol gives 0 for text without leading digits and stops at the first stray character, so
    // "3x" is stored as 3. psx_netplay_env_check is what refuses such text; the numbers stored
    // here are not range checked.
    if ((v = env_value(EnvSwitchId::PSX_NET_SLOT))) config->slot = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_SLOTS))) config->players = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_INPUT_PLAYER))) config->input_player = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_DELAY))) config->delay = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_PREDICTION))) config->prediction = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_SESSION_ID))) config->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if ((v = env_value(EnvSwitchId::PSX_NET_BIND))) copy_endpoint(config->bind, v);
    if ((v = env_value(EnvSwitchId::PSX_NET_PEER))) copy_endpoint(config->peer, v);
    // Only these spellings change the transport; another word leaves the earlier value. The list
    // in psx_netplay_env_check has to name the same words, or a word would be accepted there and
    // ignored here.
    if ((v = env_value(EnvSwitchId::PSX_NET_TRANSPORT))) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) config->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) config->transport = 2;
    }
    // Only the first character counts: "0" leaves the field alone, while "1" or "yes" sets it.
    if ((v = env_value(EnvSwitchId::PSX_NET_FORCE_TURN)) && v[0] != '0') config->force_turn = 1;
    if ((v = env_value(EnvSwitchId::PSX_NET_MODE))) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) config->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) config->rollback = 0;
    }
}

void psx_netplay_plan(const PsxNetplayConfig* config, PsxNetplayPlan* out) {
    if (!out) return;
    // Cleared before the record is looked at, so a null config yields an all-zero plan rather than
    // stale values.
    std::memset(out, 0, sizeof *out);
    if (!config) return;
    out->players = clamp(config->players, NP_PLAYERS_MIN, NP_PLAYERS_MAX);
    // Clamped against the plan's seat count, not the record's: with 9 seats and slot 7 asked for,
    // players becomes 5 and the slot 4. The seat shifts below rely on this range.
    out->local_slot = clamp(config->slot, 0, out->players - 1);
    out->delay = clamp(config->delay, 0, NP_DELAY_MAX);
    // Rollback raises a delay of 1 to 4 up to 5 and flags it, so 3 becomes 5 with delay_floored
    // set. A delay of 0 stays 0, and delay mode has no such floor.
    if (config->rollback && out->delay >= 1 && out->delay < NP_ROLLBACK_DELAY_FLOOR) {
        out->delay = NP_ROLLBACK_DELAY_FLOOR;
        out->delay_floored = 1;
    }
    // One bit for each seat from bit 0 up: 3 players give 0b111.
    const uint32_t seats = (1u << uint32_t(out->players)) - 1u;
    // A zero mask means that nobody named the occupied seats; the plan's mask then stays 0 and
    // sparse stays clear. Otherwise the local seat is added and bits beyond the seat count are
    // dropped: 4 seats, slot 2 and mask 0b0001 give 0b0101, which is sparse.
    if (config->occupied_mask) {
        out->occupied_mask = (config->occupied_mask | (1u << uint32_t(out->local_slot))) & seats;
        out->sparse = out->occupied_mask != seats;
    }
    // An out of range player falls back to 0 instead of the nearest limit, so both -1 and 9 become
    // 0.
    out->input_player =
        config->input_player >= 0 && config->input_player <= NP_INPUT_PLAYER_MAX ? config->input_player : 0;
    out->prediction = clamp(config->prediction, NP_PREDICTION_MIN, NP_PREDICTION_MAX);
    // A session id of 0 is replaced by the default 1, so the plan made from a record never carries
    // 0.
    out->session_id = config->session_id ? config->session_id : 1;
}

// Whether host is an address a peer can be at: the unspecified address (0.0.0.0), the broadcast
// address and multicast groups are none. A name is left to the start's resolver.
static bool peer_host_unicast(const char* endpoint) {
    char host[64];
    uint16_t port = 0;
    // Text that does not parse is let through here, since this function judges only the address.
    // The caller has already tested the form host:port.
    if (qnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0) return true;
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return true;
    const uint32_t v = ntohl(a.s_addr);
    return v != INADDR_ANY && v != INADDR_BROADCAST && (v >> 28) != 0xE;
}

int psx_netplay_config_check(const PsxNetplayConfig* config, char* why, size_t capacity) {
    char scratch[1];
    if (!why || capacity == 0) why = scratch, capacity = sizeof scratch;
    why[0] = 0;
    if (!config) return -1;
    uint16_t port = 0;
    // One chain, so the first failing test alone writes the message. The order matters: the slot's
    // range is taken from a seat count already found valid, and the peer's address is looked at
    // only after its form. A bind port of 0 passes, while a peer needs a real port and a host
    // before the colon.
    if (config->players < NP_PLAYERS_MIN || config->players > NP_PLAYERS_MAX)
        std::snprintf(why, capacity, "seats %d (PSX_NET_SLOTS) outside %d..%d", config->players, NP_PLAYERS_MIN,
                      NP_PLAYERS_MAX);
    else if (config->slot < 0 || config->slot >= config->players)
        std::snprintf(why, capacity, "slot %d (--net-slot / PSX_NET_SLOT) outside 0..%d for %d seats", config->slot,
                      config->players - 1, config->players);
    else if (config->delay < 0 || config->delay > NP_DELAY_MAX)
        std::snprintf(why, capacity, "input delay %d (--net-delay / PSX_NET_DELAY) outside 0..%d", config->delay,
                      NP_DELAY_MAX);
    else if (config->prediction < NP_PREDICTION_MIN || config->prediction > NP_PREDICTION_MAX)
        std::snprintf(why, capacity, "prediction %d (PSX_NET_PREDICTION) outside %d..%d", config->prediction,
                      NP_PREDICTION_MIN, NP_PREDICTION_MAX);
    else if (config->input_player < -1 || config->input_player > NP_INPUT_PLAYER_MAX)
        std::snprintf(why, capacity, "input player %d (--net-input-player / PSX_NET_INPUT_PLAYER) outside 0..%d",
                      config->input_player, NP_INPUT_PLAYER_MAX);
    else if (qnet_os_parse_hostport(config->bind, nullptr, 0, &port) != 0)
        std::snprintf(why, capacity, "bind '%s' (--net-bind / PSX_NET_BIND) is not host:port with a port 0..65535",
                      config->bind);
    else if (config->peer[0] && (qnet_os_parse_hostport(config->peer, nullptr, 0, &port) != 0 || port == 0 ||
                                 config->peer[0] == ':'))
        std::snprintf(why, capacity, "peer '%s' (--net-peer / PSX_NET_PEER) is not host:port with a port 1..65535",
                      config->peer);
    else if (config->peer[0] && !peer_host_unicast(config->peer))
        std::snprintf(why, capacity,
                      "peer '%s' (--net-peer / PSX_NET_PEER) is no one peer's address (any, broadcast or multicast)",
                      config->peer);
    // On the LAN road seat 0 of three or more seats is the hub the others send to: it names no
    // peer, and every other seat names it. Either way round the seats could never meet.
    else if (config->transport != 1 && !config->force_input_relay && config->players > 2 && config->slot == 0 && config->peer[0])
        std::snprintf(why, capacity,
                      "seat 0 of %d seats hosts the others and takes no peer (--net-peer / PSX_NET_PEER '%s')",
                      config->players, config->peer);
    else if (config->transport != 1 && !config->force_input_relay && config->players > 2 && config->slot != 0 && !config->peer[0])
        std::snprintf(why, capacity, "seat %d of %d seats needs the host's endpoint as its peer (--net-peer / "
                                     "PSX_NET_PEER)",
                      config->slot, config->players);
    return why[0] ? -1 : 0;
}

// Whether text is a whole decimal number (an optional sign only where allowed) within lo..hi.
static bool whole_decimal(const char* text, bool sign, int64_t lo, int64_t hi) {
    if (!text) return false;
    const char* p = text;
    if (sign && (*p == '-' || *p == '+')) ++p;
    // Refuses both an empty text and a lone sign.
    if (*p == '\0') return false;
    int64_t value = 0;
    for (; *p; ++p) {
        // The bound is tested before the multiplication, so a long row of digits stops well short
        // of overflowing 64 bits. It lies far above the 32-bit ranges asked for; a number just
        // past those, such as 4294967296, gets through here and fails the range test at the end.
        if (*p < '0' || *p > '9' || value > (int64_t(1) << 40)) return false;
        value = value * 10 + (*p - '0');
    }
    // A minus can get this far only where a sign is allowed; elsewhere the loop has refused it as
    // a non-digit.
    if (text[0] == '-') value = -value;
    return value >= lo && value <= hi;
}

int psx_netplay_number_text_ok(const char* text, int is_signed) {
    // Signed text must fit int32_t and unsigned text uint32_t, so "-1" passes only as signed and
    // "4294967295" only as unsigned. Null text is refused in both cases.
    return is_signed ? whole_decimal(text, true, INT32_MIN, INT32_MAX) : whole_decimal(text, false, 0, UINT32_MAX);
}

int psx_netplay_env_check(const PsxNetplayConfig* config, char* why, size_t capacity) {
    char scratch[1];
    // A caller without a buffer gets a one-byte one, so the messages below need no null test; the
    // verdict is in the return value.
    if (!why || capacity == 0) why = scratch, capacity = sizeof scratch;
    why[0] = 0;
    // The limits lo and hi are both inclusive, and name is the text shown in the message.
    struct Number {
        EnvSwitchId id;
        const char* name;
        bool sign;
        int64_t lo, hi;
    };
    // The numbers of the record are checked for their ranges by psx_netplay_config_check; here
    // only that they are numbers at all, since a word would read as 0.
    const Number record[] = {
        {EnvSwitchId::PSX_NET_SLOT, "PSX_NET_SLOT", true, INT32_MIN, INT32_MAX},
        {EnvSwitchId::PSX_NET_SLOTS, "PSX_NET_SLOTS", true, INT32_MIN, INT32_MAX},
        {EnvSwitchId::PSX_NET_INPUT_PLAYER, "PSX_NET_INPUT_PLAYER", true, INT32_MIN, INT32_MAX},
        {EnvSwitchId::PSX_NET_DELAY, "PSX_NET_DELAY", true, INT32_MIN, INT32_MAX},
        {EnvSwitchId::PSX_NET_PREDICTION, "PSX_NET_PREDICTION", true, INT32_MIN, INT32_MAX},
        {EnvSwitchId::PSX_NET_SESSION_ID, "PSX_NET_SESSION_ID", false, 0, UINT32_MAX},
    };
    for (const Number& n : record) {
        const char* v = env_value(n.id);
        // Unset and empty variables are skipped, because psx_netplay_apply_env ignores them too.
        if (v && !whole_decimal(v, n.sign, n.lo, n.hi)) {
            std::snprintf(why, capacity, "%s='%s' is not a whole number", n.name, v);
            return -1;
        }
    }
    // An endpoint longer than the record holds would be cut into another address.
    const struct {
        EnvSwitchId id;
        const char* name;
    } endpoints[] = {{EnvSwitchId::PSX_NET_BIND, "PSX_NET_BIND"}, {EnvSwitchId::PSX_NET_PEER, "PSX_NET_PEER"}};
    for (const auto& e : endpoints) {
        const char* v = env_value(e.id);
        // The field holds 64 bytes with its terminator, so 63 characters fit and 64 are refused.
        // sizeof does not read the record, which keeps this valid for a null config.
        if (v && std::strlen(v) >= sizeof config->bind) {
            std::snprintf(why, capacity, "%s='%.80s' is longer than %zu characters", e.name, v, sizeof config->bind - 1);
            return -1;
        }
    }
    // A word the record does not know would leave the default in place: a typo must not start a
    // match on the other transport or in the other mode than the one asked for.
    struct Word {
        EnvSwitchId id;
        const char* name;
        // Matched exactly, so "Ice" is refused. Each row must fill all four places: an empty one
        // would be a null pointer handed to strcmp.
        const char* known[4];
        const char* list;
    };
    const Word words[] = {
        {EnvSwitchId::PSX_NET_TRANSPORT, "PSX_NET_TRANSPORT", {"ice", "ICE", "lan", "LAN"}, "ice or lan"},
        {EnvSwitchId::PSX_NET_MODE, "PSX_NET_MODE", {"rollback", "rb", "delay", "delay-sync"},
         "rollback, rb, delay or delay-sync"},
    };
    for (const Word& w : words) {
        const char* v = env_value(w.id);
        if (!v) continue;
        bool known = false;
        for (const char* k : w.known) known = known || !std::strcmp(v, k);
        if (!known) {
            std::snprintf(why, capacity, "%s='%s' is none of %s", w.name, v, w.list);
            return -1;
        }
    }
    // The transport comes from the record, so the environment and later settings should be applied
    // before this check. With a null config the ports are not looked at.
    if (config && config->transport == 1) {  // the ICE road reads its server ports at start
        const Number ports[] = {
            {EnvSwitchId::PSX_NET_STUN_PORT, "PSX_NET_STUN_PORT", false, 1, 65535},
            {EnvSwitchId::PSX_NET_TURN_PORT, "PSX_NET_TURN_PORT", false, 1, 65535},
        };
        for (const Number& n : ports) {
            const char* v = env_value(n.id);
            if (v && !whole_decimal(v, n.sign, n.lo, n.hi)) {
                std::snprintf(why, capacity, "%s='%s' is not a port 1..65535", n.name, v);
                return -1;
            }
        }
    }
    return 0;
}

int psx_netplay_peer_is_loopback(const char* peer) {
    if (!peer) return 0;
    // Compares text only and resolves nothing. "localhost:7777" matches, but "localhost" without
    // its colon does not, while the IPv6 loopback is accepted with or without a port.
    return !std::strncmp(peer, "127.", 4) || !std::strncmp(peer, "localhost:", 10) || !std::strncmp(peer, "::1:", 4) ||
           !std::strcmp(peer, "::1");
}

int psx_netplay_pin_cpus(const int* allowed, int count, int seat, int* cpus, int capacity) {
    // Returning 0 means that no CPU was chosen. With fewer than 4 CPUs in the list there is no
    // split.
    if (!allowed || count < NP_PIN_MIN_ONLINE || !cpus || capacity <= 0) return 0;
    // Seat 0 takes the first half of the list and any other seat the rest, so two seats on one
    // machine do not overlap if the list has no duplicates. With 8 entries they get 0 to 3 and 4
    // to 7; with 5, the extra one goes to the second half.
    const int half = count / 2;
    const int first = seat == 0 ? 0 : half;
    const int end = seat == 0 ? half : count;
    int n = 0;
    // Stops when the caller's array is full. Ids outside 0 to 1023 are skipped without leaving a
    // gap, so the result can be shorter than the half, or even 0.
    for (int i = first; i < end && n < capacity; i++)
        if (allowed[i] >= 0 && allowed[i] < NP_PIN_CPU_LIMIT) cpus[n++] = allowed[i];
    return n;
}
