// The launcher's fonts, merged into one ImGui font in a fixed order: the base font for Latin text
// and general punctuation, then the Japanese and the symbol fonts into it. A missing file is
// skipped; a missing base font falls back to ImGui's built-in one.
#include "launcher/launcher_fonts.h"

#include <cstdio>
#include <string>

#include <imgui.h>

#include "launcher/launcher_imgui.h"

enum : int { kFontCount = 4 };

static std::string s_fonts[kFontCount];

static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
static const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                        0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

void launcher_fonts_resolve(void) {
    s_fonts[0] = asset("assets/fonts/LatoLatin-Regular.ttf");
    s_fonts[1] = asset("assets/fonts/NotoSansJP-Subset.ttf");
    s_fonts[2] = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    s_fonts[3] = asset("assets/fonts/OpenMoji-black-glyf.ttf");
}

static bool readable(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

ImFont* launcher_fonts_add(ImFontAtlas* atlas, float size) {
    atlas->Clear();
    ImFontConfig base;
    base.OversampleH = base.OversampleV = 2;
    ImFont* font = nullptr;
    if (readable(s_fonts[0])) font = atlas->AddFontFromFileTTF(s_fonts[0].c_str(), size, &base, kRanges);
    if (!font) {
        ImFontConfig fallback;
        fallback.SizePixels = size;
        font = atlas->AddFontDefault(&fallback);
    }
    // The emoji font's ranges lie above U+FFFF, which this ImGui's 16-bit characters cannot name.
    const ImWchar* merged_ranges[] = {atlas->GetGlyphRangesJapanese(), kSymbolRanges};
    for (int i = 1; i < 3; i++) {
        if (!readable(s_fonts[i])) continue;
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = merge.OversampleV = 2;
        merge.PixelSnapH = i == 2;
        atlas->AddFontFromFileTTF(s_fonts[i].c_str(), size, &merge, merged_ranges[i - 1]);
    }
    return font;
}
