// Where configuration values land in the frontend, in precedence order. A landing row names one
// destination and the game.toml and settings.toml fields that feed it; start-up takes game.toml
// first (the field as it stands, so the loader's default where the file is silent; an optional
// field only when present) and settings.toml's present fields over that. The frontend state's
// rows are in frontend_state.cpp, the start-up values' rows in startup_config.cpp; any row type
// with `target`, `game`, `user` and `flags` members can be walked.
#pragma once

#include <cstdint>
#include <type_traits>

#include "config/runtime_config.h"
#include "config/setting_slot.h"
#include "config/user_settings.h"

enum : uint8_t {
    kLandingGameZeroUnset = 1 << 0,  // game.toml's 0 means "not set" for this destination
};

// Calls put(row.target, value) for every row whose field in `record` has a value to give.
template <typename Rows, typename Record, typename Put>
void landing_take(const Rows& rows, const Record& record, Put put) {
    for (const auto& row : rows) {
        KrovanethV4::SettingValue value;
        if constexpr (std::is_same_v<Record, KrovanethV4::RuntimeConfig>) {
            if (!KrovanethV4::slot_fetch(row.game, record, &value)) continue;
            if ((row.flags & kLandingGameZeroUnset) && value.number == 0) continue;
        } else {
            if (!KrovanethV4::slot_fetch(row.user, record, &value)) continue;
        }
        put(row.target, value);
    }
}
