// Fuzz target: cue sheet text of any shape. Names resolve against a directory that does not
// exist, so every input is judged on its text alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disc/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    KrovanethV4::CueSheet sheet = KrovanethV4::parse_cue_sheet_text(text, "/nonexistent/psx-fuzz");
    size_t data_file = sheet.data_file_index();
    if (!sheet.files.empty() && data_file >= sheet.files.size()) __builtin_trap();
    for (const auto& t : sheet.tracks)
        if (t.file_index >= sheet.files.size() || t.number <= 0) __builtin_trap();
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    return 0;
}

// Starting points for the fixed-seed replay driver.
std::vector<std::string> fuzz_seeds() {
    return {
        "FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
        "REM GENRE Game\r\nFILE game.bin binary\r\nTRACK 1 MODE1/2048\r\nINDEX 1 0:0:0\r\nTITLE \"a FILE b\"\r\n",
        "FILE \"x.wav\" WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 99:59:74\n",
    };
}
