// Command-line reading. The option table is scanned once, left to right; an option's value is
// always the next argument.
#include "frontend/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads argv into a CommandLine and a netplay configuration. cmdline_parse walks the arguments,
// is_valued tells whether the next one belongs to the current option, and take_valued stores it.
// Bad netplay values do not stop the parse: the reason goes into net_refused for the start to act
// on. Numbers are read as decimal prefixes, with 0 for null or text without digits.
int64_t cmdline_decimal(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

uint32_t env_hex_or(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    if (!value || !value[0]) return fallback;
    // Base 0 lets the prefix decide: "0x10" gives 16, "010" gives 8 and "10" gives 10, so
    // hexadecimal needs its 0x.
    return uint32_t(std::strtoul(value, nullptr, 0));
}

static void note_net_refusal(CommandLine* line, const std::string& why) {
    // Only the first reason is kept; later ones do not replace it.
    if (line->net_refused.empty()) line->net_refused = why;
}

// An endpoint longer than the record holds is refused, not cut into another address.
static void copy_endpoint(CommandLine* line, const char* option, char (&field)[64], const char* text) {
    // The array reference keeps the size 64 known here, so 63 characters fit beside the terminator
    // and a text of 64 is refused.
    if (std::strlen(text) >= sizeof field)
        note_net_refusal(line, std::string(option) + " '" + text + "' is longer than " +
                                   std::to_string(sizeof field - 1) + " characters");
    std::strncpy(field, text, sizeof field - 1);
    // strncpy writes no terminator when the text fills the space, so it is set by hand.
    field[sizeof field - 1] = 0;
}

static int32_t renderer_from_word(const char* word, int32_t current) {
    if (!std::strcmp(word, "software")) return 0;
    if (!std::strcmp(word, "opengl")) return 1;
    if (!std::strcmp(word, "vulkan")) return 2;
    // An unknown word leaves an earlier choice in place: "--renderer vulkan --renderer foo" stays
    // at 2.
    return current;
}

// A netplay number the record takes as its decimal prefix; a value that is not wholly a number
// is remembered, so that the start refuses it rather than reading 0 (or 9 of "9x").
static void note_net_number(CommandLine* line, const char* option, const char* value, bool is_signed) {
    if (!psx_netplay_number_text_ok(value, is_signed ? 1 : 0))
        note_net_refusal(line, std::string(option) + " '" + value + "' is not a whole number");
}

// Options that take a value; each consumes the next argument.
static bool take_valued(const char* option, const char* value, CommandLine* line, PsxNetplayConfig* net) {
    if (!std::strcmp(option, "--bios")) {
        line->bios_path = value;
        line->bios_given = true;
    } else if (!std::strcmp(option, "--game")) {
        line->has_game = true;
        line->game_path = value;
    } else if (!std::strcmp(option, "--disc")) {
        line->has_disc = true;
        line->disc_path = value;
    } else if (!std::strcmp(option, "--debug-port")) {
        line->debug_port = int32_t(cmdline_decimal(value));
    } else if (!std::strcmp(option, "--memcard-dir")) {
        line->has_memcard_dir = true;
        line->memcard_dir = value;
    } else if (!std::strcmp(option, "--renderer")) {
        line->renderer_override = renderer_from_word(value, line->renderer_override);
    } else if (!std::strcmp(option, "--window-title")) {
        line->has_window_title = true;
        line->window_title = value;
    } else if (!std::strcmp(option, "--net-slot")) {
        net->enabled = 1;
        net->slot = int32_t(cmdline_decimal(value));
        note_net_number(line, option, value, true);
    } else if (!std::strcmp(option, "--net-input-player")) {
        net->enabled = 1;
        net->input_player = int32_t(cmdline_decimal(value));
        note_net_number(line, option, value, true);
    } else if (!std::strcmp(option, "--net-bind")) {
        net->enabled = 1;
        copy_endpoint(line, option, net->bind, value);
    } else if (!std::strcmp(option, "--net-peer")) {
        net->enabled = 1;
        copy_endpoint(line, option, net->peer, value);
    } else if (!std::strcmp(option, "--net-delay")) {
        net->enabled = 1;
        net->delay = int32_t(cmdline_decimal(value));
        note_net_number(line, option, value, true);
    } else if (!std::strcmp(option, "--net-session-id")) {
        net->enabled = 1;
        net->session_id = uint32_t(std::strtoull(value, nullptr, 10));
        note_net_number(line, option, value, false);
    } else {
        return false;
    }
    return true;
}

// Must stay in step with take_valued. A name only in this table swallows its value without effect;
// a branch only in take_valued is never reached, because is_valued decides first.
static const char* const kValuedOptions[] = {"--bios", "--game", "--disc", "--debug-port", "--memcard-dir",
                                             "--renderer", "--window-title", "--net-slot", "--net-input-player",
                                             "--net-bind", "--net-peer", "--net-delay", "--net-session-id"};

static bool is_valued(const char* arg) {
    for (const char* option : kValuedOptions)
        if (!std::strcmp(arg, option)) return true;
    return false;
}

void cmdline_parse(int argc, const char* const* argv, CommandLine* line, PsxNetplayConfig* net) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (is_valued(arg)) {
            if (i + 1 >= argc) {
                // A netplay option without its value is refused at start; any other is ignored.
                if (!std::strncmp(arg, "--net-", 6)) {
                    // Netplay is switched on even though the value is missing, so the mistake is
                    // not taken for an ordinary offline start.
                    net->enabled = 1;
                    note_net_refusal(line, std::string(arg) + " is given no value");
                }
                // The option was the last argument, so nothing is left to read.
                break;
            }
            // The next argument is taken whatever it looks like: "--bios --headless" stores
            // "--headless" as the BIOS path and does not set headless. The result can be ignored,
            // since is_valued has already matched the name.
            take_valued(arg, argv[++i], line, net);
        } else if (!std::strcmp(arg, "--launcher")) {
            line->force_launcher = true;
        } else if (!std::strcmp(arg, "--no-launcher")) {
            line->skip_launcher = true;
        } else if (!std::strcmp(arg, "--headless")) {
            line->headless = true;
        } else if (!std::strcmp(arg, "--netplay")) {
            net->enabled = 1;
        } else if (arg[0] == '-') {
            // unknown options are ignored silently
        } else if (!line->bios_given) {
            // The first bare word is the BIOS unless --bios came earlier. With "a.bin b.bin" the
            // second is only reported, while a later --bios still replaces a.bin.
            line->bios_path = arg;
            line->bios_given = true;
        } else {
            std::fprintf(stderr, "krovaneth: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
        }
    }
}
