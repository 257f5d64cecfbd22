// The LAN lobby record, its state file, seating and naming, the local player id and the per-seat
// BIOS table. The file is small text, one value a line; the host and a same-directory guest share
// it without locks (last writer wins), so every change is a whole-file replace.
#include "launcher_adapter/yb_lan_lobby.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "launcher_adapter/yb_session_bios.h"
#include "net/psx_lobby_client.h"
#include "net/qnet_platform.h"

// Lobby state lives in one record that callers read, change and write back whole. The remote flag
// decides where that record is kept: in memory for a network guest, otherwise in the text file in
// the working directory. Both paths run the name sync, which brings the seat count and host seat
// into range before anything indexes the seats. The hosting flag decides who deletes the file at
// exit and whose seat the local BIOS offer fills.
int32_t g_lnch_hosting_lan = 0;
int32_t g_lnch_joined_lan = 0;
int32_t g_lnch_remote_lan = 0;
YbLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int32_t g_lnch_lan_my_slot = -1;
std::string g_lnch_lan_player_id;
YbLanSlotBios g_lnch_lan_slot_bios[YB_LAN_MAX_SEATS] = {
    kYbLanDefaultSlotBios, kYbLanDefaultSlotBios, kYbLanDefaultSlotBios, kYbLanDefaultSlotBios,
    kYbLanDefaultSlotBios, kYbLanDefaultSlotBios, kYbLanDefaultSlotBios, kYbLanDefaultSlotBios,
};

static const char kStateFileName[] = "netplay_lan_lobby.txt";
enum : int { UNIQUE_NAME_TRIES_LAST = 64, PLAYER_ID_BYTES = 16 };
enum : size_t { kLanStateMaxBytes = 64 * 1024 };  // a record of nine seats is far smaller

// Bounds the seat loops, so a record that has not been through the sync cannot index outside the
// seat arrays.
static int seat_limit(const YbLanLobbyState& r) {
    return r.max_slots < 0 ? 0 : r.max_slots > YB_LAN_MAX_SEATS ? YB_LAN_MAX_SEATS : r.max_slots;
}

std::filesystem::path yb_np_lan_file(void) {
    std::error_code ec;
    // The error-code form does not throw. If the directory cannot be determined its path is empty,
    // leaving the bare file name.
    return std::filesystem::current_path(ec) / kStateFileName;
}

/* ---------------------------------------------------------------------------------------------
 * Reading and writing
 * ------------------------------------------------------------------------------------------- */

// Leading decimal digits, as the lobby reads every number; anything else reads as 0.
static uint32_t leading_unsigned(const std::string& s) { return (uint32_t)std::strtoul(s.c_str(), nullptr, 10); }

bool yb_np_read_lan_state(YbLanLobbyState* out) {
    if (!out) return false;
    if (g_lnch_remote_lan) {
        *out = g_lnch_remote_lan_state;
        yb_np_lan_sync_legacy_names(*out);
        return !out->host_endpoint.empty();
    }
    std::string text;
    if (!user_file_read(yb_np_lan_file().c_str(), &text, kLanStateMaxBytes, nullptr)) return false;
    std::istringstream in(text);
    std::string line[9];
    // Reading past the end leaves the remaining strings empty, so a short file yields blank fields
    // rather than an error.
    for (std::string& l : line) std::getline(in, l);
    out->lobby_name = line[0];
    out->game_id = line[1];
    out->host_endpoint = line[2];
    out->host_name = line[3];
    out->guest_name = line[4];
    out->started = line[5] == "1";
    const long host = std::strtol(line[6].c_str(), nullptr, 10);
    // An out-of-range number becomes 0 here; the sync below then checks the seat against the seat
    // count.
    out->host_slot = host < 0 || host > 0x7fffffff ? 0 : (int32_t)host;
    out->password = line[7];
    out->session_id = 1;
    if (!line[8].empty() && leading_unsigned(line[8]) != 0) out->session_id = leading_unsigned(line[8]);
    out->max_slots = 2;
    // The caller may pass a record that was used before, and a failed getline would leave its old
    // names in place.
    for (int i = 0; i < YB_LAN_MAX_SEATS; ++i) out->slot_names[i].clear(), out->slot_ids[i].clear();
    std::string count;
    // A tenth line, the seat count, marks the longer layout. Counts outside the allowed range
    // leave two seats.
    if (std::getline(in, count)) {
        const long n = std::strtol(count.c_str(), nullptr, 10);
        if (n >= 2 && n <= YB_LAN_MAX_SEATS) out->max_slots = (int32_t)n;
        // All names come first, then all ids, each as many as the seat count; format_state must
        // keep the same order.
        for (int i = 0; i < out->max_slots; ++i) std::getline(in, out->slot_names[i]);
        for (int i = 0; i < out->max_slots; ++i) std::getline(in, out->slot_ids[i]);
        std::string match;
        out->match_session_id = std::getline(in, match) ? leading_unsigned(match) : 0;
    } else {
        // Without a seat count there are just two seats: host slot 1 puts the host in seat 1 and
        // the guest in seat 0, and other values do the reverse.
        const int host_seat = out->host_slot == 1 ? 1 : 0;
        out->slot_names[host_seat] = out->host_name;
        out->slot_names[1 - host_seat] = out->guest_name;
    }
    yb_np_lan_sync_legacy_names(*out);
    // A record without an endpoint counts as no lobby, even though the other fields have been
    // filled.
    return !out->host_endpoint.empty();
}

// Writes ten fixed lines, then names, ids and the match session, so two seats make 15 lines. The
// count written must equal the number of names that follow, which the sync in
// yb_np_write_lan_state ensures beforehand.
static std::string format_state(const YbLanLobbyState& r) {
    std::ostringstream s;
    s << r.lobby_name << '\n' << r.game_id << '\n' << r.host_endpoint << '\n' << r.host_name << '\n'
      << r.guest_name << '\n' << (r.started ? "1" : "0") << '\n' << r.host_slot << '\n' << r.password << '\n'
      << (r.session_id ? r.session_id : 1u) << '\n' << r.max_slots << '\n';
    const int n = seat_limit(r);
    for (int i = 0; i < n; ++i) s << r.slot_names[i] << '\n';
    for (int i = 0; i < n; ++i) s << r.slot_ids[i] << '\n';
    s << r.match_session_id << '\n';
    return s.str();
}

// The file holds a password: it is made owner-only before the replace, which keeps the mode.
// A missing file is made empty first, so that nothing is in it before it is owner-only; anything
// at the path that is no file (a named pipe, a device, a folder) is refused in one line.
static bool write_private_file(const std::filesystem::path& path, const std::string& text) {
    std::string why;
    int fd = user_file_open(path.c_str(), USER_FILE_REGULAR, 0, &why);
    // Only a missing file leads to creation; other open failures fall through to the message.
    if (fd < 0 && errno == ENOENT) {
        FILE* made = user_file_create(path.c_str(), &why);
        if (made && std::fclose(made) == 0) fd = user_file_open(path.c_str(), USER_FILE_REGULAR, 0, &why);
    }
    if (fd < 0) {
        std::fprintf(stderr, "netplay: LAN lobby state not written: %s\n", why.c_str());
        return false;
    }
    // The mode is set through the open descriptor, so it applies to the very file that was
    // checked. If that fails, no text is written.
    const bool private_mode = fchmod(fd, 0600) == 0;
    ::close(fd);
    return private_mode && atomic_file_write(path.c_str(), text.data(), text.size()) == 0;
}

bool yb_np_write_lan_state(const YbLanLobbyState& record) {
    YbLanLobbyState copy = record;
    // Syncing a copy leaves the caller's record untouched while what is stored has a valid seat
    // count and matching names.
    yb_np_lan_sync_legacy_names(copy);
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = copy;
        return true;
    }
    const std::filesystem::path path = yb_np_lan_file();
    const std::string text = format_state(copy);
    // The host rewrites the record for every JOIN pulse; an unchanged file is left alone.
    std::string held;
    if (user_file_read(path.c_str(), &held, kLanStateMaxBytes, nullptr)) {
        struct stat st{};
        // The mode must match as well: identical text in a file with mode 0644 is written again so
        // that it becomes 0600.
        if (held == text && stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600) return true;
    }
    return write_private_file(path, text);
}

void yb_np_lan_atexit_cleanup(void) {
    // Only the host removes the file, so a guest sharing the directory leaves it alone. Clearing
    // the flag afterwards makes a second call do nothing.
    if (!g_lnch_hosting_lan) return;
    std::error_code ec;
    std::filesystem::remove(yb_np_lan_file(), ec);
    g_lnch_hosting_lan = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Player id
 * ------------------------------------------------------------------------------------------- */

static void lcg_bytes(uint8_t* out, size_t n) {
    static int s_anchor;
    const uint64_t counter = (uint64_t)std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const uint64_t ms = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Stands in when the system's random source fails. Two clocks and the address of a static
    // variable are mixed so that separate runs start from different states.
    uint64_t state = (counter << 17) ^ ms ^ ((uint64_t)(uintptr_t)&s_anchor << 32);
    for (size_t i = 0; i < n; ++i) {
        state = state * 0x5851F42D4C957F2Dull + 1;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles.
        out[i] = (uint8_t)(state >> 56);
    }
}

const char* yb_np_lan_local_player_id(void) {
    // The first id chosen is kept, so a seat stays matched to this player even if an online id
    // appears later. The returned pointer belongs to the global string and lasts until that
    // changes.
    if (!g_lnch_lan_player_id.empty()) return g_lnch_lan_player_id.c_str();
    const char* online = psx_lobby_player_id();
    if (online && *online) {
        g_lnch_lan_player_id = online;
        return g_lnch_lan_player_id.c_str();
    }
    uint8_t b[PLAYER_ID_BYTES];
    if (qnet_os_random_bytes(b, sizeof b) != 0) lcg_bytes(b, sizeof b);
    char text[40];
    // Sixteen bytes give 32 hex digits plus four hyphens, 36 characters, which fit the buffer with
    // the terminator.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    g_lnch_lan_player_id = text;
    return g_lnch_lan_player_id.c_str();
}

/* ---------------------------------------------------------------------------------------------
 * Seats and names
 * ------------------------------------------------------------------------------------------- */

void yb_np_lan_sync_legacy_names(YbLanLobbyState& r) {
    // The order matters: the seat count is limited first, then the host seat against it, and only
    // then is the host seat used as an index.
    if (r.max_slots < 2) r.max_slots = 2;
    if (r.max_slots > YB_LAN_MAX_SEATS) r.max_slots = YB_LAN_MAX_SEATS;
    if (r.host_slot < 0 || r.host_slot >= r.max_slots) r.host_slot = 0;
    // The seat's name wins over host_name; host_name fills the seat only when the seat is blank.
    if (!r.slot_names[r.host_slot].empty())
        r.host_name = r.slot_names[r.host_slot];
    else if (!r.host_name.empty())
        r.slot_names[r.host_slot] = r.host_name;
    // Rebuilt each time from the first named seat that is not the host's: with the host in seat 0
    // and names "A", "", "C", it becomes "C".
    r.guest_name.clear();
    for (int i = 0; i < r.max_slots; ++i) {
        if (i != r.host_slot && !r.slot_names[i].empty()) {
            r.guest_name = r.slot_names[i];
            break;
        }
    }
}

int yb_np_lan_find_slot_by_id(const YbLanLobbyState& r, const char* id) {
    // Seats without a player hold empty ids, so an empty id would otherwise match one of them.
    if (!id || !*id) return -1;
    for (int i = 0; i < seat_limit(r); ++i)
        if (r.slot_ids[i] == id) return i;
    return -1;
}

int yb_np_lan_find_guest_slot_by_name(const YbLanLobbyState& r, const char* name) {
    if (!name || !*name) return -1;
    for (int i = 0; i < seat_limit(r); ++i)
        if (i != r.host_slot && r.slot_names[i] == name) return i;
    return -1;
}

// The excepted seat lets a player keep a name already held there; -1 excepts none.
static bool name_taken(const YbLanLobbyState& r, const std::string& name, int except_slot) {
    for (int i = 0; i < seat_limit(r); ++i)
        if (i != except_slot && r.slot_names[i] == name) return true;
    return false;
}

// The first max bytes of text, never ending inside a UTF-8 sequence.
static std::string cut_name(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // Steps back while the first dropped byte is a continuation byte. For "aé", three bytes, and a
    // limit of 2, the cut moves to 1 and leaves "a".
    size_t n = max;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// Names longer than the limit are cut, and a suffix that makes one unique replaces the end of
// the name rather than being cut off itself (else every candidate of a long name would be the
// same text).
std::string yb_np_lan_unique_display_name(const YbLanLobbyState& r, const char* name, int except_slot) {
    const std::string base = cut_name(name && *name ? name : "Player", YB_LAN_NAME_MAX_CHARS);
    if (r.max_slots < 1 || !name_taken(r, base, except_slot)) return base;
    // Suffixes run from " (2)" to " (64)", and the base is shortened by the suffix's own length,
    // so the result stays within the limit.
    for (int n = 2; n <= UNIQUE_NAME_TRIES_LAST; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        const std::string candidate = cut_name(base, YB_LAN_NAME_MAX_CHARS - suffix.size()) + suffix;
        if (!name_taken(r, candidate, except_slot)) return candidate;
    }
    // With every number taken, the first eight characters of this player's id form the suffix.
    const std::string suffix = " (" + std::string(yb_np_lan_local_player_id()).substr(0, 8) + ")";
    return cut_name(base, YB_LAN_NAME_MAX_CHARS - suffix.size()) + suffix;
}

int yb_np_lan_seat_guest(YbLanLobbyState& r, const char* id, const char* name) {
    if (!id || !*id || r.max_slots <= 0) return -1;
    const int known = yb_np_lan_find_slot_by_id(r, id);
    if (known >= 0) {
        // The host's own id cannot take a guest seat.
        if (known == r.host_slot) return -1;
        // A returning guest keeps the seat, and excepting that seat stops an unchanged name from
        // gaining a "(2)".
        r.slot_names[known] = yb_np_lan_unique_display_name(r, name, known);
        return known;
    }
    for (int i = 0; i < seat_limit(r); ++i) {
        // A seat is free when its name is empty; an id left there is overwritten. Only the record
        // passed in changes, so the caller has to write it back.
        if (i == r.host_slot || !r.slot_names[i].empty()) continue;
        r.slot_ids[i] = id;
        r.slot_names[i] = yb_np_lan_unique_display_name(r, name, -1);
        return i;
    }
    return -1;
}

int yb_np_lan_named_seats(const YbLanLobbyState& r) {
    int n = 0;
    for (int i = 0; i < seat_limit(r); ++i) n += !r.slot_names[i].empty();
    return n;
}

/* ---------------------------------------------------------------------------------------------
 * BIOS offers of the seats
 * ------------------------------------------------------------------------------------------- */

void yb_np_lan_reset_slot_bios(void) {
    for (YbLanSlotBios& e : g_lnch_lan_slot_bios) e = kYbLanDefaultSlotBios;
}

void yb_np_lan_sync_local_slot_bios(void) {
    yb_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    int seat = g_lnch_lan_my_slot;
    if (g_lnch_hosting_lan) {
        YbLanLobbyState record;
        if (!yb_np_read_lan_state(&record)) return;
        // The host's seat comes from the record, a guest's from g_lnch_lan_my_slot. If the host
        // cannot read the record, the table stays as it was.
        seat = record.host_slot;
    }
    if (!offer || !offer->present || seat < 0 || seat >= YB_LAN_MAX_SEATS) return;
    YbLanSlotBios& e = g_lnch_lan_slot_bios[seat];
    e.has_offer = 1;
    e.prefer_openbios = offer->prefer_openbios ? 1 : 0;
    e.can_openbios = offer->can_openbios ? 1 : 0;
    e.can_scph1001 = offer->can_scph1001 ? 1 : 0;
    // An offer with neither choice is stored as able to use openbios, so a filled entry has at
    // least one.
    if (!e.can_openbios && !e.can_scph1001) e.can_openbios = 1;
}

int yb_np_append_lan_bios_join(char* buffer, size_t size, int* length) {
    yb_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    const char* token = "openbios";
    int can_openbios = 1, can_scph1001 = 0;
    if (offer && offer->present) {
        token = offer->prefer_openbios ? "openbios" : "scph1001";
        can_openbios = offer->can_openbios ? 1 : 0;
        can_scph1001 = offer->can_scph1001 ? 1 : 0;
    }
    // At least one character and the terminator must fit; otherwise 0 is returned and the buffer
    // is unchanged.
    if (!buffer || !length || *length < 0 || (size_t)*length + 1 >= size) return 0;
    // Without an offer this appends "openbios", 1 and 0 on three lines, 13 characters.
    const int n = std::snprintf(buffer + *length, size - (size_t)*length, "%s\n%d\n%d\n", token, can_openbios,
                                can_scph1001);
    // snprintf reports the full length even when it cuts the text, so the length advances only by
    // what was stored. With size 20 and length 10, nine characters fit, the length becomes 19, and
    // the return value is still 13.
    if (n > 0) *length += (size_t)n < size - (size_t)*length ? n : (int)(size - (size_t)*length - 1);
    return n;
}
