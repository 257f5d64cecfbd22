// The lobby server's messages and their effect on g_lc.
//
// Each text frame is one JSON object recognised by its "op" alone; unknown ops are ignored and
// every field has a default, so nothing a server sends can fail. The handlers read by key search
// (psx_lobby_json): "welcome" gives the player id and queues the first requests, "lobby_list"
// replaces the rows through the version filter, "created", "joined" and "lobby_update" fill the
// join record, the capabilities and the members, "launch" validates the endpoints and arms the
// match start, "signal" feeds the ICE ring or a latency, "error" and the three leave messages end
// a membership.
#include <cstdio>
#include <cstring>

#include "net/psx_lobby_internal.h"
#include "net/psx_lobby_json.h"

// All but the last constant size the scratch buffers into which a part of a message is copied
// before its fields are read. The last is a limit in milliseconds: parse_latency_ms refuses a
// peer's report above one minute.
enum : uint32_t {
    LOBBY_OP_BYTES = 32,
    LOBBY_ROW_SCRATCH = 1536,
    LOBBY_SLOT_SCRATCH = 768,
    LOBBY_CAPS_SCRATCH = 1024,
    LOBBY_OFFER_SCRATCH = 512,
    LOBBY_LAN_FINGERPRINT = 256,
    LOBBY_LATENCY_REPORT_MAX_MS = 60000,
};

// Cuts src to capacity - 1 bytes and terminates dst, so with a capacity of 4 "hello" becomes
// "hel". The capacity must be at least 1, because capacity - 1 is unsigned.
static void copy_text(char* dst, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    if (n >= capacity) n = capacity - 1;
    std::memmove(dst, src, n);  // src may be dst itself
    dst[n] = '\0';
}

// Reads a string field into dst only when the message carries it as a string.
static bool read_string_if_present(const char* msg, const char* key, char* dst, size_t capacity) {
    // The value passes through tmp so that dst keeps its old content unless the read answers 1.
    // on_created depends on this when it presets the host id and then lets the message override
    // it.
    char tmp[PSX_LOBBY_SEND_TEXT_BYTES];
    if (lobby_json_read_string(msg, key, tmp, capacity < sizeof tmp ? capacity : sizeof tmp) != 1) return false;
    copy_text(dst, capacity, tmp);
    return true;
}

/* ---------------------------------------------------------------------------------------------
 * Outgoing texts the handlers and the operations share
 * ------------------------------------------------------------------------------------------- */

void lobby_queue_list_request(void) {
    // Escaping can put a backslash before a character, so the escaped copies get twice the size of
    // their fields.
    char msg[384], game[2 * sizeof g_lc.game_name], version[2 * sizeof g_lc.game_version];
    const char* stored = psx_lobby_game_version();
    lobby_json_escape(g_lc.game_name, game, sizeof game);
    lobby_json_escape(stored, version, sizeof version);
    // A "dev" build asks without a version, which matches on_lobby_list, where such a build skips
    // the version filter. Other builds send both fields, even when the game name is empty.
    if (std::strcmp(stored, "dev") == 0) {
        if (g_lc.game_name[0]) std::snprintf(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
        else std::snprintf(msg, sizeof msg, "{\"op\":\"list\"}");
    } else {
        std::snprintf(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, version);
    }
    lobby_queue_message(msg);
}

static const char* json_flag(int32_t v) { return v ? "true" : "false"; }

// Writes a fragment that starts with a comma, to be pasted behind another field of an open JSON
// object. With null or absent capabilities it is the empty string, so a caller can paste it
// without a test of its own.
void lobby_format_match_caps(const PsxLobbyMatchCaps* caps, char* out, size_t capacity) {
    out[0] = '\0';
    if (!caps || !caps->present) return;
    char language[sizeof caps->language];
    size_t n = 0;
    // Only letters, digits, "_" and "-" survive, so the language can go between quotes without
    // escaping: "pt-BR" stays whole, while a quote or backslash inside it is dropped. The loop
    // also stops at the end of the array, so a missing terminator does no harm.
    for (size_t i = 0; i < sizeof caps->language && caps->language[i] && n < sizeof language - 1; ++i) {
        char c = caps->language[i];
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (keep) language[n++] = c;
    }
    language[n] = '\0';
    if (!n) copy_text(language, sizeof language, "en");
    // Only the two known names are sent and anything else becomes empty.
    // ingest_match_caps_from_json applies the same rule on the receiving side.
    const char* bios = std::strcmp(caps->session_bios, "openbios") == 0 || std::strcmp(caps->session_bios, "scph1001") == 0
                           ? caps->session_bios
                           : "";
    // The longest text, with the id 4294967295, takes 30 characters and the terminator. An id of 0
    // means none and leaves the field out.
    char match[40] = "";
    if (caps->match_session_id) std::snprintf(match, sizeof match, ",\"match_session_id\":%u", caps->match_session_id);
    std::snprintf(out, capacity,
                  ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,"
                  "\"fast_boot\":%s,\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,"
                  "\"force_input_relay\":%s,\"force_turn\":%s,\"rollback\":%s,\"multitap_analog\":%s,"
                  "\"language\":\"%s\",\"session_bios\":\"%s\"%s}",
                  caps->aspect_num, caps->aspect_den, json_flag(caps->turbo_loads), json_flag(caps->bios_hle),
                  json_flag(caps->fast_boot), json_flag(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction,
                  json_flag(caps->force_input_relay), json_flag(caps->force_turn), json_flag(caps->rollback),
                  json_flag(caps->multitap_analog), language, bios, match);
}

/* ---------------------------------------------------------------------------------------------
 * Reading the lobby's parts
 * ------------------------------------------------------------------------------------------- */

// The match's session id counts only in a "launch" (launch set): the server sends the other
// messages' capabilities to the lobby too, but the id is the start's alone.
static void ingest_match_caps_from_json(const char* msg, bool launch = false) {
    char obj[LOBBY_CAPS_SCRATCH];
    // A message without "match_caps" returns here and leaves the stored capabilities as they were.
    // One that has the object replaces them as a whole: a field it lacks takes the default given
    // below, not its earlier value.
    if (!lobby_json_read_object(msg, "match_caps", obj, sizeof obj)) return;
    PsxLobbyMatchCaps& c = g_lc.match_caps;
    lobby_match_caps_reset(&c);
    c.aspect_num = lobby_json_read_int(obj, "aspect_num", 4);
    c.aspect_den = lobby_json_read_int(obj, "aspect_den", 3);
    c.turbo_loads = lobby_json_read_bool(obj, "turbo_loads", 0);
    c.bios_hle = lobby_json_read_bool(obj, "bios_hle", 1);
    c.fast_boot = lobby_json_read_bool(obj, "fast_boot", 0);
    c.auto_skip_fmv = lobby_json_read_bool(obj, "auto_skip_fmv", 0);
    int32_t delay = lobby_json_read_int(obj, "input_delay", LOBBY_DEFAULT_INPUT_DELAY);
    // Clamped to 0 to 20, so -3 gives 0 and 25 gives 20.
    c.input_delay = delay < 0 ? 0 : delay > 20 ? 20 : delay;
    int32_t prediction = lobby_json_read_int(obj, "input_prediction", LOBBY_DEFAULT_INPUT_PREDICTION);
    // Clamped to 2 to 16. Everything up to 1 is raised to 2, so 0 does not switch prediction off.
    c.input_prediction = prediction <= 1 ? 2 : prediction > 16 ? 16 : prediction;
    c.force_input_relay = lobby_json_read_bool(obj, "force_input_relay", 0);
    c.force_turn = lobby_json_read_bool(obj, "force_turn", 0);
    c.rollback = lobby_json_read_bool(obj, "rollback", 0);
    c.multitap_analog = lobby_json_read_bool(obj, "multitap_analog", 0);
    lobby_json_read_string(obj, "language", c.language, sizeof c.language);
    lobby_json_read_string(obj, "session_bios", c.session_bios, sizeof c.session_bios);
    // An unknown BIOS name is stored as empty, so later code meets only the two known names or
    // nothing.
    if (std::strcmp(c.session_bios, "openbios") != 0 && std::strcmp(c.session_bios, "scph1001") != 0)
        c.session_bios[0] = '\0';
    // Read as 64 bits because the id is unsigned 32-bit and may exceed the int32 range. Values
    // outside 1 to 4294967295 become 0. Outside a launch the id is also set to 0, so a
    // lobby_update with capabilities clears an earlier one.
    const int64_t match = launch ? lobby_json_read_i64(obj, "match_session_id", 0) : 0;
    c.match_session_id = match > 0 && match <= int64_t(UINT32_MAX) ? uint32_t(match) : 0;
    c.present = 1;
}

// Member rows from "slots"; the row carrying this client's player id gives the local ready flag
// and seat. Answers the number of rows read.
static int parse_slots_array(const char* msg) {
    // Cleared before the array is looked up, so a message without "slots" leaves no members and a
    // local ready flag of 0. on_created recognises that case by the answer 0.
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    const char* at = lobby_json_array_begin(msg, "slots");
    char element[LOBBY_SLOT_SCRATCH], offer[LOBBY_OFFER_SCRATCH];
    int index = 0;
    // Elements beyond the member table's size are not read.
    while (at && g_lc.member_count < int32_t(PSX_LOBBY_MAX_MEMBERS)) {
        at = lobby_json_array_next(at, element, sizeof element);
        if (!at) break;
        PsxLobbyMember& m = g_lc.members[g_lc.member_count];
        std::memset(&m, 0, sizeof m);
        // A row without a "slot" takes its position in the array, so the third element gets slot
        // 2.
        m.slot = lobby_json_read_int(element, "slot", index);
        lobby_json_read_string(element, "player_id", m.player_id, sizeof m.player_id);
        lobby_json_read_string(element, "display_name", m.display_name, sizeof m.display_name);
        m.ready = lobby_json_read_bool(element, "ready", 0);
        // Without an offer the memset above leaves the whole group at 0. An offer that is present
        // but empty still counts as able to run openbios, since that flag defaults to 1.
        if (lobby_json_read_object(element, "bios_offer", offer, sizeof offer)) {
            char prefer[24];
            m.offer_present = 1;
            m.can_openbios = lobby_json_read_bool(offer, "can_openbios", 1);
            m.can_scph1001 = lobby_json_read_bool(offer, "can_scph1001", 0);
            lobby_json_read_string(offer, "prefer", prefer, sizeof prefer);
            m.prefer_openbios = std::strcmp(prefer, "openbios") == 0;
        }
        // The test for an empty own id matters before a welcome has supplied one: a row without a
        // "player_id" would otherwise be taken for this client. The row's slot overrides the
        // local_slot that on_created or on_joined read earlier.
        if (g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) {
            g_lc.local_ready = m.ready;
            g_lc.join.local_slot = m.slot;
        }
        ++g_lc.member_count;
        ++index;
    }
    return g_lc.member_count;
}

// Shared start of on_created and on_joined. It drops what a previous lobby left behind: latencies
// go back to -1, the mark for not measured, and an old ready or launch flag cannot carry over into
// the new membership.
static void enter_lobby(int32_t is_host) {
    for (int32_t& rtt : g_lc.member_rtt_ms) rtt = -1;
    g_lc.in_lobby = 1;
    g_lc.is_host = is_host;
    g_lc.join.active = 1;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lc.next_rtt_ping_ms = 0;
}

static void read_join_endpoints(const char* msg) {
    lobby_json_read_string(msg, "host_endpoint", g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint);
    lobby_json_read_string(msg, "guest_endpoint", g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint);
}

// player_count, max_slots and session_id keep their stored values when the message lacks them.
static void read_kept_counts(const char* msg) {
    g_lc.join.player_count = lobby_json_read_int(msg, "player_count", g_lc.join.player_count);
    g_lc.join.max_slots = lobby_json_read_int(msg, "max_slots", g_lc.join.max_slots);
    // Read as 64 bits so that an unsigned id above 2147483647 survives; the stored id serves as
    // the default.
    g_lc.join.session_id = uint32_t(lobby_json_read_i64(msg, "session_id", g_lc.join.session_id));
}

/* ---------------------------------------------------------------------------------------------
 * Handlers
 * ------------------------------------------------------------------------------------------- */

static void on_welcome(const char* msg) {
    // Stored before anything else because later handlers compare this id with member rows and with
    // the host id to find out who this client is.
    lobby_json_read_string(msg, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    // The hello is queued ahead of the list request, and only when a display name is set.
    if (g_lc.display_name[0]) {
        char hello[256], name[2 * sizeof g_lc.display_name];
        lobby_json_escape(g_lc.display_name, name, sizeof name);
        std::snprintf(hello, sizeof hello, "{\"op\":\"hello\",\"display_name\":\"%s\"}", name);
        lobby_queue_message(hello);
    }
    lobby_queue_list_request();
    // Credentials are requested only while the socket is open.
    if (g_lc.connected && g_lc.fd >= 0) lobby_queue_turn_request();
}

static void on_turn_credentials(const char* msg) {
    PsxLobbyTurnCredentials& t = g_lc.turn;
    // The old credentials are wiped before the answer is judged, so a refusal or an incomplete
    // answer leaves ok at 0 with no stale data. Clearing turn_requested marks the request as
    // answered in either case.
    g_lc.turn_requested = 0;
    std::memset(&t, 0, sizeof t);
    g_lc.turn_received_at = 0;
    if (!lobby_json_read_bool(msg, "ok", 0)) {
        char error[64];
        lobby_json_read_string(msg, "error", error, sizeof error);
        // The call runs on each refusal, and its answer decides whether this one is logged.
        if (lobby_turn_refused())
            std::fprintf(stderr,
                         "psx_lobby: turn_credentials failed (%s) — online ICE requires Coturn (or PSX_NET_TURN_* / "
                         "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                         error[0] ? error : "unknown");
        return;
    }
    lobby_json_read_string(msg, "stun_host", t.stun_host, sizeof t.stun_host);
    lobby_json_read_string(msg, "turn_host", t.turn_host, sizeof t.turn_host);
    lobby_json_read_string(msg, "username", t.username, sizeof t.username);
    lobby_json_read_string(msg, "password", t.password, sizeof t.password);
    // 3478 is the standard port of both STUN and TURN; the default lifetime below is one day.
    t.stun_port = lobby_json_read_int(msg, "stun_port", 3478);
    t.turn_port = lobby_json_read_int(msg, "turn_port", 3478);
    t.ttl_secs = lobby_json_read_int(msg, "ttl_secs", 86400);
    // The STUN host may be missing, but a TURN login needs host, username and password. An answer
    // without one of them counts as a refusal even though the server said ok.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        if (lobby_turn_refused()) std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
        return;
    }
    // Set only after all checks have passed. Success also ends the refusal count and the retry
    // wait, and stamps the arrival time that the lifetime in ttl_secs is counted against.
    t.ok = 1;
    g_lc.turn_refusals = 0;
    g_lc.turn_retry_at_ms = 0;
    g_lc.turn_received_at = lobby_wall_seconds();
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 unsigned(t.ttl_secs));
}

// The LAN endpoints of a row: strings only, empty ones skipped, at most four; an over-long one is
// cut and ends the array.
static void read_lan_endpoints(const char* row, PsxLobbyListEntry* e) {
    // Counts on from e->lan_count, so the caller must have zeroed the entry, as on_lobby_list
    // does.
    const char* p = lobby_json_array_begin(row, "lan_endpoints");
    while (p && e->lan_count < int32_t(PSX_LOBBY_LAN_ENDPOINTS)) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') ++p;
        // This is the normal exit at the closing bracket. A number, an object or the end of the
        // text ends the reading here too, so strings behind such an element are not taken.
        if (*p != '"') return;
        char endpoint[sizeof e->lan_endpoints[0]];
        bool cut = false;
        p = lobby_json_scan_string(p, endpoint, sizeof endpoint, &cut);
        if (endpoint[0]) copy_text(e->lan_endpoints[e->lan_count++], sizeof endpoint, endpoint);
        if (cut) return;
    }
}

// Joins the endpoints with "|", as in "a|b", so that on_lobby_list can compare two rows with one
// strcmp. The order counts: "b|a" is a different fingerprint.
static void lan_fingerprint(const PsxLobbyListEntry& e, char* out, size_t capacity) {
    out[0] = '\0';
    size_t n = 0;
    for (int32_t i = 0; i < e.lan_count; ++i) {
        if (!e.lan_endpoints[i][0]) continue;
        int w = std::snprintf(out + n, capacity - n, "%s%s", n ? "|" : "", e.lan_endpoints[i]);
        // snprintf answers the length it wanted to write, so a value at or above the remaining
        // space means the text was cut. The cut text is kept and the remaining endpoints are left
        // out.
        if (w < 0 || size_t(w) >= capacity - n) {
            out[capacity - 1] = '\0';
            return;
        }
        n += size_t(w);
    }
}

// What identifies a row and its route, together with the latency measured for it. It is kept aside
// because on_lobby_list writes the new rows over the old ones.
struct ListSnapshot {
    char lobby_id[40];
    char host_endpoint[64];
    char lan[LOBBY_LAN_FINGERPRINT];
    int32_t rtt_ms;
};

static void on_lobby_list(const char* msg) {
    // A one-shot flag, taken and cleared at once: it lets this list drop all old latencies, and
    // the next list keeps them again.
    const bool measure_afresh = g_list_rtt_on_next_list != 0;
    g_list_rtt_on_next_list = 0;
    // Static to keep the table off the stack, so this handler must not be entered twice at once.
    // Only the first old_count entries belong to the current call.
    static ListSnapshot s_old[PSX_LOBBY_MAX_LOBBIES];
    const int32_t old_count = g_lc.lobby_count;
    for (int32_t i = 0; i < old_count; ++i) {
        copy_text(s_old[i].lobby_id, sizeof s_old[i].lobby_id, g_lc.lobbies[i].lobby_id);
        copy_text(s_old[i].host_endpoint, sizeof s_old[i].host_endpoint, g_lc.lobbies[i].host_endpoint);
        lan_fingerprint(g_lc.lobbies[i], s_old[i].lan, sizeof s_old[i].lan);
        s_old[i].rtt_ms = g_lc.lobbies[i].rtt_ms;
    }
    // From here the old rows are known only through s_old. A message without a "lobbies" array
    // leaves the list empty and skips the latency step at the end.
    g_lc.lobby_count = 0;
    const char* at = lobby_json_array_begin(msg, "lobbies");
    static char s_row[LOBBY_ROW_SCRATCH];
    const char* own_version = psx_lobby_game_version();
    const bool dev = std::strcmp(own_version, "dev") == 0;
    const char* const rows_begin = at;
    bool array_closed = false;
    while (at && g_lc.lobby_count < int32_t(PSX_LOBBY_MAX_LOBBIES)) {
        const char* next = lobby_json_array_next(at, s_row, sizeof s_row);
        if (!next) {
            // The array ended: by its "]" (only white space and commas before it), or by the
            // end of the text or an unbalanced element.
            const char* p = at;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') ++p;
            // Stays false when the loop stops because the table is full, so true means that the
            // whole array was read to its bracket.
            array_closed = *p == ']';
            break;
        }
        at = next;
        // The row is built in place but counted only at the end of the loop. A filter's "continue"
        // therefore drops it, and the next row overwrites the same entry.
        PsxLobbyListEntry& e = g_lc.lobbies[g_lc.lobby_count];
        std::memset(&e, 0, sizeof e);
        e.rtt_ms = -1;
        lobby_json_read_string(s_row, "lobby_id", e.lobby_id, sizeof e.lobby_id);
        lobby_json_read_string(s_row, "name", e.name, sizeof e.name);
        lobby_json_read_string(s_row, "game_name", e.game_name, sizeof e.game_name);
        lobby_json_read_string(s_row, "game_version", e.game_version, sizeof e.game_version);
        e.player_count = lobby_json_read_int(s_row, "player_count", 0);
        e.max_slots = lobby_json_read_int(s_row, "max_slots", 2);
        e.has_password = lobby_json_read_bool(s_row, "has_password", 0);
        lobby_json_read_string(s_row, "host_endpoint", e.host_endpoint, sizeof e.host_endpoint);
        read_lan_endpoints(s_row, &e);
        if (g_lc.game_name[0] && std::strcmp(e.game_name, g_lc.game_name) != 0) continue;
        // With an own version of "1.2", rows with "1.2" or no version stay and "1.3" goes. The
        // empty version is labelled "dev" only after this test; labelled earlier, the row would be
        // dropped as different.
        if (!dev && e.game_version[0] && std::strcmp(e.game_version, own_version) != 0) continue;
        if (!e.game_version[0]) copy_text(e.game_version, sizeof e.game_version, "dev");
        // A latency is carried over only if id, host endpoint and LAN endpoints are all unchanged,
        // since a new address means a new route to measure. Rows without an id are not matched,
        // because they could be confused with each other.
        if (!measure_afresh && e.lobby_id[0]) {
            char lan[LOBBY_LAN_FINGERPRINT];
            lan_fingerprint(e, lan, sizeof lan);
            for (int32_t i = 0; i < old_count; ++i) {
                if (std::strcmp(s_old[i].lobby_id, e.lobby_id) == 0 &&
                    std::strcmp(s_old[i].host_endpoint, e.host_endpoint) == 0 && std::strcmp(s_old[i].lan, lan) == 0) {
                    e.rtt_ms = s_old[i].rtt_ms;
                    break;
                }
            }
        }
        ++g_lc.lobby_count;
    }
    // The table is full, so one more element is looked for just to log the overflow. That element
    // has not passed the filters and may belong to another game.
    if (at && g_lc.lobby_count == int32_t(PSX_LOBBY_MAX_LOBBIES) && lobby_json_array_next(at, s_row, sizeof s_row))
        std::fprintf(stderr, "psx_lobby: lobby_list holds more lobbies than the %u listed\n",
                     unsigned(PSX_LOBBY_MAX_LOBBIES));
    if (rows_begin) lobby_list_rtt_after_list(measure_afresh, array_closed);
}

static void on_created(const char* msg) {
    enter_lobby(1);
    lobby_json_read_string(msg, "lobby_id", g_lc.join.lobby_id, sizeof g_lc.join.lobby_id);
    g_lc.join.session_id = uint32_t(lobby_json_read_i64(msg, "session_id", 1));
    g_lc.join.local_slot = lobby_json_read_int(msg, "local_slot", 0);
    read_join_endpoints(msg);
    // The creator is alone at first, so the count does not come from the message.
    g_lc.join.player_count = 1;
    g_lc.join.max_slots = lobby_json_read_int(msg, "max_slots", g_lobby_max_slots);
    g_lc.join.last_error[0] = '\0';
    // The creator is taken as host by default; a "host_player_id" in the message then overrides
    // this.
    if (g_lc.player_id[0]) copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    read_string_if_present(msg, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    ingest_match_caps_from_json(msg);
    // Endpoints, slot and capabilities are stored before this call, and the other handlers that
    // make it keep the same order.
    lobby_fill_peer_bind_from_join();
    // Without member rows the creator is entered as the only member, not ready, in slot 0 from the
    // memset, so the waiting room is not empty.
    if (parse_slots_array(msg) == 0) {
        PsxLobbyMember& self = g_lc.members[0];
        std::memset(&self, 0, sizeof self);
        copy_text(self.player_id, sizeof self.player_id, g_lc.player_id);
        copy_text(self.display_name, sizeof self.display_name, g_lc.display_name);
        g_lc.member_count = 1;
        g_lc.local_ready = 0;
    }
    // Advertising starts last, when the join record and the members are filled in. on_launch ends
    // it again.
    lobby_host_adv_arm();
    lobby_lan_beacon_publish_update();
}

static void on_joined(const char* msg) {
    enter_lobby(0);
    lobby_json_read_string(msg, "lobby_id", g_lc.join.lobby_id, sizeof g_lc.join.lobby_id);
    g_lc.join.session_id = uint32_t(lobby_json_read_i64(msg, "session_id", 1));
    // The defaults of this handler describe a two-player lobby: the host in slot 0, this guest in
    // slot 1, two players and two slots.
    g_lc.join.local_slot = lobby_json_read_int(msg, "local_slot", 1);
    read_join_endpoints(msg);
    g_lc.join.player_count = lobby_json_read_int(msg, "player_count", 2);
    g_lc.join.max_slots = lobby_json_read_int(msg, "max_slots", 2);
    g_lc.join.last_error[0] = '\0';
    read_string_if_present(msg, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    ingest_match_caps_from_json(msg);
    lobby_fill_peer_bind_from_join();
    parse_slots_array(msg);
}

static void on_lobby_update(const char* msg) {
    // Does not go through enter_lobby, since an update must not wipe measured latencies or a
    // pending launch.
    g_lc.in_lobby = 1;
    read_join_endpoints(msg);
    read_kept_counts(msg);
    g_lc.all_ready = lobby_json_read_bool(msg, "all_ready", 0);
    read_string_if_present(msg, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
    // The host can change during a membership, so the role is worked out again from the ids. While
    // either id is unknown the earlier role stays.
    if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
    ingest_match_caps_from_json(msg);
    lobby_fill_peer_bind_from_join();
    parse_slots_array(msg);
}

// A relay endpoint the server names by a loopback or public host may be unreachable as written:
// behind the same NAT or on this machine, the address the WebSocket actually reached (or the
// URL's host) is the relay's. Answers whether the endpoint is usable.
static bool substitute_relay_host(char* relay, size_t capacity) {
    // The only way to answer false: without a port there is no relay. Each later return answers
    // true, whether the text was rewritten or left as it was.
    if (!lobby_endpoint_has_nonzero_port(relay)) return false;
    char host[64];
    int port = 0;
    if (!lobby_endpoint_host_port(relay, host, sizeof host, &port)) return true;
    if (lobby_host_is_private_ipv4(host)) return true;
    const char* replacement = nullptr;
    // A private or loopback peer address shows that the server is on this machine or network, so
    // it is preferred. Otherwise only a loopback relay host is replaced: "localhost:7000" would
    // mean this machine, so the host becomes server_host and the port stays 7000.
    if (g_lc.ws_peer_addr[0] &&
        (lobby_host_is_private_ipv4(g_lc.ws_peer_addr) || lobby_host_is_loopback_name(g_lc.ws_peer_addr)))
        replacement = g_lc.ws_peer_addr;
    else if (lobby_host_is_loopback_name(host) && g_lc.server_host[0] && !lobby_host_is_loopback_name(g_lc.server_host))
        replacement = g_lc.server_host;
    if (!replacement || std::strcmp(replacement, host) == 0) return true;
    char rewritten[64];
    int n = std::snprintf(rewritten, sizeof rewritten, "%s:%d", replacement, port);
    // A text that does not fit is discarded and the relay stays as the server wrote it, since a
    // cut could lose digits of the port.
    if (n < 0 || size_t(n) >= sizeof rewritten || size_t(n) >= capacity) return true;
    std::fprintf(stderr, "psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", relay, rewritten);
    copy_text(relay, capacity, rewritten);
    return true;
}

// Records the reason and disarms the start but leaves the membership alone, so the lobby can be
// launched again.
static void refuse_launch(const char* code) {
    copy_text(g_lc.join.last_error, sizeof g_lc.join.last_error, code);
    g_lc.launch_pending = 0;
}

static void on_launch(const char* msg) {
    char relay[64];
    read_join_endpoints(msg);
    lobby_json_read_string(msg, "relay_endpoint", relay, sizeof relay);
    read_kept_counts(msg);
    // Needed besides the ingest below, which returns early without "match_caps" and would leave an
    // old id in place.
    g_lc.match_caps.match_session_id = 0;  // the id comes with this launch or not at all
    ingest_match_caps_from_json(msg, true);
    // A usable relay stands in for both sides' endpoints. The relay flag follows the endpoint and
    // not the message: it is set here even if no capabilities came, and cleared below when there
    // is no relay.
    if (substitute_relay_host(relay, sizeof relay)) {
        copy_text(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, relay);
        copy_text(g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint, relay);
        g_lc.match_caps.present = 1;
        g_lc.match_caps.force_input_relay = 1;
    } else if (g_lc.match_caps.present) {
        g_lc.match_caps.force_input_relay = 0;
    }
    lobby_fill_peer_bind_from_join();
    parse_slots_array(msg);
    const bool relay_in_use = lobby_using_server_input_relay();
    const bool peer_usable = g_lc.join.peer_endpoint[0] && lobby_endpoint_has_nonzero_port(g_lc.join.peer_endpoint);

    char transport[24];
    lobby_json_read_string(msg, "transport", transport, sizeof transport);
    // The direct transport is refused only when no relay is in use; with a relay the launch goes
    // on whatever the transport says.
    if (std::strcmp(transport, "ice_p2p") == 0 && !relay_in_use) {
        std::fprintf(stderr,
                     "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (upgrade lobby server)\n");
        refuse_launch("sfu_required");
        return;
    }
    // A count below 2 is not taken as the match size, and the slot limit is used instead: count 1
    // with 4 slots gives 4.
    const int32_t players = g_lc.join.player_count >= 2 ? g_lc.join.player_count : g_lc.join.max_slots;
    bool accepted;
    if (relay_in_use) {
        accepted = peer_usable;
    } else {
        // Without a relay the host endpoint is required on both sides. A guest also needs a peer
        // endpoint with a port. A host needs the guest endpoint only for two players; with three
        // or more, one guest address could not describe them all.
        accepted = g_lc.join.host_endpoint[0] &&
                   ((!g_lc.is_host && peer_usable) || (g_lc.is_host && (players > 2 || g_lc.join.guest_endpoint[0])));
    }
    if (!accepted) {
        refuse_launch("missing_endpoints");
        return;
    }
    g_lc.join.last_error[0] = '\0';
    g_lc.launch_pending = 1;
    g_lc.match_started = 1;
    lobby_stop_waiting_room_probes();
    // The ring is emptied before it is opened, so the match starts without signals left from
    // before this launch.
    lobby_signals_clear();
    g_lc.ice_signal_accept = 1;
    lobby_lan_beacon_close_publisher();
    lobby_host_adv_reset();
}

// Accepts plain digits only, so an empty text, a sign or a space fails and *out stays unchanged.
// "60000" passes and "60001" does not. The limit is tested after each digit, so a long text cannot
// overflow v.
static bool parse_latency_ms(const char* text, int32_t* out) {
    int64_t v = 0;
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > LOBBY_LATENCY_REPORT_MAX_MS) return false;
    }
    *out = int32_t(v);
    return true;
}

static void on_signal(const char* msg) {
    static char s_text[PSX_LOBBY_SIGNAL_TEXT_BYTES];
    char from[40];
    int32_t type = lobby_json_read_int(msg, "type", 0);
    int32_t flag = lobby_json_read_int(msg, "flag", 0);
    lobby_json_read_string(msg, "text", s_text, sizeof s_text);
    lobby_json_read_string(msg, "from_player_id", from, sizeof from);
    // These two types are dropped before both the latency path and the ring.
    if (type == 100 || type == 101) return;
    // Latency reports do not depend on ice_signal_accept, so they also count before a launch. One
    // without a sender or with a malformed number is ignored.
    if (type == LOBBY_SIGNAL_LATENCY) {
        int32_t ms = 0;
        if (from[0] && parse_latency_ms(s_text, &ms)) lobby_record_member_latency(from, ms);
        return;
    }
    // Other signals reach the ring only while it is open; until then they are discarded, not kept
    // for later.
    if (g_lc.ice_signal_accept) lobby_signal_push(type, flag, s_text);
}

// Codes with which the server refuses a create or join.
static bool error_ends_join(const char* code) {
    static const char* const kCodes[] = {"bad_password",     "full",          "gone",          "already_in_lobby",
                                         "lobby_limit",      "version_mismatch", "game_mismatch", "disc_mismatch"};
    for (const char* c : kCodes)
        if (std::strcmp(code, c) == 0) return true;
    return false;
}

static void on_error(const char* msg) {
    lobby_json_read_string(msg, "code", g_lc.join.last_error, sizeof g_lc.join.last_error);
    // Outside a lobby any error ends the attempt. Inside one, a code that is not in the list is
    // only recorded in last_error, and the join stays active.
    if (!g_lc.in_lobby || error_ends_join(g_lc.join.last_error)) g_lc.join.active = 0;
}

static void on_lobby_gone(const char*) {
    // The leave runs while the join record still holds its values; the wipe after it also removes
    // last_error.
    lobby_leave_locally();
    std::memset(&g_lc.join, 0, sizeof g_lc.join);
}

struct Handler {
    const char* op;
    void (*handle)(const char* msg);
};

// Matched by exact text from the top. A new op needs a row here and must be shorter than
// LOBBY_OP_BYTES. The three ways of losing a membership share one handler.
static const Handler kHandlers[] = {
    {"welcome", on_welcome},         {"turn_credentials", on_turn_credentials},
    {"lobby_list", on_lobby_list},   {"created", on_created},
    {"joined", on_joined},           {"lobby_update", on_lobby_update},
    {"launch", on_launch},           {"signal", on_signal},
    {"error", on_error},             {"lobby_closed", on_lobby_gone},
    {"left", on_lobby_gone},         {"kicked", on_lobby_gone},
};

void lobby_handle_message(const char* msg) {
    char op[LOBBY_OP_BYTES];
    // A message whose "op" is missing or not a string is dropped before any state is touched.
    if (lobby_json_read_string(msg, "op", op, sizeof op) != 1) return;
    for (const Handler& h : kHandlers)
        if (std::strcmp(op, h.op) == 0) return h.handle(msg);
}
