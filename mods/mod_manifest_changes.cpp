// Manifest reader, second half: the sections that change the game. Patches are checked against
// their guard (lengths, encodings, sector and address bounds); overlay payloads are read and
// hashed once, here, so that a package that reads has payloads matching its manifest; a derived
// disc's patch file must exist.
#include <limits>
#include <set>

#include "mods/mod_archive.h"
#include "mods/mod_canonical.h"
#include "mods/mod_manifest.h"
#include "mods/mod_manifest_keys.h"
#include "mods/mod_packages_conditions.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

// Turns the sections of a parsed manifest that alter the game into entries appended to the
// package, and throws through manifest_fail or the TOML library at the first problem.
// read_manifest_changes drives one reader per section, and these look up options, targets, the
// format version and the directory that the package must already hold. A patch is built in stages:
// target and guard bytes come first, because the replacement forms are measured against them, then
// bounds, order and conditions. An entry is appended after its own checks have passed, so a throw
// can leave earlier entries in the package.
constexpr uint64_t kRawSectorBytes = 2352;
// The patch target decides which of the two sector sizes divides an offset: byte 4096 starts
// sector 2 when counted in 2048-byte sectors, but lies inside sector 1 when counted in 2352-byte
// ones.
constexpr uint64_t kUserSectorBytes = 2048;
// Exclusive upper limit, one past the last 32-bit address, which is why it needs a 64-bit type.
constexpr uint64_t kGuestAddressSpace = uint64_t(1) << 32;

// A missing option and one of another type both give nullptr, so callers report the two cases with
// a single message.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
    const ModOption* option = find_option(p, feature, id);
    return option && option->type == ModOptionType::integer ? option : nullptr;
}

// Executable patches take their position from the key "address" and disc patches from "offset",
// but both end up in patch->address. Rejecting negatives here is what makes the later casts of
// that field to uint64_t exact.
void read_target(const toml::value& element, ModPatch* patch) {
    const std::string target = strict_string(element, "target");
    if (target == "main_exe") {
        patch->target = ModPatchTarget::main_exe;
        patch->address = strict_integer(element, "address");
        if (patch->address < 0) manifest_fail("patch address is negative");
        return;
    }
    // "disc" is accepted as a second spelling of "disc_raw".
    if (target == "disc_raw" || target == "disc")
        patch->target = ModPatchTarget::disc_raw;
    else if (target == "disc_user")
        patch->target = ModPatchTarget::disc_user;
    else
        manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
    patch->address = strict_integer(element, "offset");
    if (patch->address < 0) manifest_fail("patch offset is negative");
}

// Needs feature, target, address and expected to be set in the patch already, since the option
// lookup and the range checks below read them.
void read_replace_from(const toml::value& element, const ModPackage& p, ModPatch* patch) {
    if (p.format_version < 2) manifest_fail("replace_from requires format_version 2");
    const toml::value& table = toml::find(element, "replace_from");
    (void)table.as_table();
    only_keys(table, {"option", "encoding", "offset", "addend", "omit_when_default"}, "replace_from has unknown field: ");
    patch->replace_from_option = strict_string(table, "option");
    const std::string encoding = strict_string(table, "encoding");
    patch->replace_from_offset = lenient_integer(table, "offset", 0);
    if (patch->replace_from_offset < 0) manifest_fail("replace_from offset must not be negative");
    patch->replace_from_addend = lenient_integer(table, "addend", 0);
    patch->omit_when_default = lenient_boolean(table, "omit_when_default", false);
    if (!find_value_encoding(encoding, &patch->replace_from_encoding)) manifest_fail("replace_from encoding is unsupported");
    // The typed encoding spreads one 32-bit value over the immediates of two instructions, so it
    // has extra rules at the end of this function.
    const bool typed = patch->replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((typed || patch->omit_when_default) && p.format_version < 3)
        manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* option = integer_option(p, patch->feature, patch->replace_from_option);
    if (!option) manifest_fail("replace_from must reference a same-feature integer option");
    // The written value has to lie inside the guard bytes. With a 4-byte guard, a two-byte value
    // at offset 2 ends at 4 and passes, while at offset 3 it would end at 5 and is refused.
    if (uint64_t(patch->replace_from_offset) + uint64_t(value_encoding_width(patch->replace_from_encoding)) >
        patch->expected.size())
        manifest_fail("replace_from value exceeds expected byte range");
    // The option's range is tested together with the addend, not one chosen value, so an
    // unsuitable option is refused while the manifest is read and not when a user picks a setting.
    if (!option_range_fits_encoding(*option, patch->replace_from_encoding, patch->replace_from_addend))
        manifest_fail("replace_from option range/addend does not fit encoding");
    if (typed) {
        // Eight bytes are exactly two 4-byte MIPS instructions, and instructions start at
        // multiples of four.
        if (patch->target != ModPatchTarget::main_exe || patch->expected.size() != 8 || patch->replace_from_addend != 0 ||
            patch->address % 4 != 0 || patch->replace_from_offset != 0)
            manifest_fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                          "zero without an addend");
        // The helper receives a bare pointer without a length, so this call depends on the size
        // check just above.
        if (!is_linked_lui_ori_pair(patch->expected.data()))
            manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Half-open byte range within a patch's guard: begin is included, end is not.
struct Span {
    uint64_t begin, end;
};

// Fills the option-driven part of a field. The caller must have set field->offset and refused
// negatives, because the typed check below converts it to unsigned.
void read_dynamic_field(const toml::value& table, const ModPackage& p, const ModPatch& patch, ModPatchField* field) {
    field->option = strict_string(table, "option");
    const std::string encoding = strict_string(table, "encoding");
    if (!find_value_encoding(encoding, &field->encoding)) manifest_fail("sparse dynamic field encoding is unsupported");
    field->addend = lenient_integer(table, "addend", 0);
    const ModOption* option = integer_option(p, patch.feature, field->option);
    if (!option) manifest_fail("sparse dynamic field must reference a same-feature integer option");
    if (!option_range_fits_encoding(*option, field->encoding, field->addend))
        manifest_fail("sparse dynamic field option range/addend does not fit encoding");
    if (field->encoding == ModValueEncoding::mips_lui_ori_u32) {
        const uint64_t offset = uint64_t(field->offset);
        // Comparing offset with the size first keeps the unsigned subtraction from wrapping. In a
        // 12-byte guard, offset 4 leaves 8 bytes and fits, while offset 8 leaves 4 and does not.
        const bool fits = offset <= patch.expected.size() && patch.expected.size() - offset >= 8;
        // Alignment is judged on address plus offset, so a patch address ending in 2 with a field
        // offset of 2 is accepted. The test of fits must stay ahead of the pair check, since the
        // short-circuit is what prevents indexing past the end of the guard.
        if (patch.target != ModPatchTarget::main_exe || field->addend != 0 ||
            (uint64_t(patch.address) + offset) % 4 != 0 || !fits || !is_linked_lui_ori_pair(&patch.expected[offset]))
            manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
}

// Splits one patch into several small fields, each either literal bytes or a value taken from an
// option, that share one guard. Every field must lie inside the guard, and no two may claim the
// same byte.
void read_fields(const toml::value& element, const ModPackage& p, ModPatch* patch) {
    if (p.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
    const std::vector<toml::value> tables = strict_tables(element, "fields");
    if (tables.empty()) manifest_fail("sparse patch fields must not be empty");
    // Byte ranges claimed by the fields handled so far; each new field is compared with these
    // before its own are added.
    std::vector<Span> owned;
    for (const toml::value& table : tables) {
        only_keys(table, {"offset", "replace", "option", "encoding", "addend"}, "sparse patch field has unknown field: ");
        ModPatchField field;
        field.offset = lenient_integer(table, "offset", 0);
        if (field.offset < 0) manifest_fail("sparse patch field offset must not be negative");
        // The presence of "replace" selects the literal form, and any key of the option form
        // beside it is an error. Without "replace", both option and encoding are required and
        // addend stays optional.
        const bool has_replace = table.contains("replace"), has_option = table.contains("option"),
                   has_encoding = table.contains("encoding"), has_addend = table.contains("addend");
        uint64_t width = 0;
        if (has_replace) {
            if (has_option || has_encoding || has_addend)
                manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
            if (!parse_hex_bytes(strict_string(table, "replace"), &field.replace) || field.replace.empty())
                manifest_fail("sparse patch literal field must be non-empty hex");
            width = field.replace.size();
        } else {
            if (!has_option && !has_encoding && !has_addend)
                manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
            if (!has_option || !has_encoding) manifest_fail("sparse dynamic field requires option and encoding");
            read_dynamic_field(table, p, *patch, &field);
            width = uint64_t(value_encoding_width(field.encoding));
        }
        const uint64_t offset = uint64_t(field.offset);
        // Written as a subtraction after the offset test so that no sum can overflow. A field may
        // end exactly at the end of the guard.
        if (offset > patch->expected.size() || width > patch->expected.size() - offset)
            manifest_fail("sparse patch field exceeds expected guard");
        std::vector<Span> spans;
        // A LUI/ORI pair claims just its two 16-bit immediates, the first two bytes of each
        // instruction. At offset 8 that is [8,10) and [12,14), leaving the bytes at 10, 11, 14 and
        // 15 unclaimed.
        if (!has_replace && field.encoding == ModValueEncoding::mips_lui_ori_u32)
            spans = {{offset, offset + 2}, {offset + 4, offset + 6}};
        else
            spans = {{offset, offset + width}};
        for (const Span& span : spans) {
            for (const Span& earlier : owned) {
                // Ranges that merely touch do not overlap: [0,2) and [2,4) pass, [0,3) and [2,4)
                // fail.
                if (span.begin < earlier.end && earlier.begin < span.end) manifest_fail("sparse patch fields overlap");
            }
        }
        owned.insert(owned.end(), spans.begin(), spans.end());
        patch->fields.push_back(field);
    }
}

// Applies to all three replacement forms, because the length of expected is the extent of the
// patch whichever form supplies the new bytes.
void check_patch_bounds(const ModPatch& patch) {
    const uint64_t address = uint64_t(patch.address), length = patch.expected.size();
    if (patch.target == ModPatchTarget::main_exe) {
        // The first test keeps the subtraction from wrapping. At address 0xFFFFFFFC a 4-byte patch
        // just fits and a 5-byte one is refused.
        if (address >= kGuestAddressSpace || length > kGuestAddressSpace - address)
            manifest_fail("main_exe patch exceeds 32-bit guest address space");
        return;
    }
    const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
    // Ending exactly on the boundary is allowed: at raw offset 2350, two bytes reach 2352 and
    // pass, three do not. A patch longer than one sector therefore fails at any offset.
    if (address % sector + length > sector) manifest_fail("disc patch may not cross a sector boundary");
    // The sector index has to fit in 32 bits.
    if (address / sector > 0xFFFFFFFFull) manifest_fail("disc patch LBA exceeds runtime index range");
}

// Reads an extra condition comparing an integer option with a constant. The option is looked up
// under patch->feature, so that must be set first.
void read_when_integer(const toml::value& element, const ModPackage& p, ModPatch* patch) {
    if (p.format_version < 4) manifest_fail("when_integer requires format_version 4");
    const toml::value& table = toml::find(element, "when_integer");
    (void)table.as_table();
    only_keys(table, {"option", "op", "value"}, "when_integer has unknown field: ");
    patch->has_when_integer = true;
    patch->when_integer_option = strict_string(table, "option");
    const std::string op = strict_string(table, "op");
    if (!find_integer_predicate_op(op, &patch->when_integer_op))
        manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch->when_integer_value = strict_integer(table, "value");
    const ModOption* option = integer_option(p, patch->feature, patch->when_integer_option);
    if (!option) manifest_fail("when_integer must reference a same-feature integer option");
    // Applies to all six operators and also guarantees that the subtraction of min further down is
    // not negative.
    if (patch->when_integer_value < option->min || patch->when_integer_value > option->max)
        manifest_fail("when_integer value is outside option bounds");
    const bool equality =
        patch->when_integer_op == ModIntegerPredicateOp::eq || patch->when_integer_op == ModIntegerPredicateOp::ne;
    // Equality is meaningful only for a value the option can take, counted in steps from min. With
    // min 10 and step 5, 20 passes and 22 is refused, though 22 remains valid for lt or ge.
    // Testing step first avoids a modulo by zero, and the unsigned subtraction stays exact even
    // for a range wider than int64_t.
    if (equality && (option->step < 1 ||
                     (uint64_t(patch->when_integer_value) - uint64_t(option->min)) % uint64_t(option->step) != 0))
        manifest_fail("when_integer equality value is not selectable");
}

// Copies the map's first entry into a single option/value pair beside the full map. With no
// conditions the outputs are left as they were, and further entries are found in the map alone.
void first_condition(const ModValueMap& when, std::string* option, std::string* value) {
    if (when.empty()) return;
    *option = when.begin()->first;
    *value = when.begin()->second;
}

void read_patches(const toml::value& doc, ModPackage* p, bool feature_style) {
    // Default order is the element's position in the array. The counter also advances past
    // elements with an explicit order, so a third patch without one gets 2 whatever the first two
    // declare.
    int64_t counter = 0;
    for (const toml::value& element : strict_tables(doc, "patch")) {
        ModPatch patch;
        patch.feature = manifest_element_feature(element, *p, feature_style, "patch references unknown feature");
        read_target(element, &patch);
        // The guard is parsed before the replacement, because all three forms compare their
        // lengths or offsets with it.
        if (!parse_hex_bytes(strict_string(element, "expected"), &patch.expected) || patch.expected.empty())
            manifest_fail("patch expected must be non-empty hex");
        const int forms = int(element.contains("replace")) + int(element.contains("replace_from")) +
                          int(element.contains("fields"));
        if (forms != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
        if (element.contains("replace")) {
            // Equal length also rules out an empty replacement, as the guard is known to be
            // non-empty.
            if (!parse_hex_bytes(strict_string(element, "replace"), &patch.replace) ||
                patch.replace.size() != patch.expected.size())
                manifest_fail("patch expected/replace must be equal-length non-empty hex");
        } else if (element.contains("replace_from")) {
            read_replace_from(element, *p, &patch);
        } else {
            read_fields(element, *p, &patch);
        }
        check_patch_bounds(patch);
        patch.order = lenient_integer(element, "order", counter);
        read_conditions(element, p->options, patch.feature, &patch.when, "patch");
        first_condition(patch.when, &patch.when_option, &patch.when_value);
        if (element.contains("when_integer")) read_when_integer(element, *p, &patch);
        p->patches.push_back(patch);
        counter++;
    }
}

// Expects file, sha256 and a non-negative offset to be set. The bytes are dropped after hashing;
// what stays in the overlay is the measured size, so the size comes from the file and not from the
// manifest.
void read_overlay_payload(ModOverlay* overlay) {
    ModBytes payload;
    std::string error;
    if (!read_file(overlay->file, &payload, &error)) manifest_fail(error);
    if (payload.empty()) manifest_fail("overlay payload is empty");
    if (fingerprint_bytes(payload.data(), payload.size()) != overlay->sha256) manifest_fail("overlay payload checksum failed");
    overlay->size = int64_t(payload.size());
    if (uint64_t(overlay->offset) > std::numeric_limits<uint64_t>::max() - payload.size())
        manifest_fail("overlay range overflows");
}

void read_overlays(const toml::value& doc, ModPackage* p, bool feature_style) {
    if (!doc.contains("overlay")) return;
    // Decided by the presence of the key, so even an empty overlay array is refused in a legacy
    // manifest.
    if (!feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
    int64_t counter = 0;
    for (const toml::value& element : strict_tables(doc, "overlay")) {
        ModOverlay overlay;
        overlay.feature = manifest_element_feature(element, *p, true, "overlay references unknown feature");
        const std::string target = strict_string(element, "target");
        if (target == "disc_raw")
            overlay.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user")
            overlay.target = ModPatchTarget::disc_user;
        else
            manifest_fail("overlay target must be disc_raw or disc_user");
        overlay.offset = strict_integer(element, "offset");
        if (overlay.offset < 0) manifest_fail("overlay offset is negative");
        const std::string file = strict_string(element, "file");
        // The name is checked before it is joined, because the path operator / discards the
        // package directory when its right side is absolute.
        if (!safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
        overlay.file = p->directory / file;
        overlay.sha256 = strict_string(element, "sha256");
        // This hash is optional; when the key is absent, the format check below passes over it.
        overlay.expected_sha256 = strict_string(element, "expected_sha256", "");
        if (!valid_sha256(overlay.sha256) || (!overlay.expected_sha256.empty() && !valid_sha256(overlay.expected_sha256)))
            manifest_fail("overlay hashes must be lowercase SHA-256");
        // Comes after the hash format check, since the payload's digest is compared with the
        // manifest's text exactly, letter case included.
        read_overlay_payload(&overlay);
        overlay.order = lenient_integer(element, "order", counter);
        read_conditions(element, p->options, overlay.feature, &overlay.when, "overlay");
        if (element.contains("when_feature")) {
            if (p->format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
            const toml::value& table = toml::find(element, "when_feature");
            (void)table.as_table();
            only_keys(table, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
            overlay.has_when_feature = true;
            overlay.when_feature_package = strict_string(table, "package");
            overlay.when_feature_id = strict_string(table, "feature");
            overlay.when_feature_enabled = strict_boolean(table, "enabled");
            // These ids may name another package, so just their form is checked here; whether that
            // package or feature exists is not looked up.
            if (!valid_id(overlay.when_feature_package) || !valid_id(overlay.when_feature_id))
                manifest_fail("overlay when_feature references an invalid id");
        }
        p->overlays.push_back(overlay);
        counter++;
    }
    if (p->overlays.empty()) return;
    // Runs once after the loop, as the rule concerns the package as a whole: a single overlay
    // makes an exact disc hash necessary for each target, and one target without it fails the
    // read.
    for (const ModTarget& target : p->targets) {
        if (!valid_sha256(target.disc_sha256))
            manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }
}

// Records plugin ids with their feature, order and conditions; nothing is loaded or opened here.
void read_plugins(const toml::value& doc, ModPackage* p, bool feature_style) {
    if (!doc.contains("plugin")) return;
    if (!feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
    if (p->format_version < 5) manifest_fail("plugins require format_version 5");
    int64_t counter = 0;
    for (const toml::value& element : strict_tables(doc, "plugin")) {
        ModPlugin plugin;
        plugin.feature = manifest_element_feature(element, *p, true, "plugin references unknown feature");
        plugin.id = strict_string(element, "id");
        if (!valid_id(plugin.id)) manifest_fail("invalid plugin id");
        plugin.order = lenient_integer(element, "order", counter);
        read_conditions(element, p->options, plugin.feature, &plugin.when, "plugin");
        p->plugins.push_back(plugin);
        counter++;
    }
}

// The reverse of overlays and plugins: this section is accepted in legacy manifests alone, which
// is why its conditions are read under the fixed feature "legacy".
void read_derived_discs(const toml::value& doc, ModPackage* p, bool feature_style) {
    if (!doc.contains("derived_disc")) return;
    if (feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& element : strict_tables(doc, "derived_disc")) {
        ModDerivedDisc disc;
        disc.kind = lenient_string(element, "kind", "vcdiff");
        const std::string patch = strict_string(element, "patch");
        disc.patch_sha256 = strict_string(element, "patch_sha256");
        disc.output_size = strict_integer(element, "output_size");
        disc.output_sha256 = strict_string(element, "output_sha256");
        if (disc.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
        // Both hashes are checked for form only. The patch file is not opened or hashed in this
        // function, unlike an overlay payload.
        if (!valid_sha256(disc.patch_sha256) || !valid_sha256(disc.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (disc.output_size < 1) manifest_fail("derived_disc output_size must be positive");
        read_conditions(element, p->options, "legacy", &disc.when, "derived_disc");
        first_condition(disc.when, &disc.when_option, &disc.when_value);
        disc.patch = p->directory / patch;
        // With an error code passed in, a file system error makes the test return false instead of
        // throwing, so it ends in the same message as a missing file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(disc.patch, ec)) manifest_fail("derived_disc patch asset is missing: " + patch);
        p->derived_discs.push_back(disc);
    }
}

}  // namespace

// Requires the header, targets, features and options to be in the package already. When several
// sections are faulty, this order decides which failure gets reported.
void read_manifest_changes(const toml::value& document, ModPackage* package, bool feature_style) {
    read_patches(document, package, feature_style);
    read_overlays(document, package, feature_style);
    read_plugins(document, package, feature_style);
    read_derived_discs(document, package, feature_style);
}

}  // namespace KrovanethV4
