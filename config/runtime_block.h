// Reader of the runtime block of game.toml, for the game.toml reader only.
#pragma once

#include <filesystem>

#include <toml.hpp>

#include "config/runtime_config.h"

namespace KrovanethV4 {

// Reads [localization], [runtime], [tolvani_timing], [video], [audio] and [controller] from the
// whole parsed game.toml. Throws std::runtime_error on the first invalid key; the TOML library's
// type errors pass through.
RuntimeConfig parse_runtime_block(const toml::value& document, const std::filesystem::path& project_root);

}  // namespace KrovanethV4
