// A launcher on the Netplay view for the two-launcher room test: the real launcher frame (page,
// footer, modals, room) over the real netplay table, drawn in an ImGui context without a window
// and rasterised in software, so its pictures show exactly what the launcher drew.
// As host it opens "Host Lobby" with LAN/Direct IP Only and presses Create Lobby; as guest it opens
// "Join Direct" with the host's address and presses Join Direct until the host answers. Once the
// room lists two seated players it writes the frame as a PNG, prints "shot <path>" and the room's
// text, and keeps the room alive until killed (ten minutes at most).
// Arguments: <working directory> host|guest <port> <player name> <picture path>.
// Every bind and beacon stays on 127.0.0.1; the lobby server URL is a closed loopback port.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <imgui.h>

#include "debug/png_encode.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_dialogs.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"
#include "tests/launcher/headless_ui.h"

namespace {

struct Canvas {
    int w, h;
    std::vector<float> rgb;
    const unsigned char* font;
    int font_w, font_h;
};

float edge(const ImVec2& a, const ImVec2& b, float x, float y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

// One textured, coloured triangle blended over the canvas inside the clip rectangle.
void fill(Canvas& c, const ImDrawVert& v0, const ImDrawVert& v1, const ImDrawVert& v2, const ImVec4& clip) {
    const float area = edge(v0.pos, v1.pos, v2.pos.x, v2.pos.y);
    if (std::fabs(area) < 1e-6f) return;
    const int x0 = std::max(int(std::floor(std::min({v0.pos.x, v1.pos.x, v2.pos.x}))), std::max(0, int(clip.x)));
    const int x1 = std::min(int(std::ceil(std::max({v0.pos.x, v1.pos.x, v2.pos.x}))), std::min(c.w, int(clip.z)));
    const int y0 = std::max(int(std::floor(std::min({v0.pos.y, v1.pos.y, v2.pos.y}))), std::max(0, int(clip.y)));
    const int y1 = std::min(int(std::ceil(std::max({v0.pos.y, v1.pos.y, v2.pos.y}))), std::min(c.h, int(clip.w)));
    const ImDrawVert* v[3] = {&v0, &v1, &v2};
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float w0 = edge(v1.pos, v2.pos, px, py) / area, w1 = edge(v2.pos, v0.pos, px, py) / area;
            const float w2 = 1.0f - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            const float wt[3] = {w0, w1, w2};
            float u = 0, t = 0, col[4] = {0, 0, 0, 0};
            for (int k = 0; k < 3; k++) {
                u += wt[k] * v[k]->uv.x;
                t += wt[k] * v[k]->uv.y;
                for (int ch = 0; ch < 4; ch++) col[ch] += wt[k] * float((v[k]->col >> (8 * ch)) & 0xFF) / 255.0f;
            }
            const int tx = std::min(c.font_w - 1, std::max(0, int(u * float(c.font_w))));
            const int ty = std::min(c.font_h - 1, std::max(0, int(t * float(c.font_h))));
            const unsigned char* texel = c.font + (size_t(ty) * size_t(c.font_w) + size_t(tx)) * 4;
            const float a = col[3] * float(texel[3]) / 255.0f;
            float* dst = &c.rgb[(size_t(y) * size_t(c.w) + size_t(x)) * 3];
            for (int ch = 0; ch < 3; ch++) dst[ch] = dst[ch] * (1 - a) + col[ch] * float(texel[ch]) / 255.0f * a;
        }
    }
}

bool write_picture(const char* path, const unsigned char* font, int font_w, int font_h) {
    ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return false;
    Canvas c{int(dd->DisplaySize.x), int(dd->DisplaySize.y), {}, font, font_w, font_h};
    c.rgb.assign(size_t(c.w) * size_t(c.h) * 3, 0.0f);
    for (int l = 0; l < dd->CmdListsCount; l++) {
        const ImDrawList* list = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawIdx* idx = &list->IdxBuffer[int(cmd.IdxOffset + i)];
                fill(c, list->VtxBuffer[int(cmd.VtxOffset + idx[0])], list->VtxBuffer[int(cmd.VtxOffset + idx[1])],
                     list->VtxBuffer[int(cmd.VtxOffset + idx[2])], cmd.ClipRect);
            }
        }
    }
    std::vector<uint8_t> bytes(c.rgb.size());
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(std::lround(std::min(1.0f, c.rgb[i]) * 255.0f));
    const std::string tmp = std::string(path) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const int ok = png_write_rgb(f, bytes.data(), uint32_t(c.w), uint32_t(c.h));
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(tmp.c_str(), path) == 0;
}

void pause_ms(long ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: psx-netplay-room-launcher <directory> host|guest <port> <name> <picture>\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    const bool host = std::strcmp(argv[2], "host") == 0;
    yb_np_lan_confine_to_loopback(1);
    // The page reads its lobby server from here on its first frame: a closed loopback port.
    mkdir("saves", 0755);
    mkdir("saves/netplay", 0755);
    FILE* settings_file = std::fopen(kNpNetworkSettingsPath, "w");
    if (!settings_file) return 2;
    std::fprintf(settings_file, "lobby_url=ws://127.0.0.1:9\n");
    std::fclose(settings_file);

    static MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.players = 2;
    info.netplay_available = 1;
    info.netplay = &g_lnch_netplay_callbacks;
    static MirvekLauncherCSettings settings;
    std::memset(&settings, 0, sizeof settings);
    std::snprintf(settings.player_name, sizeof settings.player_name, "%s", argv[4]);
    static LauncherModel model;
    LauncherModel* m = &model;
    launcher_model_init(m, &settings, &info, nullptr);
    // The disc check belongs to the disc pages; this launcher has a netplay-ready disc.
    m->rom_chosen = 1;
    m->disc.verdict = kDiscVerified;
    m->disc.netplay_ok = 1;
    std::snprintf(m->disc.fingerprint, sizeof m->disc.fingerprint, "fixture");
    m->np_list_requested = 0;
    launcher_model_set_view(m, kLauncherViewNetplay);

    HeadlessUi ui;
    unsigned char* font = nullptr;
    int font_w = 0, font_h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&font, &font_w, &font_h);
    LauncherTheme theme;
    launcher_theme_for_platform("psx", &theme);
    g_th = &theme;
    ImGui::GetIO().MousePos = ImVec2(-100, -100);

    bool asked = false, shot = false;
    for (int frame = 0; frame < 60 * 600; frame++) {
        ui.begin();
        ImGui::LogToClipboard();
        draw_ui(m, &theme, 1100);
        ImGui::LogFinish();
        const std::string text = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
        ui.end();
        const MirvekLauncherCNetplayCallbacks& t = g_lnch_netplay_callbacks;
        if (!asked && frame > 2) {
            // The buttons' own actions, with their modals open as the footer left them.
            if (host) {
                m->np_lan_only = 1;
                std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", argv[3]);
                std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "127.0.0.1");
                m->np_open_host = 1;
                if (frame > 4) {
                    np_host_create(m);
                    asked = !m->np_open_host;
                    std::printf("hosting %s %s\n", asked ? "0" : "-1", np_host_create_status());
                }
            } else {
                std::snprintf(m->np_direct_ip, sizeof m->np_direct_ip, "127.0.0.1");
                std::snprintf(m->np_direct_port, sizeof m->np_direct_port, "%s", argv[3]);
                m->np_open_direct = 1;
                if (frame > 4 && frame % 20 == 0) {
                    asked = np_direct_join(m) != 0;
                    if (asked) std::printf("joined\n");
                }
            }
        }
        if (!shot && asked && t.member_count(nullptr) >= 2 && text.find(argv[4]) != std::string::npos &&
            text.find("LOBBY") != std::string::npos) {
            const bool both = text.find("Alice") != std::string::npos && text.find("Bob") != std::string::npos;
            if (both) {
                shot = write_picture(argv[5], font, font_w, font_h);
                std::printf("room text begin\n%s\nroom text end\n", text.c_str());
                std::printf("shot %s %s\n", shot ? "ok" : "failed", argv[5]);
            }
        }
        pause_ms(10);
    }
    return 3;
}
