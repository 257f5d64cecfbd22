// A mod store on disk for the runtime tests: an executable, a raw stock disc, package versions
// written as manifests (each checked by the reader), a saved selection, and the runtime
// initialised and committed over them as start-up does.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_canonical.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/cd_image_writer.h"
#include "tests/support/temp_dir.h"

namespace mod_runtime_fixtures {

namespace fs = std::filesystem;
using namespace KrovanethV4;

inline const char kGame[] = "GAME-00001";

inline std::string sha_of(const std::vector<uint8_t>& bytes) { return fingerprint_bytes(bytes.data(), bytes.size()); }

inline std::string hex_of(const uint8_t* bytes, size_t length) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < length; i++) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

struct ModRuntimeStore {
    TempDir dir;
    fs::path root, exe, disc;
    std::vector<uint8_t> stock;

    explicit ModRuntimeStore(uint32_t sectors = 6) {
        mod_runtime_state() = RuntimeMods{};
        root = dir.path() / "mods";
        exe = dir.write_file("game.exe", {1, 2, 3, 4});
        stock = cd_raw_image(sectors);
        disc = dir.write_file("disc.bin", stock);
    }
    ~ModRuntimeStore() { mod_runtime_state() = RuntimeMods{}; }

    std::string disc_sha() const { return sha_of(stock); }
    // A target naming the game and the stock disc exactly.
    std::string target(const std::string& game = kGame) const {
        return "[[target]]\ngame_id = \"" + game + "\"\ndisc_sha256 = \"" + disc_sha() + "\"\n";
    }
    // Writes one version's manifest (header added) and checks that the reader takes it.
    void package(const std::string& id, const std::string& body) const {
        const fs::path manifest = mod_store_fixtures::write_version(
            root, id, "1.0.0", "format_version = 5\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + body);
        ModPackage read;
        std::string error;
        EXPECT_TRUE(ModPackageManager::read_manifest(manifest, read, &error)) << error;
    }
    void state(const std::string& body) const {
        mod_store_fixtures::write_text(root / "state.toml", "format_version = 2\n" + body);
    }
    bool initialize(uint32_t entry_pc = 0x80010000, std::string* error = nullptr) const {
        return mod_runtime_initialize(root, kGame, entry_pc, exe, error);
    }
    // Initialises and commits; the commit's error text on failure.
    std::string initialize_and_commit(uint32_t entry_pc = 0x80010000) const {
        std::string error;
        if (!initialize(entry_pc, &error)) return error;
        return mod_runtime_commit(disc, &error) ? "" : error;
    }
};

}  // namespace mod_runtime_fixtures
