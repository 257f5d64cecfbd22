// Game options: guest variables that keep their value from one run to the next. The option list
// comes from game_options.toml; the store below is armed with it at start-up, hands saved values to
// compiled game code when the game stores an option's initial value, and writes the current values
// to the per-game options file at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KrovanethV4 {

struct GameOption {
    std::string name;  // also its key in the options file
    uint32_t addr = 0;
    uint32_t size = 1;           // bytes, 1 or 2
    uint32_t init_store_pc = 0;  // the game's initialising store; kept for the code generator
    bool has_range = false;      // a max was given
    int64_t min = 0;
    int64_t max = 0;
};

// The options of game_options.toml in file order; an empty list for an empty path or a missing
// file. Throws std::runtime_error on a bad record or a TOML error; nothing of the list is kept then.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

}  // namespace KrovanethV4

// Capacity of the store; options past it are never armed.
constexpr int kGameOptionsMax = 32;

extern "C" {

// Arms at most 32 options (a null bound array means no bound) and reads their saved values from
// `path`. A null path or a count of 0 disarms the store.
void game_options_configure(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count);

// What compiled game code stores in place of an option's initial value: the saved value of the
// option at `addr` (any segment mirror), else `value`.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Writes the game options file (registered with atexit at the first session).
void game_options_save_now(void);

// The store's state as JSON in `buffer`; returns the length the whole text needs (>= size: cut).
int game_options_debug_json(char* buffer, size_t size);

}  // extern "C"
