// BIOS profile reader. Read strictly in a fixed order; the first fault ends the read. Unlike
// game.toml, [program] is preferred over [game] and `rom` over `exe`, and a missing image is looked
// for by its model token beside the named path (an image renamed by the user is still found).
#include "config/bios_profile.h"

#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "config/bios_rom_lookup.h"
#include "config/config_file.h"
#include "config/config_values.h"
#include "config/toml_document.h"
#include "config/toml_fields.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

// The exception leaves load_bios_config, where the profile is a local, so fields filled before the
// fault are dropped with it.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The fallback covers only a missing key; a value of another type throws from toml::find.
bool toml_bool_or(const toml::value& table, const char* key, bool fallback) {
    return toml_has(table, key) ? toml::find<bool>(table, key) : fallback;
}

uint32_t hex_or(const toml::value& table, const char* key, const char* field, uint32_t fallback) {
    return toml_has(table, key) ? read_hex_field(table, key, field) : fallback;
}

// Each entry of an optional array of tables, in file order.
template <typename Read>
void each_entry(const toml::value& table, const char* key, Read read) {
    // A missing key counts as an empty list, while a key that holds something other than an array
    // throws.
    if (!toml_has(table, key)) return;
    for (const toml::value& entry : toml::find(table, key).as_array()) read(entry);
}

// Needs p->project_root to be set already. image_value hands the image path, as written in the
// profile, on to read_recompiler, which may name the output after it.
void read_program(const toml::value& program, const std::string& file, BiosProfile* p, std::string* image_value) {
    p->name = toml_string(program, "name");
    if (toml_has(program, "id")) p->id = toml_string(program, "id");
    if (toml_has(program, "rom"))
        *image_value = toml_string(program, "rom");
    else if (toml_has(program, "exe"))
        *image_value = toml_string(program, "exe");
    else
        fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", file));
    // A relative value is joined to the project root and an absolute one replaces it, as operator/
    // does. When no image is found the path comes back unchanged and reading goes on, so a missing
    // image is no error here.
    p->rom_path = resolve_bios_rom(fs::absolute(p->project_root / *image_value));
    p->load_address = read_hex_field(program, "load_address", "program.load_address");
    // Must follow load_address, which stands in for a missing entry_pc: a load_address of
    // 0xBFC00000 alone gives an entry_pc of 0xBFC00000 too.
    p->entry_pc = hex_or(program, "entry_pc", "program.entry_pc", p->load_address);
    p->text_size = read_hex_field(program, "text_size", "program.text_size");
    if (toml_has(program, "image")) {
        const toml::value& image = toml::find(program, "image");
        if (toml_has(image, "sha256")) p->image_sha256 = toml_string(image, "sha256");
        p->redistributable = toml_bool_or(image, "redistributable", false);
    }
}

void read_address_model(const toml::value& model, const std::string& file, BiosProfile* p) {
    // The key may be left out, but when present only this one value is accepted; it is checked and
    // not stored.
    if (toml_has(model, "normalize_mask") &&
        read_hex_field(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFF)
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", file));
    each_entry(model, "copy", [&](const toml::value& entry) {
        BiosAddrCopy copy;
        copy.name = toml_string(entry, "name");
        copy.rom_lo = read_hex_field(entry, "rom_lo", "address_model.copy.rom_lo");
        copy.rom_hi = read_hex_field(entry, "rom_hi", "address_model.copy.rom_hi");
        copy.ram_lo = read_hex_field(entry, "ram_lo", "address_model.copy.ram_lo");
        copy.runtime_base = read_hex_field(entry, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml_string(entry, "dispatch_key");
        // With other spellings refused here, a false dispatch_ram in a stored copy means "rom" and
        // not a typing error.
        if (key != "ram" && key != "rom")
            fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", file,
                             copy.name, key));
        copy.dispatch_ram = key == "ram";
        copy.kernel_bless = toml_bool_or(entry, "kernel_bless", false);
        p->copies.push_back(copy);
    });
}

// Runs after read_program, whose image_value supplies the default output stem. Of the keys
// directly in this block only seeds is required; the arrays and tables may be missing, but an
// entry that is present must have its own required keys.
void read_recompiler(const toml::value& rec, const std::string& file, const std::string& image_value,
                     BiosProfile* p) {
    if (!toml_has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", file));
    p->seeds = read_path_field(rec, "seeds", p->project_root);
    p->out_dir = toml_has(rec, "out_dir") ? read_path_field(rec, "out_dir", p->project_root)
                                          : fs::absolute(p->project_root / "generated");
    p->strict = toml_bool_or(rec, "strict", true);
    // The default comes from the name written in the profile, not from the file found. For rom =
    // "roms/SCPH1001.BIN", derive_out_stem gets "SCPH1001.BIN" even when the lookup settled on
    // my-scph1001.bin, so the output name does not change with the user's file.
    p->out_stem = toml_has(rec, "out_stem") ? toml_string(rec, "out_stem")
                                            : derive_out_stem(fs::path(image_value).filename().string());
    each_entry(rec, "bios_vectors", [&](const toml::value& entry) {
        BiosVectorTable table;
        table.ram_addr = read_hex_field(entry, "ram_addr", "bios_vectors.ram_addr");
        table.index_reg = int32_t(toml::find<int64_t>(entry, "index_reg"));
        table.table_rom_addr = read_hex_field(entry, "table_rom_addr", "bios_vectors.table_rom_addr");
        table.table_count = int32_t(toml::find<int64_t>(entry, "table_count"));
        // The one optional field of a vector table, 0 when missing; the other four throw when
        // absent.
        table.table_ram_addr = hex_or(entry, "table_ram_addr", "bios_vectors.table_ram_addr", 0);
        p->bios_vectors.push_back(table);
    });
    each_entry(rec, "bios_aliases", [&](const toml::value& entry) {
        p->bios_aliases.push_back({read_hex_field(entry, "ram_addr", "bios_aliases.ram_addr"),
                                   read_hex_field(entry, "target_key", "bios_aliases.target_key")});
    });
    if (toml_has(rec, "address_model")) read_address_model(toml::find(rec, "address_model"), file, p);
    each_entry(rec, "install_slots", [&](const toml::value& entry) {
        // An entry is a table of its own, of which only ram_addr is kept, in file order.
        p->install_slots.push_back(read_hex_field(entry, "ram_addr", "install_slots.ram_addr"));
    });
    if (toml_has(rec, "runtime_exports")) {
        const toml::value& exports = toml::find(rec, "runtime_exports");
        // A missing key gives 0, as does a missing runtime_exports table, so the profile cannot
        // tell an absent address from a written 0.
        p->shell_entry_phys = hex_or(exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        p->deliver_event_ret = hex_or(exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
}

}  // namespace

BiosProfile load_bios_config(const fs::path& path) {
    BiosProfile p;
    p.profile_path = fs::absolute(path);
    const std::string file = p.profile_path.string();
    std::error_code ec;
    // This overload reports through ec and does not throw; a path that cannot be examined is
    // therefore also reported as not found.
    if (!fs::exists(p.profile_path, ec)) fail(fmt::format("config file not found: {}", file));
    // Has to be set before the readers below run, since they resolve rom, seeds and out_dir
    // against it.
    p.project_root = find_project_root(p.profile_path);

    std::string text, error;
    if (!read_config_file(p.profile_path, &text, &error)) fail(error);
    toml::value document;
    if (!parse_toml_text(text, file, &document, &error)) fail(fmt::format("TOML syntax error in {}: {}", file, error));
    // Tested before the other blocks are read, so this message comes first even when they have
    // faults of their own.
    if (toml_has(document, "runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block — it describes an image, not a preference. "
                         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                         "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                         "deliver_event_ret enables the kernel-call HLE tier.)",
                         file));
    // With both blocks present [game] is ignored; their fields are not merged.
    const char* program_key = toml_has(document, "program") ? "program" : "game";
    if (!toml_has(document, program_key)) fail(fmt::format("{}: missing [program] (or [game]) block", file));
    std::string image_value;
    read_program(toml::find(document, program_key), file, &p, &image_value);
    if (!toml_has(document, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", file));
    read_recompiler(toml::find(document, "recompiler"), file, image_value, &p);
    return p;
}

}  // namespace KrovanethV4
