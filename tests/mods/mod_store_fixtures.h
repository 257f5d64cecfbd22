// Package stores made on disk by the store tests: manifests and whole version directories.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mod_store_fixtures {

// The smallest manifest the reader accepts: a legacy package with one target.
inline std::string manifest_text(const std::string& id, const std::string& version) {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Package\"\n[[target]]\ngame_id = \"GAME-00001\"\n";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// <root>/packages/<dir_id>/<dir_version>/manifest.toml with the given text.
inline std::filesystem::path write_version(const std::filesystem::path& root, const std::string& dir_id,
                                           const std::string& dir_version, const std::string& text) {
    const std::filesystem::path manifest = root / "packages" / dir_id / dir_version / "manifest.toml";
    write_text(manifest, text);
    return manifest;
}

}  // namespace mod_store_fixtures
