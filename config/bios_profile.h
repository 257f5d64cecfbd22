// BIOS profile: a TOML file that describes one BIOS image for code generation (where the image is,
// where it loads and starts, the generator's seeds and output, and the BIOS dispatch tables).
// game.toml names it in [recompiler] bios_config. It describes an image, never a preference, so
// runtime options are refused here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KrovanethV4 {

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// A range of ROM code copied to RAM by the BIOS.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0, rom_hi = 0, ram_lo = 0, runtime_base = 0;
    bool dispatch_ram = false;  // dispatch_key "ram" (else "rom")
    bool kernel_bless = false;
};

struct BiosProfile {
    std::filesystem::path profile_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};

// Reads a profile; throws std::runtime_error naming the file on the first fault (TOML type and
// missing-key errors pass through as the library words them). Nothing of a failed read is kept.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace KrovanethV4
