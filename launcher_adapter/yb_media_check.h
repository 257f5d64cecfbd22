// The game side's answers to the launcher's media checks: a disc image, a BIOS image and a memory
// card image. Each fills one result record with a verdict and a text for the user and never
// throws or prints; the launcher decides what a verdict means. The disc check doubles as the
// netplay disc check: for a multi-player game it records the disc's TOC fingerprint for the
// session and hands it to the online lobby client, which sends it with create and join.
#pragma once

#include <cstdint>
#include <string>

#include "disc/disc_identity.h"
#include "launcher/launcher_api_records.h"

// Set by start-up before the launcher opens.
extern const char* g_lnch_argv0;                         // finds the executable's directory; may be null
extern std::string g_lnch_expected_serial;               // the game's serial, empty when none
extern uint32_t g_lnch_expected_crc;                     // expected CRC-32 of the disc's raw sectors
extern bool g_lnch_has_crc;                              // an expected disc CRC-32 is configured
extern KrovanethV4::NetplayDiscExpect g_netplay_disc_expect;
extern bool g_lnch_netplay_available;                    // the game has 2 to 5 players
// Whether the game allows the built-in OpenBIOS (initially true).
void yb_set_openbios_allowed(bool allowed);
bool yb_openbios_allowed(void);

// The validated retail dump: SCPH-1001, 512 KiB.
constexpr uint32_t kYbScph1001Crc32 = 0x37157331u;
constexpr uint64_t kYbBiosImageBytes = 524288;

// Each answers 0 without touching the record for a null record (and, for the disc and the card,
// a null or empty path); otherwise fills the record and answers 1 whatever the verdict. The
// empty BIOS path asks about the built-in OpenBIOS.
int yb_disc_verify(const char* path, MirvekLauncherCDiscVerify* out);
int yb_bios_verify(const char* path, MirvekLauncherCBiosVerify* out);
int yb_memcard_inspect(const char* path, MirvekLauncherCMemcard* out);
