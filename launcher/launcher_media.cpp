// The game file, the BIOS and the memory cards in the launcher model, and the predicates that
// enable Play, Finish and netplay.
//
// Every launcher_model_set_rom works the game-file state out again from scratch: name and size
// text, then either cartridge hashes against the digests the game declares or the disc identity
// from the game side's disc_verify hook. The BIOS is checked through bios_verify; a BIOS that is
// good but missing from the current build is never switched to directly: it waits as the pending
// path behind the "Switch BIOS?" confirmation, which the background job accepts (it generates and
// rebuilds for it) or the user cancels.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "base/user_file.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/media_utils.h"

static const char kNoSize[] = "--";
static const char kPlaceholderSerial[] = "SLUS-00000";
static const char kUsingOpenBios[] = "Using OpenBIOS.";
static const char kBiosVerifyFailed[] = "BIOS verification failed.";
static const char kNeedsRebuildMessage[] =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

/* ---------------------------------------------------------------------------------------------
 * Game file.
 * ------------------------------------------------------------------------------------------- */

// Size of a regular file that opens for reading; -1 otherwise, with the reason in why and errno
// ENOENT only when nothing is at the path. A named pipe or a device is never waited on.
static long long readable_file_size(const char* path, std::string* why) {
    const int fd = user_file_open(path, USER_FILE_REGULAR, 0, why);
    if (fd < 0) return -1;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    return known ? (long long)st.st_size : -1;
}

static bool read_whole_file(const char* path, std::vector<uint8_t>* out) {
    std::string bytes;
    try {
        if (!user_file_read(path, &bytes, READ_WHOLE_MAX, nullptr)) return false;
        out->assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Bytes of a cartridge image that the declared digests cover: an iNES header or a 512-byte
// copier header is not part of the game.
static size_t cartridge_header_bytes(const std::vector<uint8_t>& image) {
    if (image.size() >= 17 && !std::memcmp(image.data(), "NES\x1A", 4)) return 16;
    if (image.size() % 1024 == 512) return 512;
    return 0;
}

static void check_cartridge_hashes(LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    std::vector<uint8_t> image;
    if (!read_whole_file(m->rom_path, &image)) return;
    const size_t skip = cartridge_header_bytes(image);
    const uint8_t* data = image.data() + skip;
    const size_t length = image.size() - skip;
    if (info.has_rom_crc32) m->rom_crc32_ok = mirvekui_crc32_compute(data, length) == info.rom_crc32;
    if (info.rom_sha256 && info.rom_sha256_count) {
        uint8_t digest[32];
        mirvekui_sha256_compute(data, length, digest);
        for (uint64_t i = 0; i < info.rom_sha256_count && !m->rom_sha256_ok; i++)
            m->rom_sha256_ok = !std::memcmp(digest, info.rom_sha256[i], 32);
    }
    if (info.rom_sha1_hex && info.rom_sha1_count) {
        uint8_t digest[20];
        mirvekui_sha1_compute(data, length, digest);
        mirvekui_sha1_hex(digest, m->rom_sha1_hex);
        for (uint64_t i = 0; i < info.rom_sha1_count && !m->rom_sha1_ok; i++) {
            const char* entry = info.rom_sha1_hex[i];
            m->rom_sha1_ok = entry && !strncasecmp(entry, m->rom_sha1_hex, 40) && std::strlen(entry) == 40;
        }
    }
}

static void take_disc_identity(LauncherModel* m) {
    LauncherDiscIdentity& d = m->disc;
    std::memset(&d, 0, sizeof d);
    if (!m->rom_chosen) return;
    MirvekLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    if (m->info.disc_verify && m->info.disc_verify(m->rom_path, &v)) {
        lm_copy(d.serial, v.serial);
        lm_copy(d.region, v.region);
        d.readable = v.readable;
        d.verdict = v.verdict;
        d.track_count = v.track_count;
        d.netplay_ok = v.netplay_ok;
        lm_copy_text(d.fingerprint, sizeof d.fingerprint, v.fingerprint);
        lm_copy_text(d.message, sizeof d.message, v.message);
        return;
    }
    if (m->profile->builtin_verify && m->profile->builtin_verify(m, &d)) return;
    std::memset(&d, 0, sizeof d);
    lm_copy(d.serial, kPlaceholderSerial);
    lm_copy(d.region, m->subtitle[0] ? m->subtitle : "NTSC-U");
    d.readable = 1;
    d.verdict = kDiscVerified;
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // A path cut to fit would name another file; it is refused and the choice stays as it was.
    const size_t length = path ? std::strlen(path) : 0;
    if (length >= sizeof m->rom_path) {
        snprintf(m->rom_refusal, sizeof m->rom_refusal,
                 "This file's path is %zu bytes long; at most %zu fit. Move it to a folder with a shorter path.",
                 length, sizeof m->rom_path - 1);
        std::fprintf(stderr, "launcher: game file path of %zu bytes refused (at most %zu)\n", length,
                     sizeof m->rom_path - 1);
        return;
    }
    m->rom_refusal[0] = 0;
    m->rom_chosen = path && path[0];
    lm_copy(m->rom_path, m->rom_chosen ? path : nullptr);
    m->rom_sha1_hex[0] = 0;
    m->patched_rom_path[0] = 0;
    m->patched_rom_sha1[0] = 0;
    const char* name = "(none)";
    if (m->rom_chosen) {
        name = m->rom_path;
        for (const char* p = m->rom_path; *p; p++)
            if (*p == '/' || *p == '\\') name = p + 1;
    }
    lm_copy(m->rom_name, name);
    m->rom_crc32_ok = m->rom_sha256_ok = m->rom_sha1_ok = 0;
    std::string why;
    const long long size = m->rom_chosen ? readable_file_size(m->rom_path, &why) : -1;
    // Something at the path that is no file (a named pipe, a device, a folder) is not read for its
    // identity: that would wait for ever or read as a damaged disc. Nothing there (a dangling link,
    // a moved file) is refused too where the game checks its discs, whose check would only find no
    // volume. The disc is refused in one line that says what is there.
    const bool no_file = m->rom_chosen && size < 0 && (errno == EINVAL || errno == EISDIR ||
                                                        (errno == ENOENT && m->info.disc_verify));
    if (size > 0)
        snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%lld Mbit)", double(size) / 1048576.0,
                 size >> 17);
    else
        lm_copy(m->rom_size_text, kNoSize);
    if (!lm_disc_media(m)) {
        if (size > 0) check_cartridge_hashes(m);
        const MirvekLauncherCGameInfo& info = m->info;
        m->msu1_offer_open = info.offers_msu1 && info.msu1_patch_path && info.msu1_patch_path[0] && m->rom_chosen &&
                             m->rom_crc32_ok && !m->msu1_offer_handled;
    } else if (no_file) {
        std::memset(&m->disc, 0, sizeof m->disc);
        m->disc.verdict = kDiscRejected;
        lm_copy_text(m->disc.message, sizeof m->disc.message, why.c_str());
        std::fprintf(stderr, "launcher: game file refused: %s\n", why.c_str());
    } else {
        take_disc_identity(m);
    }
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

static bool declares_hashes(const MirvekLauncherCGameInfo& info) {
    return info.has_rom_crc32 || (info.rom_sha256 && info.rom_sha256_count) || (info.rom_sha1_hex && info.rom_sha1_count);
}

static bool declared_hashes_match(const LauncherModel* m) {
    const MirvekLauncherCGameInfo& info = m->info;
    if (info.has_rom_crc32 && !m->rom_crc32_ok) return false;
    if (info.rom_sha256 && info.rom_sha256_count && !m->rom_sha256_ok) return false;
    if (info.rom_sha1_hex && info.rom_sha1_count && !m->rom_sha1_ok) return false;
    return true;
}

int launcher_model_rom_verified(const LauncherModel* m) {
    return m && m->rom_chosen && declares_hashes(m->info) && declared_hashes_match(m);
}

/* ---------------------------------------------------------------------------------------------
 * BIOS.
 * ------------------------------------------------------------------------------------------- */

// The absolute form of a chosen BIOS path (as given when the real path cannot be found).
static bool resolve_bios_choice(const char* path, char (&out)[512]) {
    out[0] = 0;
    if (!path || !path[0]) return true;
    char* real = realpath(path, nullptr);
    const char* chosen = real ? real : path;
    // A path cut to fit would name another file: it is not taken.
    const bool fits = std::strlen(chosen) < sizeof out;
    if (fits) lm_copy(out, chosen);
    std::free(real);
    return fits;
}

// Asks the game side about a BIOS; a hook that cannot answer counts as a failed check.
static bool verify_bios(const LauncherModel* m, const char* path, MirvekLauncherCBiosVerify* v) {
    std::memset(v, 0, sizeof *v);
    return m->info.bios_verify(path, v) != 0;
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_ok = m->bios_crc_warning = m->bios_needs_rebuild = m->bios_pick_refused = 0;
    m->bios_status[0] = 0;
    const MirvekLauncherCGameInfo& info = m->info;
    if (!info.needs_bios) {
        m->bios_ok = 1;
        return;
    }
    const char* path = m->settings.bios_path;
    if (!info.bios_verify) {
        if (!path[0]) {
            m->bios_ok = 1;
            lm_copy(m->bios_status, kUsingOpenBios);
        } else {
            std::string why;
            const int fd = user_file_open(path, USER_FILE_REGULAR, 0, &why);
            if (fd >= 0) {
                close(fd);
                m->bios_ok = 1;
            } else if (errno == ENOENT) {
                lm_copy(m->bios_status, "BIOS file not found.");
            } else {
                lm_copy_text(m->bios_status, sizeof m->bios_status, ("BIOS file refused: " + why).c_str());
            }
        }
        return;
    }
    MirvekLauncherCBiosVerify v;
    if (!verify_bios(m, path, &v)) {
        lm_copy(m->bios_status, kBiosVerifyFailed);
        return;
    }
    m->bios_ok = v.ok != 0;
    m->bios_crc_warning = v.crc_warning != 0;
    if (path[0]) m->bios_needs_rebuild = v.needs_rebuild != 0;
    lm_copy(m->bios_status, v.message[0] || path[0] || !m->bios_ok ? v.message : kUsingOpenBios);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char choice[512];
    if (!resolve_bios_choice(path, choice)) return;
    lm_copy(m->settings.bios_path, choice);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char choice[512];
    if (!resolve_bios_choice(path, choice)) {
        snprintf(m->bios_status, sizeof m->bios_status,
                 "This BIOS file's path is longer than %zu bytes. Move it to a folder with a shorter path.",
                 sizeof choice - 1);
        return;
    }
    if (!std::strcmp(choice, m->settings.bios_path)) return;  // also OpenBIOS while it is selected
    if (!m->info.bios_verify) {
        launcher_model_set_bios_path(m, choice);
        return;
    }
    const bool is_file = choice[0] != 0;
    MirvekLauncherCBiosVerify v;
    if (!verify_bios(m, choice, &v)) {
        std::memset(&v, 0, sizeof v);
        lm_copy(v.message, kBiosVerifyFailed);
        v.needs_rebuild = is_file;
    }
    if (!is_file || !v.needs_rebuild) {
        if (v.ok) {
            launcher_model_set_bios_path(m, choice);
        } else if (is_file || v.message[0]) {
            lm_copy(m->bios_status, v.message);  // the current BIOS stays
            m->bios_pick_refused = 1;
        }
        return;
    }
    lm_copy(m->bios_pending_path, choice);
    m->bios_pending_unknown = v.crc_warning != 0;
    lm_copy(m->bios_status, v.message[0] ? v.message : kNeedsRebuildMessage);
    if (m->wizard_open) {
        m->wizard_open = 0;
        m->bios_from_wizard = 1;
    }
    m->bios_confirm_open = 1;
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = 0;
    if (m->bios_from_wizard) {
        m->wizard_open = 1;
        m->bios_from_wizard = 0;
    }
    launcher_model_refresh_bios_status(m);
}

static bool game_file_usable(const LauncherModel* m) {
    return m->rom_chosen && std::strcmp(m->rom_size_text, kNoSize) != 0;
}

static bool disc_verdict_playable(const LauncherModel* m) {
    return m->disc.verdict == kDiscVerified || m->disc.verdict == kDiscUsableWithWarning;
}

int launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->info.needs_bios || m->job_running || !game_file_usable(m)) return 0;
    if (lm_disc_media(m) && !disc_verdict_playable(m)) return 0;
    if (!m->settings.bios_path[0]) return 0;  // OpenBIOS never blocks
    return m->bios_needs_rebuild || !m->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = 0;
    launcher_model_request_bios_path(m, "");
}

/* ---------------------------------------------------------------------------------------------
 * Play, setup and netplay predicates.
 * ------------------------------------------------------------------------------------------- */

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->info.codegen_host && !m->info.setup_required && (m->info.prepare_generate || m->info.prepare_disc);
}

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !game_file_usable(m) || m->job_running) return 0;
    const MirvekLauncherCSettings& s = m->settings;
    if (m->info.offers_rom_patch && s.rom_patch_enabled && !s.rom_patch_path[0]) return 0;
    if (lm_disc_media(m) ? !disc_verdict_playable(m) : !declared_hashes_match(m)) return 0;
    return m->bios_ok || !m->info.needs_bios;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->rom_chosen) return 0;
    if (!m->bios_ok && m->info.needs_bios) return 0;
    if (!m->sources_prepared && m->info.setup_required) return 0;
    if (lm_disc_media(m)) {
        if (!disc_verdict_playable(m)) return 0;
        if (m->netplay_available && !m->disc.netplay_ok) return 0;
    }
    return 1;
}

int launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return 0;
    m->wizard_open = 0;
    m->status_text[0] = 0;
    m->status_busy = 0;
    return 1;
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_available) return 0;
    if (!lm_disc_media(m)) return 1;
    return m->rom_chosen && m->disc.verdict == kDiscVerified && m->disc.netplay_ok && m->disc.fingerprint[0];
}

/* ---------------------------------------------------------------------------------------------
 * Memory cards.
 * ------------------------------------------------------------------------------------------- */

static bool valid_slot(int slot) { return slot >= 0 && slot < int(MIRVEK_MEMCARD_SLOTS); }

// A card path names a file or nothing yet (the card is made there); anything else (a named pipe, a
// device, a folder) is said in one line, with the reason kept for the window in *why, and neither
// inspected nor taken.
static bool memcard_path_usable(int slot, const char* path, std::string* why) {
    const int fd = user_file_open(path, USER_FILE_REGULAR, 0, why);
    if (fd >= 0) close(fd);
    if (fd >= 0 || errno == ENOENT) return true;
    std::fprintf(stderr, "launcher: memory card %d refused: %s\n", slot + 1, why->c_str());
    return false;
}

void lm_inspect_memcard(LauncherModel* m, int slot) {
    const char* path = m->settings.memcard_path[slot];
    m->memcard_unusable[slot] = 0;
    m->memcard_note[slot][0] = 0;
    if (!path[0]) return;
    std::string why;
    if (!memcard_path_usable(slot, path, &why)) {
        // The game leaves this card out: no blocks are shown for it, only why.
        m->memcard_unusable[slot] = 1;
        lm_copy_text(m->memcard_note[slot], sizeof m->memcard_note[slot],
                     ("The game runs without this card: " + why).c_str());
        return;
    }
    if (!m->info.memcard_inspect) return;
    MirvekLauncherCMemcard card;
    std::memset(&card, 0, sizeof card);
    if (!m->info.memcard_inspect(path, &card)) return;
    uint16_t mask = 0;
    for (int block = 0; block < kLauncherMemcardBlocks; block++)
        if (card.block_used[block]) mask |= uint16_t(1u << block);
    m->memcard_block_mask[slot] = mask;
    m->memcard_formatted[slot] = card.formatted != 0;
    m->memcard_inspected[slot] = 1;
}

static void take_memcard_path(LauncherModel* m, int slot, const char* path) {
    lm_copy(m->settings.memcard_path[slot], path);
    m->memcard_new[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
    m->memcard_block_mask[slot] = 0;
    lm_inspect_memcard(m, slot);
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot)) return;
    std::string why;
    if (path && path[0] && !memcard_path_usable(slot, path, &why)) {
        lm_copy_text(m->memcard_note[slot], sizeof m->memcard_note[slot], ("Not taken: " + why).c_str());
        return;  // the card in use stays
    }
    take_memcard_path(m, slot, path);
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
    if (!m || !valid_slot(slot) || !path || !path[0]) return;
    if (mirvekui_memcard_format_file(path) != 0) return;
    take_memcard_path(m, slot, path);
    m->memcard_new[slot] = 1;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
    if (m && valid_slot(slot)) m->settings.memcard_enabled[slot] = !m->settings.memcard_enabled[slot];
}

/* ---------------------------------------------------------------------------------------------
 * Multitap and audio device.
 * ------------------------------------------------------------------------------------------- */

int launcher_model_multitap_available(const LauncherModel* m) { return m && lm_is_psx(m) && m->players > 2; }

int launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->settings.multitap;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int players = lm_clamp(m->players, 1, int(MIRVEK_PLAYERS_MAX));
    if (lm_is_psx(m) && players > 2 && !m->settings.multitap) return 2;
    return players;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return;
    const bool was_on = m->settings.multitap != 0;
    m->settings.multitap = !was_on;
    const int visible = was_on ? 2 : lm_clamp(m->players, 1, int(MIRVEK_PLAYERS_MAX));
    if (m->selected_player >= visible) m->selected_player = visible - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return 0;
    const bool forced_digital = !m->info.pad_mode_per_player && m->info.default_pad_mode == 2;
    return !forced_digital;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = !m->settings.multitap_analog;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) lm_copy(m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
    return m && m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}
