// Shared pieces of the start-up tests: environment variables set for one scope and a minimal
// game.toml.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/config/config_fixtures.h"  // write_text, read_text
#include "tests/support/scoped_env.h"

// Writes bytes to a file, creating its directory.
inline std::filesystem::path write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// A game.toml whose [game] table names every address, so no executable is needed.
inline std::string minimal_game_toml(const std::string& extra = "") {
    return "[game]\nname = \"Grendavor\"\nid = \"SLUS-01234\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
           "entry_pc = \"80010000\"\ntext_size = \"20000\"\nstack_base = \"801FFF00\"\n"
           "[recompiler]\nseeds = \"seeds.txt\"\n" +
           extra;
}
