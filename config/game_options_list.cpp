// game_options.toml: the list of persistent game options. Read strictly: the first bad record ends
// the load and no option of the file is used.
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/config_values.h"
#include "config/game_options.h"
#include "config/toml_document.h"
#include "config/toml_fields.h"

namespace KrovanethV4 {

namespace {

GameOption read_option(const toml::value& entry) {
    GameOption option;
    option.name = toml_string(entry, "name");
    option.addr = read_hex_field(entry, "addr", fmt::format("game_options [[option]] '{}' addr", option.name));
    // Checked before narrowing, so that a huge size cannot wrap round to 1 or 2.
    const int64_t size = toml::find<int64_t>(entry, "size");
    if (size != 1 && size != 2)
        throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, size));
    option.size = uint32_t(size);
    if (toml_has(entry, "init_store_pc"))
        option.init_store_pc =
            read_hex_field(entry, "init_store_pc", fmt::format("game_options '{}' init_store_pc", option.name));
    // A min without a max is no range and is not read.
    if (toml_has(entry, "max")) {
        option.max = toml::find<int64_t>(entry, "max");
        if (toml_has(entry, "min")) option.min = toml::find<int64_t>(entry, "min");
        if (option.max < option.min)
            throw std::runtime_error(
                fmt::format("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min));
        option.has_range = true;
    }
    return option;
}

}  // namespace

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> options;
    if (path.empty()) return options;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return options;
    std::string text, error;
    if (!read_config_file(path, &text, &error)) throw std::runtime_error(error);
    toml::value document;
    if (!parse_toml_text(text, path.string(), &document, &error)) throw std::runtime_error(error);
    if (!toml_has(document, "option")) return options;
    for (const toml::value& entry : toml::find(document, "option").as_array()) options.push_back(read_option(entry));
    return options;
}

}  // namespace KrovanethV4
