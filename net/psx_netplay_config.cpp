// Netplay configuration record: defaults and the environment's overrides. The command line and
// the launcher write the same record afterwards, so they win over the environment.
#include <cstdlib>
#include <cstring>

#include "net/psx_netplay.h"

static const char* env_text(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

static void copy_endpoint(char (&field)[64], const char* text) {
    std::strncpy(field, text, sizeof field - 1);
    field[sizeof field - 1] = 0;
}

void psx_netplay_config_defaults(PsxNetplayConfig* config) {
    if (!config) return;
    std::memset(config, 0, sizeof *config);
    config->players = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    copy_endpoint(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* config) {
    if (!config) return;
    const char* v;
    if ((v = env_text("PSX_NETPLAY")) && v[0] != '0') config->enabled = 1;
    if ((v = env_text("PSX_NET_SLOT"))) config->slot = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_text("PSX_NET_SLOTS"))) config->players = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_text("PSX_NET_INPUT_PLAYER"))) config->input_player = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_text("PSX_NET_DELAY"))) config->delay = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_text("PSX_NET_PREDICTION"))) config->prediction = int32_t(std::strtol(v, nullptr, 10));
    if ((v = env_text("PSX_NET_SESSION_ID"))) config->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if ((v = env_text("PSX_NET_BIND"))) copy_endpoint(config->bind, v);
    if ((v = env_text("PSX_NET_PEER"))) copy_endpoint(config->peer, v);
    if ((v = env_text("PSX_NET_TRANSPORT"))) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) config->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) config->transport = 2;
    }
    if ((v = env_text("PSX_NET_FORCE_TURN")) && v[0] != '0') config->force_turn = 1;
    if ((v = env_text("PSX_NET_MODE"))) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) config->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) config->rollback = 0;
    }
}
