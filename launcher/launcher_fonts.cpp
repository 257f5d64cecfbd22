// The launcher's fonts, merged into one ImGui font in a fixed order: the base font for Latin text
// and general punctuation, then the Japanese and the symbol fonts into it. A missing file is
// skipped; a missing base font falls back to ImGui's built-in one.
#include "launcher/launcher_fonts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "base/user_file.h"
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

enum : size_t { kFontFileMax = size_t(64) << 20 };

// The font file's bytes handed to the atlas, which frees them; null when the file is missing, is
// no regular file (a named pipe would be waited on for ever) or is not a font of sane size.
static ImFont* add_font_file(ImFontAtlas* atlas, const std::string& path, float size, const ImFontConfig* config,
                             const ImWchar* ranges) {
    std::string bytes;
    if (path.empty() || !user_file_read(path.c_str(), &bytes, kFontFileMax, nullptr) || bytes.empty()) return nullptr;
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return atlas->AddFontFromMemoryTTF(data, int(bytes.size()), size, config, ranges);
}

ImFont* launcher_fonts_add(ImFontAtlas* atlas, float size) {
    atlas->Clear();
    ImFontConfig base;
    base.OversampleH = base.OversampleV = 2;
    ImFont* font = nullptr;
    font = add_font_file(atlas, s_fonts[0], size, &base, kRanges);
    if (!font) {
        ImFontConfig fallback;
        fallback.SizePixels = size;
        font = atlas->AddFontDefault(&fallback);
    }
    // The emoji font's ranges lie above U+FFFF, which this ImGui's 16-bit characters cannot name.
    const ImWchar* merged_ranges[] = {atlas->GetGlyphRangesJapanese(), kSymbolRanges};
    for (int i = 1; i < 3; i++) {
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = merge.OversampleV = 2;
        merge.PixelSnapH = i == 2;
        add_font_file(atlas, s_fonts[i], size, &merge, merged_ranges[i - 1]);
    }
    return font;
}
