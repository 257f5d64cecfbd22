// Manifest reader: one tiny manifest per failure message, each failing with exactly
// "path: message", and full manifests (feature-style and legacy) read into the expected records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_canonical.h"
#include "mods/mod_packages.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

// Has the form of a lowercase SHA-256, 64 hex digits, which is what an exact disc needs here. The
// parentheses matter: with braces the string would hold just two characters.
const std::string kDisc(64, 'd');
// The text constants here build on each other, and C++ initialises them from top to bottom within
// one source file. Keep kPayload above kPayloadSha, and the three pieces above kStyle.
const std::string kPayload = "overlay payload";
// Computed from the payload rather than written out, so the hash in overlay() stays right when the
// payload text changes.
const std::string kPayloadSha = fingerprint_text(kPayload);

// The defaults make a valid header, and a test breaks one argument at a time. In TOML a plain key
// belongs to the table opened last, so head() must come first, with further top-level keys
// directly after it and before any [[table]]. Rows about a feature that needs a newer format pass
// the version just below it: 4 for resources and plugins, 3 for sparse fields, 1 for replace_from.
std::string head(int format_version = 5, const std::string& id = "p", const std::string& version = "1.0.0",
                 const std::string& name = "P") {
    // The arguments go between the quotes as they are, so a quote or backslash in one would change
    // the TOML syntax instead of testing the value.
    return "format_version = " + std::to_string(format_version) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"" + name + "\"\n";
}
// One target with an exact disc, and a feature "f" with integer options n (0..10) and m (0..300),
// boolean b and choice c.
const std::string kTarget = "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + kDisc + "\"\n";
// Ends with the [[feature]] table still open, so the full manifest can add default_enabled and
// group to "f" just by appending lines.
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
// The ranges are picked for the encoding rows: n ends at 10 and fits u8, while m ends at 300,
// beyond the 255 of u8 but within u16le. The choice c knows x and y, so z is an undeclared value.
// The order n, m, b, c also fixes the option indexes that the full manifest test reads.
const std::string kOptions =
    "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 300\ndefault = 0\n"
    "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
    "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n"
    "choice = [{value = \"x\", label = \"X\"}, {value = \"y\", label = \"Y\"}]\n";
// An explicit [[feature]] is what makes a package feature-style; head() with kTarget alone gets
// the implicit legacy feature instead. The text ends inside the table of option c, so whatever is
// appended must open a table of its own.
const std::string kStyle = kTarget + kFeature + kOptions;  // a feature-style base
// Eight guard bytes for one pair of four-byte MIPS instructions that the reader accepts as linked.
// The failure row for an unlinked pair differs only in the third byte, 00 instead of 08.
const std::string kLuiOri = "3412083c78560835";

// Opens the table for feature "f" and leaves it open for the keys in body. The row with an unknown
// feature spells its table out, because this helper cannot name another one.
std::string patch(const std::string& body) { return "[[patch]]\nfeature = \"f\"\n" + body; }
// The address is text, so a test can write it as decimal or hex: "2" for a misaligned pair,
// "0x80010010" for a good one. The form is the whole line that supplies the new value, either
// replace_from or fields.
std::string mips_patch(const std::string& address, const std::string& guard, const std::string& form) {
    return patch("target = \"main_exe\"\naddress = " + address + "\nexpected = \"" + guard + "\"\n" + form);
}
std::string overlay(const std::string& body) {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nsha256 = \"" + kPayloadSha +
           "\"\n" + body;
}
// Both hashes are well formed but made up, and the legacy test reads them successfully next to a
// three-byte patch file. The kind is left out, which the reader accepts; a row that tests it puts
// it into body.
std::string legacy_disc(const std::string& body) {
    return "[[derived_disc]]\npatch_sha256 = \"" + std::string(64, 'a') + "\"\noutput_sha256 = \"" +
           std::string(64, 'b') + "\"\n" + body;
}

// One manifest and the message it must cause. The message leaves out the "path: " prefix, because
// the temporary directory is known only while a test runs.
struct Failure {
    std::string text;
    std::string message;
};

// The reader reports one message per manifest, so a row must reach its own check before another
// one fails. Some rows thereby pin the order of checks: a patch for the unknown feature g has no
// target or address, yet the feature is what gets reported, and a derived disc with a bad kind and
// an absolute path in a feature-style package is refused for being there at all. Moving a check in
// the reader can change which message such a row gets.
std::vector<Failure> failures() {
    // A well-formed hash for the derived disc row whose patch hash is "x", so that only one of its
    // two hashes is malformed.
    const std::string sha = std::string(64, 'a');
    // Several rows sit just past a limit. A u16le at offset 7 needs bytes 7 and 8 of a guard that
    // ends at 7. Five bytes at 0xFFFFFFFC end one past 32 bits. Three bytes at raw offset 2350 end
    // at 2353, past the 2352 bytes of a raw sector. User offset 8796093022208 divided by 2048 is
    // sector 4294967296, the first that needs 33 bits. With step 3 from 0 the values are 0, 3, 6,
    // 9, so a default of 10 is refused; with step 2, eq 3 can never match.
    return {
        // Header, targets, relations.
        {head() + "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n" + kTarget, "empty or duplicate author link name"},
        {head() + "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = \"https://b\"\n" + kTarget,
         "empty or duplicate author link name"},
        {head() + "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n" + kTarget, "author link URL must use http or https"},
        {head() + "source_url = \"ftp://a\"\n" + kTarget, "source URL must use http or https"},
        {head(6) + kTarget, "unsupported format_version"},
        {head(0) + kTarget, "unsupported format_version"},
        {head(5, "P!") + kTarget, "invalid package id"},
        {head(5, "p", "1.0") + kTarget, "invalid semantic version"},
        {head(5, "p", "1.0.0", "") + kTarget, "package name is empty"},
        {head() + "resolver = \"native\"\n" + kTarget, "resolver must be declarative or builtin:<id>"},
        {head() + "save_compatibility = \"own\"\n" + kTarget, "save_compatibility must be shared or isolated"},
        {head() + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {head() + kFeature, "package has no [[target]] entries"},
        {head() + kTarget + "[[dependency]]\nid = \"Bad\"\n", "invalid dependency id"},
        {head() + "conflicts = [\"ok\", \"Bad\"]\n" + kTarget, "invalid conflict id"},
        // Features and options.
        {head() + kTarget + kFeature + kFeature, "invalid or duplicate feature id"},
        {head() + kTarget + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
        {head() + "feature = []\n" + kTarget, "package has no [[feature]] entries"},
        {head() + kStyle + "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n",
         "option references unknown feature"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"O\"\ntype = \"boolean\"\n",
         "invalid or duplicate option id"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = \"TRUE\"\n",
         "boolean default must be true or false"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"z\"\nchoice = []\n",
         "choice default is not declared"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n",
         "invalid integer bounds/default"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"text\"\n", "unknown option type"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"o\"\n",
         "option disabled_by references itself"},
        {head() + kStyle + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"n\"\n",
         "option disabled_by must name a boolean option in the same feature"},
        // Resources.
        {head(4) + kStyle + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n", "resources require format_version 5"},
        {head() + kStyle + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n", "resource references unknown feature"},
        {head() + kStyle + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"S\"\n",
         "invalid or duplicate resource id"},
        {head() + kStyle + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
        {head() + kStyle + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"dir\"\n",
         "resource format must be file or directory"},
        // Constraints.
        {head(2) + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n", "constraints require format_version 3"},
        {head() + kStyle + "[[constraint]]\nfeature = \"g\"\nkind = \"ordered_integer\"\n", "constraint references unknown feature"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"n\", \"m\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\"]\n",
         "ordered_integer requires at least two options"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"b\"]\n",
         "ordered_integer must reference same-feature integer options"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"n\"]\n",
         "ordered_integer contains a duplicate option"},
        {head() + kTarget + kFeature +
             "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
             "[[option]]\nfeature = \"f\"\nid = \"z\"\nlabel = \"Z\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
             "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"a\", \"z\"]\n",
         "constraint defaults are invalid: A must be less than or equal to Z"},
        {head(3) + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n",
         "requires_feature constraints require format_version 4"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n",
         "requires_feature references unknown feature"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"b\"\n",
         "requires_feature option constraint requires both requires_option and requires_value"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"q\"\nrequires_value = \"true\"\n",
         "requires_feature references unknown option"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"b\"\nrequires_value = \"yes\"\n",
         "requires_feature references invalid option value"},
        {head() + kStyle + "[[constraint]]\nfeature = \"f\"\nkind = \"exclusive\"\n", "unknown constraint kind"},
        // Patches.
        {head() + kStyle + "[[patch]]\nfeature = \"g\"\n", "patch references unknown feature"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = -1\n"), "patch address is negative"},
        {head() + kStyle + patch("target = \"disc\"\noffset = -1\n"), "patch offset is negative"},
        {head() + kStyle + patch("target = \"disc_user\"\noffset = -1\n"), "patch offset is negative"},
        {head() + kStyle + patch("target = \"ram\"\n"), "patch target must be main_exe, disc_raw, or disc_user"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"\"\n"), "patch expected must be non-empty hex"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"zz\"\n"), "patch expected must be non-empty hex"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nfields = [{replace = \"02\"}]\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"0102\"\n"),
         "patch expected/replace must be equal-length non-empty hex"},
        {head(1) + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"),
         "replace_from requires format_version 2"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", scale = 2}\n"),
         "replace_from has unknown field: scale"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", offset = -1}\n"),
         "replace_from offset must not be negative"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u64\"}\n"),
         "replace_from encoding is unsupported"},
        {head(2) + kStyle + mips_patch("0", kLuiOri, "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {head(2) + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}\n"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"b\", encoding = \"u8\"}\n"),
         "replace_from must reference a same-feature integer option"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"0011223344556677\"\nreplace_from = {option = \"n\", encoding = \"u16le\", offset = 7}\n"),
         "replace_from value exceeds expected byte range"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"m\", encoding = \"u8\"}\n"),
         "replace_from option range/addend does not fit encoding"},
        {head() + kStyle + mips_patch("2", kLuiOri, "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an addend"},
        {head() + kStyle + mips_patch("0", "3412003c78560835", "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {head(3) + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{replace = \"01\"}]\n"),
         "sparse patch fields require format_version 4"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n"), "sparse patch fields must not be empty"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{replace = \"01\", size = 1}]\n"),
         "sparse patch field has unknown field: size"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{offset = -1, replace = \"01\"}]\n"),
         "sparse patch field offset must not be negative"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{replace = \"01\", addend = 1}]\n"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{offset = 0}]\n"),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{addend = 1}]\n"),
         "sparse dynamic field requires option and encoding"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{replace = \"\"}]\n"),
         "sparse patch literal field must be non-empty hex"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{option = \"n\", encoding = \"u64\"}]\n"),
         "sparse dynamic field encoding is unsupported"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{option = \"c\", encoding = \"u8\"}]\n"),
         "sparse dynamic field must reference a same-feature integer option"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = [{option = \"m\", encoding = \"u8\"}]\n"),
         "sparse dynamic field option range/addend does not fit encoding"},
        {head() + kStyle + mips_patch("2", kLuiOri, "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}]\n"),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00112233\"\nfields = [{offset = 3, replace = \"0102\"}]\n"),
         "sparse patch field exceeds expected guard"},
        {head() + kStyle + mips_patch("0", kLuiOri, "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 1, replace = \"0102\"}]\n"),
         "sparse patch fields overlap"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0011223344\"\nreplace = \"0011223345\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {head() + kStyle + patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"001122\"\nreplace = \"001123\"\n"),
         "disc patch may not cross a sector boundary"},
        {head() + kStyle + patch("target = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"\n"),
         "disc patch LBA exceeds runtime index range"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"b\"\n"),
         "patch condition requires both when_option and when_value"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_option = \"b\"\nwhen_value = \"true\"\nwhen = {b = \"false\"}\n"),
         "patch has conflicting conditions for b"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen = {q = \"1\"}\n"),
         "patch references unknown option"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen = {c = \"z\"}\n"),
         "patch condition has invalid option value"},
        {head(3) + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}\n"),
         "when_integer requires format_version 4"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1, step = 1}\n"),
         "when_integer has unknown field: step"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"equals\", value = 1}\n"),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"b\", op = \"eq\", value = 1}\n"),
         "when_integer must reference a same-feature integer option"},
        {head() + kStyle + patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 11}\n"),
         "when_integer value is outside option bounds"},
        {head() + kTarget + kFeature +
             "[[option]]\nfeature = \"f\"\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 2\ndefault = 0\n" +
             patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\nwhen_integer = {option = \"s\", op = \"eq\", value = 3}\n"),
         "when_integer equality value is not selectable"},
        // Overlays.
        {head() + kTarget + "[[overlay]]\nfeature = \"legacy\"\n", "disc overlays require explicit [[feature]] ownership"},
        {head() + kStyle + "[[overlay]]\nfeature = \"g\"\n", "overlay references unknown feature"},
        {head() + kStyle + "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n", "overlay target must be disc_raw or disc_user"},
        {head() + kStyle + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n", "overlay offset is negative"},
        {head() + kStyle + overlay("file = \"../a.bin\"\n"), "overlay file path is unsafe"},
        {head() + kStyle + overlay("file = \"/etc/passwd\"\n"), "overlay file path is unsafe"},
        {head() + kStyle + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"a.bin\"\nsha256 = \"" +
             std::string(64, 'A') + "\"\n",
         "overlay hashes must be lowercase SHA-256"},
        {head() + kStyle + overlay("file = \"a.bin\"\nexpected_sha256 = \"abc\"\n"), "overlay hashes must be lowercase SHA-256"},
        {head() + kStyle + overlay("file = \"empty.bin\"\n"), "overlay payload is empty"},
        {head() + kStyle + overlay("file = \"off-by-one.bin\"\n"), "overlay payload checksum failed"},
        {head() + kStyle + overlay("file = \"a.bin\"\nwhen = {n = \"x\"}\n"), "overlay condition has invalid option value"},
        {head(3) + kStyle + overlay("file = \"a.bin\"\nwhen_feature = {package = \"q\", feature = \"g\", enabled = true}\n"),
         "overlay when_feature requires format_version 4"},
        {head() + kStyle + overlay("file = \"a.bin\"\nwhen_feature = {package = \"q\", feature = \"g\", enabled = true, version = 1}\n"),
         "overlay when_feature has unknown field: version"},
        {head() + kStyle + overlay("file = \"a.bin\"\nwhen_feature = {package = \"Q\", feature = \"g\", enabled = true}\n"),
         "overlay when_feature references an invalid id"},
        {head() + kStyle + "[[target]]\ngame_id = \"H\"\n" + overlay("file = \"a.bin\"\n"),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        // Plugins.
        {head() + kTarget + "[[plugin]]\nid = \"psx.pgxp\"\n", "plugins require explicit [[feature]] ownership"},
        {head(4) + kStyle + "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\n", "plugins require format_version 5"},
        {head() + kStyle + "[[plugin]]\nfeature = \"g\"\nid = \"psx.pgxp\"\n", "plugin references unknown feature"},
        {head() + kStyle + "[[plugin]]\nfeature = \"f\"\nid = \"PSX\"\n", "invalid plugin id"},
        {head() + kStyle + "[[plugin]]\nfeature = \"f\"\nid = \"psx.pgxp\"\nwhen = {zz = \"1\"}\n", "plugin references unknown option"},
        // Derived discs.
        {head() + "derived_disc = []\n" + kStyle, "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {head() + kStyle + "[[derived_disc]]\nkind = \"bsdiff\"\npatch = \"/abs\"\n",
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {head() + kTarget + legacy_disc("kind = \"bsdiff\"\npatch = \"p.vcdiff\"\noutput_size = 1\n"), "derived_disc kind must be vcdiff"},
        {head() + kTarget + legacy_disc("patch = \"../p.vcdiff\"\noutput_size = 1\n"), "derived_disc patch path is unsafe"},
        {head() + kTarget + "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"x\"\noutput_sha256 = \"" + sha + "\"\noutput_size = 1\n",
         "derived_disc hashes must be lowercase SHA-256"},
        {head() + kTarget + legacy_disc("patch = \"p.vcdiff\"\noutput_size = 0\n"), "derived_disc output_size must be positive"},
        {head() + kTarget + legacy_disc("patch = \"p.vcdiff\"\noutput_size = 1\nwhen = {n = \"1\"}\n"), "derived_disc references unknown option"},
        {head() + kTarget + legacy_disc("patch = \"missing.vcdiff\"\noutput_size = 1\n"), "derived_disc patch asset is missing: missing.vcdiff"},
    };
}

// GoogleTest builds a new fixture object for each TEST_F, so a test starts with its own directory
// and files. SetUp puts the payloads in place first, then read() writes a manifest beside them and
// runs the reader on it.
class Manifest : public ::testing::Test {
protected:
    // Holds the manifest together with the files it names, since the reader looks up a name such
    // as a.bin in the directory of the manifest.
    TempDir dir;
    // Kept as a member because the tests need the same path twice: to read the manifest and to
    // build the prefix of the expected error.
    std::filesystem::path path;

    void SetUp() override {
        path = dir.path() / "manifest.toml";
        // The one payload whose content matches kPayloadSha, used wherever an overlay should get
        // past the checksum.
        dir.write_file("a.bin", ModBytes(kPayload.begin(), kPayload.end()));
        std::string changed = kPayload;
        // Flips the lowest bit of the last byte, turning the final d into e. The size stays the
        // same, so only the checksum can tell this file from a.bin.
        changed.back() ^= 1;
        dir.write_file("off-by-one.bin", ModBytes(changed.begin(), changed.end()));
        // This file fails the checksum as well, so the row that expects "overlay payload is empty"
        // also shows that emptiness is checked before the hash.
        dir.write_file("empty.bin", {});
        // For reading a manifest the patch only has to exist; its three bytes are not a real
        // VCDIFF patch. The row with missing.vcdiff covers the other case.
        dir.write_file("p.vcdiff", {1, 2, 3});
    }

    // Returns what the reader returns and passes error on unchanged. The package pointer is
    // dereferenced, so it must not be null.
    bool read(const std::string& text, ModPackage* package, std::string* error) {
        // The same file name is used on each call, so one test can read many texts in turn and the
        // path in the errors stays the same.
        dir.write_file("manifest.toml", ModBytes(text.begin(), text.end()));
        return ModPackageManager::read_manifest(path, *package, error);
    }
};

TEST_F(Manifest, EachFailureHasItsMessage) {
    // The table is built here, while the test runs, so the constants it is made from are already
    // initialised.
    for (const Failure& f : failures()) {
        // A new package and error for each row keep leftovers of the row before from making this
        // one pass.
        ModPackage package;
        std::string error;
        // EXPECT instead of ASSERT lets the loop go on, so one run lists all the rows that fail.
        // The message is printed to identify the row.
        EXPECT_FALSE(read(f.text, &package, &error)) << f.message;
        // Compares the whole text, so extra words, a second message or a missing path prefix fail
        // too. On a mismatch the manifest itself is printed.
        EXPECT_EQ(error, path.native() + ": " + f.message) << f.text;
    }
}

TEST_F(Manifest, FileReaderAndLibraryErrorsKeepTheirText) {
    ModPackage package;
    std::string error;
    // The overlay is valid apart from its file, which SetUp does not create, so the failure comes
    // from opening the payload.
    EXPECT_FALSE(read(head() + kStyle + overlay("file = \"missing.bin\"\n"), &package, &error));
    // The text has two paths: the manifest as the usual prefix, then the payload that could not be
    // opened, joined to the directory.
    EXPECT_EQ(error, path.native() + ": cannot open " + (dir.path() / "missing.bin").native());
    // A disc target with `address` instead of `offset`: the library's missing-key error.
    EXPECT_FALSE(read(head() + kStyle + patch("target = \"disc_raw\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
                      &package, &error));
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(error.rfind(path.native() + ": ", 0), 0u);
    // The rest of the wording belongs to the TOML library, so only the name of the missing key is
    // checked and not the full sentence.
    EXPECT_NE(error.find("offset"), std::string::npos);
    // A syntax error leaves the package untouched.
    package.id = "kept";
    // A key without a value does not parse, so no field is read. The id set just before would show
    // if the reader cleared or filled the package anyway.
    EXPECT_FALSE(read("id = ", &package, &error));
    EXPECT_EQ(package.id, "kept");
    // A manifest that does not exist returns false, and the caller may pass a null error pointer
    // when it does not want the text.
    EXPECT_FALSE(ModPackageManager::read_manifest(dir.path() / "none.toml", package, nullptr));
}

TEST_F(Manifest, AFullFeatureStyleManifest) {
    // The order of the pieces matters. The plain keys follow head() before the first table, and
    // the lines after kFeature still belong to "f". Feature g then reuses the option id n, which
    // is allowed because option ids only have to be unique within a feature. Some values have the
    // wrong TOML type on purpose, such as "yes" for a boolean and "3" for a step, to pin what the
    // reader makes of them.
    const std::string text = head(5, "full.mod", "2.1.0-rc.1") +
        "author = \"Ann\"\nsource_url = \"https://example.org/p\"\nsave_compatibility = \"isolated\"\n"
        "conflicts = [\"other\"]\n"
        "[[author_link]]\nname = \"site\"\nurl = \"http://a\"\n" + kTarget +
        "[[dependency]]\nid = \"base.mod\"\nversion = \">=1.0.0\"\n[[dependency]]\nid = \"any\"\n" + kFeature +
        "default_enabled = \"yes\"\ngroup = \"Look\"\n"
        "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n" + kOptions +
        "[[option]]\nfeature = \"g\"\nid = \"n\"\nlabel = \"N2\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = \"3\"\ndefault = 9\n"
        "[[option]]\nfeature = \"g\"\nid = \"t\"\nlabel = \"T\"\ntype = \"boolean\"\ndefault = true\n"
        "[[option]]\nfeature = \"g\"\nid = \"u\"\nlabel = \"U\"\ntype = \"boolean\"\ndisabled_by = \"t\"\n"
        "[[resource]]\nfeature = \"g\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\nrequired = true\n"
        "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"m\"]\n"
        "[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = \"c\"\nrequires_value = \"y\"\n" +
        patch("target = \"disc\"\noffset = 2350\nexpected = \"0011\"\nreplace = \"2233\"\norder = 7\nwhen_option = \"b\"\nwhen_value = \"true\"\n") +
        patch("target = \"main_exe\"\naddress = 0x80010000\nexpected = \"00112233\"\nreplace_from = {option = \"m\", encoding = \"u16le\", offset = 2, addend = -0, omit_when_default = true}\nwhen_integer = {option = \"n\", op = \"ge\", value = 3}\n") +
        mips_patch("0x80010010", kLuiOri, "fields = [{option = \"n\", encoding = \"mips_lui_ori_u32\"}, {offset = 2, replace = \"0a3c\"}]\n") +
        overlay("file = \"a.bin\"\norder = 3\nwhen = {c = \"y\"}\nwhen_feature = {package = \"base.mod\", feature = \"core\", enabled = false}\n") +
        "[[plugin]]\nfeature = \"g\"\nid = \"psx.pgxp\"\n";
    ModPackage p;
    std::string error;
    ASSERT_TRUE(read(text, &p, &error)) << error;
    EXPECT_EQ(p.id, "full.mod");
    // A pre-release suffix is part of a valid version, whereas the failure table has "1.0" refused
    // for its missing third number.
    EXPECT_EQ(p.version, "2.1.0-rc.1");
    // The manifest gives a source URL but no name for it, so the reader fills in this label.
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.save_compatibility, "isolated");
    // The directory is the folder of the manifest, not the manifest file, and it is the base for
    // the overlay path below.
    EXPECT_EQ(p.directory, dir.path());
    ASSERT_EQ(p.author_links.size(), 1u);
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"other"});
    ASSERT_EQ(p.dependencies.size(), 2u);
    // The second dependency gives no version, which is stored as "*" and not as an empty string.
    EXPECT_EQ(p.dependencies[1].version, "*");
    ASSERT_EQ(p.features.size(), 2u);
    EXPECT_FALSE(p.features[0].default_enabled);  // a string reads as false
    EXPECT_EQ(p.features[0].group, "Look");
    EXPECT_TRUE(p.features[1].default_enabled);
    // Options keep manifest order over all features: n, m, b, c of f at 0 to 3, then n, t, u of g
    // at 4 to 6. The indexes below rely on this.
    ASSERT_EQ(p.options.size(), 7u);
    EXPECT_EQ(p.options[3].choices.size(), 2u);
    // The default 9 is selectable with step 1 and with step 3, so the manifest is accepted either
    // way and only this check tells which step was stored.
    EXPECT_EQ(p.options[4].step, 1);  // a string step reads as 1
    // Written as a number in the manifest but stored as text, like the defaults of the other
    // option types.
    EXPECT_EQ(p.options[4].default_value, "9");
    EXPECT_EQ(p.options[5].default_value, "false");  // a TOML boolean default is no string
    // Accepted because t is a boolean option of the same feature; the failure table has rows for
    // the option itself and for an integer option.
    EXPECT_EQ(p.options[6].disabled_by, "t");
    ASSERT_EQ(p.resources.size(), 1u);
    // The resource also shows that "folder" is accepted as a format, while the failure table has
    // "dir" refused.
    EXPECT_TRUE(p.resources[0].required);
    ASSERT_EQ(p.constraints.size(), 2u);
    EXPECT_EQ(p.constraints[1].requires_value, "y");
    ASSERT_EQ(p.patches.size(), 3u);
    // The manifest says "disc", which the reader takes as another name for disc_raw.
    EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw);
    // Two bytes at 2350 end exactly at 2352, the end of a raw sector, so this is the last offset
    // at which they fit. The failure table has three bytes there refused.
    EXPECT_EQ(p.patches[0].address, 2350);
    // An order given in the manifest is kept, even though this patch comes first in the file.
    EXPECT_EQ(p.patches[0].order, 7);
    // The pair when_option and when_value is stored here as a condition on b; the reader refuses a
    // patch that gives only one of the two.
    EXPECT_EQ(p.patches[0].when_option, "b");
    EXPECT_EQ(p.patches[1].replace_from_option, "m");
    EXPECT_EQ(p.patches[1].replace_from_encoding, ModValueEncoding::u16le);
    // A u16le at offset 2 fills bytes 2 and 3, the end of the four-byte guard, and the 300 that m
    // can reach fits into its 16 bits.
    EXPECT_EQ(p.patches[1].replace_from_offset, 2);
    EXPECT_TRUE(p.patches[1].omit_when_default);
    // A separate flag is needed because the compared value is a plain number, and 0 would be a
    // legitimate one.
    EXPECT_TRUE(p.patches[1].has_when_integer);
    EXPECT_EQ(p.patches[1].when_integer_op, ModIntegerPredicateOp::ge);
    // This patch gives no order and gets its position in the manifest, 1, so patches without an
    // order keep the sequence in which they were written.
    EXPECT_EQ(p.patches[1].order, 1);
    // The two fields show which bytes the MIPS encoding owns. A literal at bytes 2 and 3 is
    // accepted beside it, while the failure table has a literal at bytes 1 and 2 refused as an
    // overlap. Byte 1 is therefore owned by the encoding and byte 2 is free.
    ASSERT_EQ(p.patches[2].fields.size(), 2u);
    EXPECT_EQ(p.patches[2].fields[0].encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_EQ(p.patches[2].fields[1].replace, (ModBytes{0x0a, 0x3c}));
    ASSERT_EQ(p.overlays.size(), 1u);
    // The name from the manifest comes back joined to the directory, ready to be opened.
    EXPECT_EQ(p.overlays[0].file, dir.path() / "a.bin");
    // The size is taken from the file, as the manifest does not state it: "overlay payload" is 15
    // bytes.
    EXPECT_EQ(p.overlays[0].size, int64_t(kPayload.size()));
    EXPECT_EQ(p.overlays[0].order, 3);
    // The condition asks for enabled = false, so the value alone could not be told from a missing
    // condition; this flag makes the difference.
    EXPECT_TRUE(p.overlays[0].has_when_feature);
    EXPECT_FALSE(p.overlays[0].when_feature_enabled);
    ASSERT_EQ(p.plugins.size(), 1u);
    // The only plugin, with no order given, gets 0. Its position counts within the plugins, not
    // after the patches or overlays.
    EXPECT_EQ(p.plugins[0].order, 0);
}

TEST_F(Manifest, ALegacyManifestWithADerivedDisc) {
    ModPackage p;
    std::string error;
    // Without a [[feature]] table the option, derived disc and patch name no feature. Format
    // version 3 is enough for all of them.
    ASSERT_TRUE(read(head(3) + kTarget +
                         "[[option]]\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = [{value = \"a\", label = \"A\"}]\n" +
                         legacy_disc("patch = \"./p.vcdiff\"\noutput_size = 1024\nwhen = {mode = \"a\"}\n") +
                         "[[patch]]\ntarget = \"disc_user\"\noffset = 2350\nexpected = \"001122\"\nreplace = \"001123\"\n",
                     &p, &error))
        << error;
    ASSERT_EQ(p.features.size(), 1u);
    // The reader adds one implicit feature and marks it, which is how a legacy package can be told
    // from one that declares a single feature.
    EXPECT_TRUE(p.features[0].legacy);
    // The implicit feature takes the name of the package, because the manifest has no other name
    // for it.
    EXPECT_EQ(p.features[0].name, "P");
    // The option named no feature and was assigned to the implicit one, whose id is "legacy". The
    // patch below gets the same owner.
    EXPECT_EQ(p.options[0].feature, "legacy");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    // The path is joined but not normalised. Path comparison goes element by element, so the
    // expected value must keep the "./" too.
    EXPECT_EQ(p.derived_discs[0].patch, dir.path() / "./p.vcdiff");
    // The inline table when = {mode = "a"} ends up in the same kind of field as a when_option key.
    EXPECT_EQ(p.derived_discs[0].when_option, "mode");
    EXPECT_EQ(p.derived_discs[0].output_size, 1024);
    // Accepted although the same offset and length are refused for disc_raw: user sectors have
    // 2048 bytes, so 2350 is byte 302 of sector 1 and three bytes fit easily.
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].feature, "legacy");
}

}  // namespace
