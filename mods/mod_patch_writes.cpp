// Patch writes: choosing a package's patches, ordering them and encoding option values into
// their guarded ranges.
#include "mods/mod_patch_writes.h"

#include <algorithm>

#include "mods/mod_packages_queries.h"
#include "mods/mod_packages_values.h"

namespace KrovanethV4 {

namespace {

bool predicate_holds(ModIntegerPredicateOp op, int64_t left, int64_t right) {
    switch (op) {
    case ModIntegerPredicateOp::eq: return left == right;
    case ModIntegerPredicateOp::ne: return left != right;
    case ModIntegerPredicateOp::lt: return left < right;
    case ModIntegerPredicateOp::le: return left <= right;
    case ModIntegerPredicateOp::gt: return left > right;
    case ModIntegerPredicateOp::ge: return left >= right;
    }
    // Reached only for an operator number outside the six. Such a condition does not hold, so its
    // patch is left out.
    return false;
}

bool patch_applies(const ModPackage& package, const ModSelection& selection, const ModPatch& patch) {
    const ModFeature* feature = find_feature(package, patch.feature);
    // A patch that names a feature the package does not have is left out quietly, just like one
    // whose feature is off.
    if (!feature || !feature_active(package, selection, *feature)) return false;
    if (!conditions_match(package, selection, patch.feature, patch.when)) return false;
    if (patch.has_when_integer) {
        int64_t value = 0;
        const std::string text = effective_option_value(package, selection, patch.feature, patch.when_integer_option);
        // An option text that is no canonical integer counts as a condition not met and adds no
        // error. The same text used as a value to encode makes option_number fail, which
        // append_patch_writes does report.
        if (!parse_canonical_int64(text, &value)) return false;
        if (!predicate_holds(patch.when_integer_op, value, patch.when_integer_value)) return false;
    }
    return true;
}

// The option's value plus the addend, when the value is a canonical integer and the sum fits.
bool option_number(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                   const std::string& option_id, int64_t addend, int64_t* out) {
    int64_t value = 0;
    if (!parse_canonical_int64(effective_option_value(package, selection, feature_id, option_id), &value))
        return false;
    // The builtin answers true on overflow, so the result is negated. On false the number in *out
    // must not be used.
    return !__builtin_add_overflow(value, addend, out);
}

// The two immediates of a LUI/ORI pair: the upper half for the LUI word, the lower for the ORI.
bool lui_ori_halves(int64_t n, uint8_t upper[2], uint8_t lower[2]) {
    // Checked before the cast, which would keep the low 32 bits and quietly encode another number.
    if (n < 0 || n > int64_t(0xFFFFFFFF)) return false;
    const uint32_t v = uint32_t(n);
    // For 0x12345678 the upper half is 34 12 and the lower 78 56, least significant byte first as
    // they stand in the instruction words. ORI extends its immediate with zeros, so the upper half
    // needs no correction for a set top bit in the lower.
    upper[0] = uint8_t(v >> 16);
    upper[1] = uint8_t(v >> 24);
    lower[0] = uint8_t(v);
    lower[1] = uint8_t(v >> 8);
    return true;
}

// The replace_from form. False when the value cannot be encoded; *emit false when the patch
// yields no write.
bool replace_from_write(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                        ModResolution::Write* write, bool* emit) {
    *emit = false;
    const std::string text = effective_option_value(package, selection, patch.feature, patch.replace_from_option);
    if (patch.omit_when_default) {
        const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
        // Compared as text and before any parsing, so an option at its default gives neither a
        // write nor an error, even if its value could not be encoded.
        if (option && text == option->default_value) return true;
    }
    int64_t n = 0;
    if (!option_number(package, selection, patch.feature, patch.replace_from_option, patch.replace_from_addend, &n))
        return false;
    // Starting from the guard keeps the bytes around the value as they were. With guard AA BB CC
    // DD, the bytes 05 00 at offset 2 give AA BB 05 00.
    write->replace = patch.expected;
    if (patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32) {
        uint8_t upper[2], lower[2];
        // The pair is taken to start at the first guard byte, and replace_from_offset is not used
        // here. Byte 5 is the last one written, hence the minimum of six; bytes 2, 3, 6 and 7 keep
        // the opcodes and registers.
        if (!lui_ori_halves(n, upper, lower) || write->replace.size() < 6) return false;
        write->replace[0] = upper[0];
        write->replace[1] = upper[1];
        write->replace[4] = lower[0];
        write->replace[5] = lower[1];
    } else {
        ModBytes bytes;
        if (!encode_unsigned_value(patch.replace_from_encoding, n, &bytes)) return false;
        // The sign test must come before the cast: -1 would become the largest 64-bit number, and
        // adding two bytes would wrap it to 1, which seems to fit.
        if (patch.replace_from_offset < 0 ||
            uint64_t(patch.replace_from_offset) + bytes.size() > write->replace.size())
            return false;
        std::copy(bytes.begin(), bytes.end(), write->replace.begin() + patch.replace_from_offset);
    }
    *emit = patch.omit_when_default || write->replace != write->expected;
    return true;
}

// Adds a span as a field unless it only restates the guard. False for a span outside the guard.
bool add_span(const ModBytes& expected, int64_t offset, const uint8_t* bytes, size_t length,
              std::vector<ModResolution::Write::Field>* fields) {
    // The range test must precede the comparison, which reads the guard from this offset on.
    if (offset < 0 || uint64_t(offset) + length > expected.size()) return false;
    // The span is compared as a whole, so one differing byte keeps all of it, while an empty span
    // always matches and adds nothing.
    if (std::equal(bytes, bytes + length, expected.begin() + offset)) return true;
    // The bytes are copied because callers pass buffers that end with their own block.
    fields->push_back({uint64_t(offset), ModBytes(bytes, bytes + length)});
    return true;
}

// The sparse form. On failure *failed_option names the field whose option could not be encoded.
bool sparse_fields(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                   std::vector<ModResolution::Write::Field>* fields, std::string* failed_option) {
    for (const ModPatchField& field : patch.fields) {
        // An empty option name marks a literal field; any other name is looked up under the
        // patch's feature.
        if (field.option.empty()) {
            // A literal span outside the guard cannot come from a read manifest; the write check
            // would refuse it anyway, so keep it and let that check report it.
            if (!add_span(patch.expected, field.offset, field.replace.data(), field.replace.size(), fields))
                fields->push_back({uint64_t(field.offset), field.replace});
            continue;
        }
        *failed_option = field.option;
        // The name is noted before any step that can fail, so on a false return it is the field at
        // fault. After success it merely holds the last option tried.
        int64_t n = 0;
        if (!option_number(package, selection, patch.feature, field.option, field.addend, &n)) return false;
        if (field.encoding == ModValueEncoding::mips_lui_ori_u32) {
            uint8_t upper[2], lower[2];
            if (!lui_ori_halves(n, upper, lower)) return false;
            // Each half is compared with the guard on its own. If the guard holds 0x00010002 and
            // the option gives 0x00010005, the upper half matches and only the lower becomes a
            // field, at offset + 4.
            if (!add_span(patch.expected, field.offset, upper, 2, fields)) return false;
            if (!add_span(patch.expected, field.offset + 4, lower, 2, fields)) return false;
        } else {
            ModBytes bytes;
            if (!encode_unsigned_value(field.encoding, n, &bytes)) return false;
            if (!add_span(patch.expected, field.offset, bytes.data(), bytes.size(), fields)) return false;
        }
    }
    // The plan checks walk the fields as they are stored and count on ascending addresses, while
    // the manifest may list them in any order.
    std::stable_sort(fields->begin(), fields->end(),
                     [](const ModResolution::Write::Field& a, const ModResolution::Write::Field& b) {
                         return a.offset < b.offset;
                     });
    return true;
}

}  // namespace

void append_patch_writes(const ModPackage& package, const ModSelection& selection,
                         std::vector<ModResolution::Write>* writes, std::vector<std::string>* errors) {
    // Pointers are collected and sorted instead of the patches, so the package stays as it was
    // read. They remain valid because the package is not changed during the call.
    std::vector<const ModPatch*> taken;
    for (const ModPatch& patch : package.patches) {
        if (patch_applies(package, selection, patch)) taken.push_back(&patch);
    }
    // Orders 5, 1, 5 come out as the second, first and third patch. The sequence matters later:
    // when two writes collide, the plan checks keep the earlier and reject the later.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });

    for (const ModPatch* patch : taken) {
        ModResolution::Write write;
        write.target = patch->target;
        write.address = uint64_t(patch->address);
        // The guard has to be in place before the form is chosen, since replace_from_write
        // compares its result with it.
        write.expected = patch->expected;
        write.package_id = package.id;
        write.feature_id = patch->feature;
        const std::string where = package.id + "/" + patch->feature + ": ";
        // The forms are tried in a fixed sequence: a patch with sparse fields ignores its
        // replace_from and literal parts, and replace_from goes before the literal.
        if (!patch->fields.empty()) {
            std::string failed_option;
            if (!sparse_fields(package, selection, *patch, &write.fields, &failed_option)) {
                // One option that fails drops the whole patch. Fields already encoded vanish with
                // the local write, so no half-applied patch reaches the plan.
                errors->push_back(where + "could not encode sparse field option " + failed_option);
                continue;
            }
            // This must not be passed on with an empty list, because the plan checks read a write
            // without fields as a full replacement.
            if (write.fields.empty()) continue;
        } else if (!patch->replace_from_option.empty()) {
            bool emit = false;
            if (!replace_from_write(package, selection, *patch, &write, &emit)) {
                errors->push_back(where + "could not encode replace_from option " + patch->replace_from_option);
                continue;
            }
            if (!emit) continue;
        } else {
            write.replace = patch->replace;
        }
        writes->push_back(std::move(write));
    }
}

}  // namespace KrovanethV4
