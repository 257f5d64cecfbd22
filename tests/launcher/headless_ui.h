// The launcher screens drawn in an ImGui context of the test's own without a window (ImGui's
// built-in font, no renderer), and a PlayStation model to draw them for.
#pragma once

#include <cstring>
#include <memory>

#include <imgui.h>

#include "launcher/launcher_model.h"

// An ImGui context sized like the launcher window; frames are driven by hand.
class HeadlessUi {
public:
    HeadlessUi() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60;
        ImFontConfig font;
        font.SizePixels = 18;
        io.Fonts->AddFontDefault(&font);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
    void begin() { ImGui::NewFrame(); }
    void end() { ImGui::Render(); }
    template <typename F>
    void frame(F draw) {
        begin();
        draw();
        end();
    }
};

inline std::unique_ptr<LauncherModel> psx_model() {
    static MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.platform_id = "psx";
    info.needs_bios = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    return m;
}
