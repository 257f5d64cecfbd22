// Session BIOS token, the local BIOS offer and the LAN host's settlement.
#include "launcher_adapter/yb_session_bios.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_media_check.h"
#include "net/psx_lobby_client.h"

// Works out which BIOS families this player can run, hands that offer to the lobby client, and on
// a LAN host turns the offers of all seats into one session token. A file counts as retail only
// when the backend lookup knows it and its image is not the bundled one. The look-up hooks must be
// installed before an offer is computed, or only the given path is examined.
static char s_session_bios_token[16];
static const YbBiosOfferHooks kNoOfferHooks = {nullptr, nullptr};
static const YbBiosOfferHooks* s_offer_hooks = &kNoOfferHooks;

// Keeps the pointer, not a copy, so the caller's structure must outlive its use. Null selects the
// empty set, so readers need not test s_offer_hooks itself.
void yb_bios_offer_hooks_install(const YbBiosOfferHooks* hooks) { s_offer_hooks = hooks ? hooks : &kNoOfferHooks; }

void yb_np_set_session_bios_token(const char* token) {
    // Only these two texts reach the copy; each takes 9 bytes with its terminator and fits the
    // 16-byte buffer.
    if (token && (!std::strcmp(token, "openbios") || !std::strcmp(token, "scph1001")))
        std::strcpy(s_session_bios_token, token);
    else
        s_session_bios_token[0] = 0;
}

const char* yb_np_session_bios_token(void) { return s_session_bios_token; }

enum FileKind { FILE_NOT_BIOS, FILE_RETAIL, FILE_BUILT_IN };

static FileKind bios_file_kind(const std::filesystem::path& file) {
    if (file.empty()) return FILE_NOT_BIOS;
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(file, ec);
    // With ec passed, status reports a missing or unreadable file through its type instead of
    // throwing.
    if (st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::unknown ||
        st.type() == std::filesystem::file_type::none)
        return FILE_NOT_BIOS;
    const PsxBiosBackend* backend = yb_adapter_hooks().bios_backend_for_file(file, nullptr, nullptr);
    if (!backend || !backend->image) return FILE_NOT_BIOS;
    return backend->image->bundled ? FILE_BUILT_IN : FILE_RETAIL;
}

static const char* argv0() { return g_lnch_argv0 ? g_lnch_argv0 : ""; }

static std::filesystem::path cached_bios_path() {
    return s_offer_hooks->read_cached_path ? s_offer_hooks->read_cached_path(argv0(), "bios.cfg")
                                           : std::filesystem::path();
}

void yb_np_refresh_bios_offer(const char* path) {
    PsxLobbyBiosOffer offer{};
    offer.present = 1;
    offer.can_openbios = yb_openbios_allowed() && psx_bios_bundled() ? 1 : 0;
    const bool given = path && *path;
    const std::filesystem::path chosen = given ? yb_adapter_hooks().resolve_bios_path(path, argv0())
                                               : std::filesystem::path();
    const std::filesystem::path cached = cached_bios_path();
    // Looks at the chosen file, then the remembered one, then searches near the executable,
    // stopping at the first retail dump.
    bool retail = given && bios_file_kind(chosen) == FILE_RETAIL;
    if (!retail) retail = bios_file_kind(cached) == FILE_RETAIL;
    if (!retail && s_offer_hooks->discover_retail_bios_near)
        retail = bios_file_kind(s_offer_hooks->discover_retail_bios_near(argv0())) == FILE_RETAIL;
    offer.can_scph1001 = retail && psx_bios_has_selectable() ? 1 : 0;
    offer.prefer_openbios = 1;
    // Preference follows the chosen file, or the remembered one if none was given. A dump found
    // only by the search makes retail possible but not preferred, unless OpenBIOS is unavailable.
    if (bios_file_kind(given ? chosen : cached) == FILE_RETAIL) offer.prefer_openbios = 0;
    if (!offer.can_openbios && offer.can_scph1001) offer.prefer_openbios = 0;
    psx_lobby_set_bios_offer(&offer);
}

int yb_np_set_ready(void*, int ready) {
    // The offer goes out before the ready state; withdrawing readiness leaves it as it was.
    if (ready) yb_np_refresh_bios_offer(nullptr);
    return psx_lobby_set_ready(ready);
}

void yb_np_lan_settle_session_bios(void) {
    const char* token = "openbios";
    YbLanLobbyState record;
    const bool readable = yb_np_read_lan_state(&record);
    yb_np_lan_sync_local_slot_bios();
    if (readable && record.max_slots > 0) {
        int looked = 0, lacking = 0, prefers_openbios = 0, host_prefers_scph = 0;
        const int host = record.host_slot > 7 ? 0 : record.host_slot;
        for (int i = 0; i < record.max_slots && i < YB_LAN_MAX_SEATS; ++i) {
            if (record.slot_names[i].empty()) continue;
            const YbLanSlotBios& e = g_lnch_lan_slot_bios[i];
            ++looked;
            // A seat without an offer counts as unable, so one such player rules out the retail
            // BIOS.
            if (!e.has_offer || !e.can_scph1001) ++lacking;
            if (e.has_offer && e.prefer_openbios) ++prefers_openbios;
            if (i == host && e.has_offer && !e.prefer_openbios && e.can_scph1001) host_prefers_scph = 1;
        }
        // The host's wish outweighs the guests': if all can run retail and one guest prefers
        // OpenBIOS, a host preferring retail gets "scph1001", otherwise "openbios" stands.
        if (looked > 0 && !lacking && (host_prefers_scph || !prefers_openbios)) token = "scph1001";
    }
    // Reached with an unreadable record too, which settles on "openbios".
    yb_np_set_session_bios_token(token);
    std::printf("krovaneth: LAN settled session BIOS = %s\n", token);
    std::fflush(stdout);
}
