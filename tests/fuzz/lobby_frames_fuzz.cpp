// Fuzz target: what a lobby server sends, from the upgrade answer on. The first input byte sets
// the size of the pieces the rest arrives in (as separate receives); the pieces go to the upgrade
// head reader until the connection opens, then to the frame cutter and the message handlers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/psx_lobby_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = size_t(data[0]) * 17 + 1;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    psx_lobby_disconnect();
    g_lc.connected = 1;  // as after adopting a socket; no real socket behind it
    // The RFC 6455 example key, whose accept key the seeds' 101 heads carry.
    std::strcpy(g_lc.ws_key, "dGhlIHNhbXBsZSBub25jZQ==");
    while (left > 0 && g_lc.connected) {
        size_t n = left < piece ? left : piece;
        int rc = g_lc.ws_open ? lobby_ingest_frame_bytes(p, n) : lobby_ingest_upgrade_bytes(p, n);
        if (g_lc.resp_head_len >= PSX_LOBBY_BUFFER_BYTES || g_lc.rx_len > PSX_LOBBY_RX_CEILING) __builtin_trap();
        if (rc != 0 && g_lc.connected) __builtin_trap();
        p += n;
        left -= n;
    }
    return 0;
}

namespace {

std::string frame(uint8_t first, const std::string& payload) {
    std::string f(1, char(first));
    if (payload.size() < 126) {
        f += char(payload.size());
    } else {
        f += char(126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    return f + payload;
}

}  // namespace

// Starting points for the fixed-seed replay driver.
std::vector<std::string> fuzz_seeds() {
    std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    std::string welcome = frame(0x81, "{\"op\":\"welcome\",\"player_id\":\"p\\\"1\\n\"}");
    std::string big = frame(0x81, "{\"op\":\"welcome\",\"x\":\"" + std::string(400, 'a') + "\",\"player_id\":\"q\"}");
    std::string lobby = frame(0x81,
                              "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"a\",\"name\":\"{x\\\"}\",\"lan_endpoints\":"
                              "[\"10.0.0.1:7\",\"\"]},{\"lobby_id\":\"b\"}]}") +
                        frame(0x81,
                              "{\"op\":\"created\",\"lobby_id\":\"L\",\"match_caps\":{\"input_delay\":-3},\"slots\":"
                              "[{\"player_id\":\"p\",\"bios_offer\":{\"prefer\":\"openbios\"}}]}") +
                        frame(0x81, "{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"p\",\"text\":\"80\"}") +
                        frame(0x81, "{\"op\":\"launch\",\"relay_endpoint\":\"127.0.0.1:9000\",\"transport\":\"ice_p2p\"}") +
                        frame(0x81, "{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\"}") +
                        frame(0x81, "{\"op\":\"error\",\"code\":\"full\"}") + frame(0x81, "{\"op\":\"left\"}");
    return {
        std::string(1, '\xff') + head + welcome + lobby,
        std::string(1, '\x05') + head + lobby,
        std::string(1, '\0') + head + welcome + big,
        std::string(1, '\3') + head + frame(0x89, "hi") + frame(0x88, "") + welcome,
        std::string(1, '\x20') + "HTTP/1.1 403 Forbidden\r\n\r\n" + welcome,
        std::string(1, '\x7f') + head + big + big,
        std::string(1, '\x02') + head + frame(0x01, "{\"op\":\"welcome\",") + frame(0x89, "hb") +
            frame(0x00, "\"player_id\"") + frame(0x80, ":\"f\"}") + frame(0x88, std::string("\x03\xe9", 2) + "bye"),
    };
}
