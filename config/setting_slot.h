// How a configuration value moves between a record field and the place it is used. A value
// travels as a SettingValue: flags, numbers and words as `number` (a flag is 0 or 1, and `real`
// holds the same number), floating values as `real`, texts and paths as `text`. A slot names one
// field of a record (RuntimeConfig, UserSettings, the frontend's own records) in any of the
// shapes those records use, so one table row can say where a value lands whatever its type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include "config/config_setting.h"

namespace KrovanethV4 {

struct SettingValue {
    int64_t number = 0;
    double real = 0;
    std::string text;
};

template <typename Record>
using SettingSlot =
    std::variant<std::monostate, bool Record::*, int32_t Record::*, double Record::*, std::string Record::*,
                 Setting<bool> Record::*, Setting<int32_t> Record::*, Setting<uint16_t> Record::*,
                 Setting<uint32_t> Record::*, Setting<std::string> Record::*,
                 Setting<std::filesystem::path> Record::*>;

// Stores a value into a destination of each plain type; an optional field becomes present.
template <typename T>
    requires std::is_arithmetic_v<T>
void setting_value_put(T& field, const SettingValue& value) {
    if constexpr (std::is_same_v<T, bool>)
        field = value.number != 0;
    else if constexpr (std::is_floating_point_v<T>)
        field = T(value.real);
    else
        field = T(value.number);
}
inline void setting_value_put(std::string& field, const SettingValue& value) { field = value.text; }
inline void setting_value_put(std::filesystem::path& field, const SettingValue& value) { field = value.text; }
template <typename T>
void setting_value_put(Setting<T>& field, const SettingValue& value) {
    T plain{};
    setting_value_put(plain, value);
    field.set(std::move(plain));
}

// Reads a field into a value; false for an optional field that is absent.
template <typename T>
    requires std::is_arithmetic_v<T>
bool setting_value_get(const T& field, SettingValue* value) {
    value->real = double(field);
    value->number = int64_t(field);
    return true;
}
inline bool setting_value_get(const std::string& field, SettingValue* value) {
    value->text = field;
    return true;
}
inline bool setting_value_get(const std::filesystem::path& field, SettingValue* value) {
    value->text = field.generic_string();
    return true;
}
template <typename T>
bool setting_value_get(const Setting<T>& field, SettingValue* value) {
    return field.present && setting_value_get(field.value, value);
}

// False, leaving *value alone, for an empty slot or an absent optional field.
template <typename Record>
bool slot_fetch(const SettingSlot<Record>& slot, const Record& record, SettingValue* value) {
    return std::visit(
        [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
                return false;
            else
                return setting_value_get(record.*member, value);
        },
        slot);
}

// Does nothing for an empty slot.
template <typename Record>
void slot_store(const SettingSlot<Record>& slot, Record* record, const SettingValue& value) {
    std::visit(
        [&](auto member) {
            if constexpr (!std::is_same_v<decltype(member), std::monostate>) setting_value_put(record->*member, value);
        },
        slot);
}

template <typename Record>
bool slot_is_empty(const SettingSlot<Record>& slot) {
    return std::holds_alternative<std::monostate>(slot);
}

}  // namespace KrovanethV4
