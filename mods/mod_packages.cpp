// Mod package records: the manifest names of the value encodings and predicate operators, the
// encodings' limits, and the implicit feature of legacy packages.
#include "mods/mod_packages.h"

namespace KrovanethV4 {

// The array size comes from kModValueEncodingCount in the header, so a new encoding needs both a
// row and a higher count. Raising the count alone still compiles but leaves an entry with a null
// name, which the lookup would then compare against.
const ModValueEncodingName kModValueEncodingNames[kModValueEncodingCount] = {
    {"u8", ModValueEncoding::u8},
    {"u16le", ModValueEncoding::u16le},
    {"u32le", ModValueEncoding::u32le},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
};

const ModIntegerPredicateOpName kModIntegerPredicateOpNames[kModIntegerPredicateOpCount] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

bool find_value_encoding(const std::string& name, ModValueEncoding* out) {
    for (const ModValueEncodingName& entry : kModValueEncodingNames) {
        // The match is exact and case-sensitive, so "u8" is found and "U8" is not.
        if (name == entry.name) {
            *out = entry.value;
            return true;
        }
    }
    return false;
}

bool find_integer_predicate_op(const std::string& name, ModIntegerPredicateOp* out) {
    for (const ModIntegerPredicateOpName& entry : kModIntegerPredicateOpNames) {
        if (name == entry.name) {
            *out = entry.value;
            return true;
        }
    }
    return false;
}

uint64_t value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    case ModValueEncoding::u32le:
    // The pair occupies eight bytes but carries only two 16-bit immediates, so its limit equals
    // that of u32le.
    case ModValueEncoding::mips_lui_ori_u32: return 0xFFFFFFFF;
    }
    return 0;
}

int value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;  // a LUI word and an ORI word
    }
    return 0;
}

ModFeature make_legacy_feature(const ModPackage& package) {
    // Fields not assigned here keep the struct's defaults: group "General" and default_enabled
    // false.
    ModFeature feature;
    feature.id = "legacy";
    feature.name = package.name;
    feature.author = package.author;
    feature.description = package.description;
    feature.legacy = true;
    return feature;
}

bool is_legacy_package(const ModPackage& package) {
    // The size test comes first because features[0] must not be read from an empty list; a flagged
    // feature beside others does not make the package legacy.
    return package.features.size() == 1 && package.features[0].legacy;
}

}  // namespace KrovanethV4
