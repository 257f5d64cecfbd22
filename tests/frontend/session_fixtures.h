// What the session tests share: the guest program both of them run (in process and as
// psx-runtime-testrom), the memory-card sector it writes, and a check that log lines come in order.
//
// session_exit.exe writes one memory-card sector, waits for 120 VBlank interrupts, stores the
// VBlank count at 0x80100000 and the card's status byte at 0x80100004, and returns to PC 0.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_input/memcard.h"

inline const std::string kSessionExitProgram = std::string(PSX_GUEST_DIR) + "/session_exit.exe";
constexpr uint32_t kSessionExitCardSector = 0x100;
constexpr uint32_t kSessionExitMinVblanks = 120;
constexpr uint32_t kSessionExitVblankCount = 0x100000;  // RAM offsets of its two result words
constexpr uint32_t kSessionExitCardStatus = 0x100004;

// Each needle found after the previous one.
inline ::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& needle : needles) {
        const size_t found = text.find(needle, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << needle << "\" missing or out of order in:\n" << text;
        at = found + needle.size();
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The card file holds the sector the program wrote: byte i is i * 7 + 0x11.
inline void expect_session_exit_card(const std::filesystem::path& card_path) {
    const std::vector<uint8_t> card = read_file_bytes(card_path);
    ASSERT_EQ(card.size(), size_t(MEMCARD_SIZE)) << card_path;
    for (uint32_t i = 0; i < MEMCARD_SECTOR_SIZE; i++)
        ASSERT_EQ(card[kSessionExitCardSector * MEMCARD_SECTOR_SIZE + i], uint8_t(i * 7 + 0x11)) << "card byte " << i;
}
