// Draws the launcher's pictures from shapes at build time and writes them as 32-bit TGA files with
// their own alpha: the pads, the memory card, the four disc verdict icons and the brand mark.
// Usage: psx-launcher-art OUTPUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a small set of pictures from geometry and saves them. A shape is a function from a point
// to a signed distance, and shapes combine by taking the minimum or maximum of those distances.
// The canvas tests sample points to get a shape's coverage of a pixel, then blends a flat colour
// over what is already there, so later fills cover earlier ones. All pictures are drawn in memory
// first, then written one by one until the first failure.
struct Vec {
    float x, y;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float length(Vec a) { return std::sqrt(dot(a, a)); }

// A signed distance: negative inside the shape.
using Shape = std::function<float(Vec)>;

Shape circle(Vec c, float r) {
    return [=](Vec p) { return length(p - c) - r; };
}
// The half extents are shrunk by the radius and the outline is pushed out by it again, so it still
// touches the given sides. For box(40, 10, 94, 30, 8) the centre is (67, 20) and half is (19, 2);
// at (40, 20) d is (8, -2) and the result is 8 + 0 - 8 = 0, right on the edge. Keep the radius
// within half the shorter side, or half goes negative.
Shape box(float x0, float y0, float x1, float y1, float radius) {
    const Vec c{(x0 + x1) / 2, (y0 + y1) / 2}, half{(x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius};
    return [=](Vec p) {
        const Vec d{std::fabs(p.x - c.x) - half.x, std::fabs(p.y - c.y) - half.y};
        const Vec out{std::max(d.x, 0.0f), std::max(d.y, 0.0f)};
        return length(out) + std::min(std::max(d.x, d.y), 0.0f) - radius;
    };
}
Shape stroke(Vec a, Vec b, float r) {
    return [=](Vec p) {
        const Vec pa = p - a, ba = b - a;
        // h is the nearest point's place along the segment, held to 0..1 so that the ends come out
        // round. The two ends must differ, as equal ones divide zero by zero.
        const float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
        return length(Vec{pa.x - ba.x * h, pa.y - ba.y * h}) - r;
    };
}
// The radius r runs along the middle of the band: r 5 with thickness 2.4 covers distances 3.8 to
// 6.2 from the centre.
Shape ring(Vec c, float r, float thickness) {
    return [=](Vec p) { return std::fabs(length(p - c) - r) - thickness / 2; };
}
Shape join(Shape a, Shape b) {
    return [=](Vec p) { return std::min(a(p), b(p)); };
}
Shape cut(Shape a, Shape b) {
    return [=](Vec p) { return std::max(a(p), -b(p)); };
}
// Grown after a cut, a hole shrinks as the outer edge moves out: the brand disc of radius 30 with
// a hole of 6 becomes 31 and 5.
Shape grow(Shape a, float by) {
    return [=](Vec p) { return a(p) - by; };
}

struct Canvas {
    int w, h;
    std::vector<float> rgba;  // premultiplied
    Canvas(int width, int height) : w(width), h(height), rgba(size_t(width) * height * 4, 0.0f) {}

    // Paints a shape over what is there, its edge smoothed by 4x4 samples per pixel.
    void fill(const Shape& s, uint32_t rgb, float alpha = 1.0f) {
        const float r = float(rgb >> 16 & 0xFF) / 255, g = float(rgb >> 8 & 0xFF) / 255, b = float(rgb & 0xFF) / 255;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Skips the sixteen samples when the centre is well outside. They lie at most
                // about 0.53 pixel from the centre, so this holds as long as a shape's value
                // changes by no more than the distance moved.
                if (s(Vec{x + 0.5f, y + 0.5f}) > 1.5f) continue;
                int inside = 0;
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++) inside += s(Vec{x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4}) < 0;
                // Coverage times opacity: 8 of 16 samples inside at alpha 0.8 gives 0.4. With none
                // inside, a is 0 and the pixel keeps its value.
                const float a = alpha * float(inside) / 16;
                float* px = &rgba[(size_t(y) * w + x) * 4];
                px[0] = r * a + px[0] * (1 - a);
                px[1] = g * a + px[1] * (1 - a);
                px[2] = b * a + px[2] * (1 - a);
                px[3] = a + px[3] * (1 - a);
            }
    }

    bool write_tga(const std::string& path) const {
        std::vector<uint8_t> out(18, 0);
        out[2] = 2;  // uncompressed true colour
        out[12] = uint8_t(w);
        out[13] = uint8_t(w >> 8);
        out[14] = uint8_t(h);
        out[15] = uint8_t(h >> 8);
        out[16] = 32;
        out[17] = 0x28;  // 8 alpha bits, top row first
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const float a = rgba[i + 3];
            // Stored blue, green, red, with the colour divided by alpha again. A fully transparent
            // pixel writes 0 instead of dividing by zero, and the cap at 1 absorbs float rounding.
            for (int c : {2, 1, 0}) out.push_back(uint8_t(std::lround(a > 0 ? std::min(rgba[i + c] / a, 1.0f) * 255 : 0)));
            out.push_back(uint8_t(std::lround(a * 255)));
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        // The close comes first in the test so that the file is closed even after a short write,
        // and a failed close counts as a failed write.
        return std::fclose(f) == 0 && ok;
    }
};

constexpr uint32_t kPadBody = 0xC9CBD1, kPadEdge = 0x5A5E68, kPadDark = 0x3A3D45, kPadDeep = 0x24262B;

// A grey PlayStation-style pad seen from above, 240 x 156; the analog one has two sticks.
Canvas draw_pad(bool analog) {
    Canvas c(240, 156);
    const Shape shoulders = join(box(40, 10, 94, 30, 8), box(146, 10, 200, 30, 8));
    // The wider shape goes down first in the edge colour, so the shape painted over it leaves a 2
    // pixel outline.
    c.fill(grow(shoulders, 2), kPadEdge);
    c.fill(shoulders, 0x9EA1A9);
    const Shape body = join(box(30, 20, 210, 96, 34), join(stroke({66, 74}, {50, 128}, 28), stroke({174, 74}, {190, 128}, 28)));
    c.fill(grow(body, 2.5f), kPadEdge);
    c.fill(body, kPadBody);
    // Direction pad.
    c.fill(circle({68, 58}, 25), 0xB3B6BE);
    c.fill(join(box(61, 38, 75, 78, 3), box(48, 51, 88, 65, 3)), kPadDark);
    // Face buttons, each with its symbol.
    const Vec face{172, 58};
    const float d = 18;
    // Top, right, bottom and left of (172, 58), 18 pixels out. The symbols use the same offsets
    // and must be painted after these discs to stay visible.
    for (Vec at : {Vec{face.x, face.y - d}, Vec{face.x + d, face.y}, Vec{face.x, face.y + d}, Vec{face.x - d, face.y}})
        c.fill(circle(at, 10.5f), kPadDark);
    const Vec t{face.x, face.y - d};
    c.fill(join(join(stroke({t.x, t.y - 5}, {t.x - 5, t.y + 4}, 1.2f), stroke({t.x - 5, t.y + 4}, {t.x + 5, t.y + 4}, 1.2f)),
                stroke({t.x + 5, t.y + 4}, {t.x, t.y - 5}, 1.2f)),
           0x3DC48A);
    c.fill(ring({face.x + d, face.y}, 5, 2.4f), 0xE8545B);
    const Vec x{face.x, face.y + d};
    c.fill(join(stroke({x.x - 5, x.y - 5}, {x.x + 5, x.y + 5}, 1.2f), stroke({x.x - 5, x.y + 5}, {x.x + 5, x.y - 5}, 1.2f)),
           0x6E9BEA);
    const Vec s{face.x - d, face.y};
    // Half sides of 5.5 and 3.1 leave a frame 2.4 wide, the same as the ring and the strokes of
    // radius 1.2.
    c.fill(cut(box(s.x - 5.5f, s.y - 5.5f, s.x + 5.5f, s.y + 5.5f, 1), box(s.x - 3.1f, s.y - 3.1f, s.x + 3.1f, s.y + 3.1f, 0)),
           0xE38AC6);
    // Select and Start.
    c.fill(stroke({104, 60}, {114, 60}, 3.5f), kPadDark);
    c.fill(stroke({126, 60}, {136, 60}, 3.5f), kPadDark);
    if (analog) {
        for (Vec at : {Vec{98, 100}, Vec{142, 100}}) {
            c.fill(circle(at, 17), kPadEdge);
            c.fill(circle(at, 13), kPadDeep);
            c.fill(ring(at, 9, 2), 0x4A4E58);
        }
        c.fill(circle({120, 80}, 3), 0xE8545B);  // the analog mode light
    }
    return c;
}

// A memory card with its label and the arrow that says which way it goes in, 148 x 164 (37:41).
Canvas draw_memcard() {
    Canvas c(148, 164);
    // The notch box reaches past the body at the top and right, so it takes off the whole 16 by 16
    // corner, and the grown outline follows the notch.
    const Shape body = cut(box(16, 6, 132, 158, 10), box(116, -4, 142, 22, 0));
    c.fill(grow(body, 2.5f), kPadEdge);
    c.fill(body, 0xB4B8C2);
    c.fill(box(30, 30, 118, 112, 6), 0xE3E6EC);
    for (int i = 0; i < 3; i++) c.fill(box(40, 46 + i * 18.0f, 108, 52 + i * 18.0f, 3), 0xA3A8B4);
    c.fill(join(stroke({74, 122}, {74, 146}, 3), join(stroke({74, 146}, {64, 136}, 3), stroke({74, 146}, {84, 136}, 3))),
           kPadDark);
    for (int i = 0; i < 5; i++) c.fill(box(30 + i * 18.0f, 14, 40 + i * 18.0f, 22, 2), 0x8A8F9B);
    return c;
}

// A round badge in a colour with a white sign, 64 x 64.
Canvas draw_verdict(uint32_t colour, const Shape& sign) {
    Canvas c(64, 64);
    c.fill(circle({32, 32}, 30), colour);
    c.fill(sign, 0xFFFFFF);
    return c;
}

// The brand mark: a disc with its centre hole and a light band, 64 x 64.
Canvas draw_brand() {
    Canvas c(64, 64);
    const Shape disc = cut(circle({32, 32}, 30), circle({32, 32}, 6));
    c.fill(grow(disc, 1), 0x6B7080);
    c.fill(disc, 0xD7DBE4);
    // Each cut removes one half of the ring, leaving blue above y 32 and orange below; alpha 0.8
    // lets the disc show through.
    c.fill(cut(ring({32, 32}, 19, 9), box(0, 32, 64, 64, 0)), 0x8FB3FF, 0.8f);
    c.fill(cut(ring({32, 32}, 19, 9), box(0, 0, 64, 32, 0)), 0xFFB36B, 0.8f);
    c.fill(ring({32, 32}, 10, 2), 0xA9AEBB);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Shape check = join(stroke({18, 33}, {28, 43}, 4), stroke({28, 43}, {46, 22}, 4));
    const Shape bang = join(stroke({32, 14}, {32, 36}, 4), circle({32, 47}, 4.2f));
    const Shape cross = join(stroke({21, 21}, {43, 43}, 4), stroke({21, 43}, {43, 21}, 4));
    const Shape dash = stroke({20, 32}, {44, 32}, 4);
    const struct {
        const char* name;
        Canvas picture;
    } kPictures[] = {
        {"pad.tga", draw_pad(false)},
        {"pad_digital.tga", draw_pad(false)},
        {"pad_analog.tga", draw_pad(true)},
        {"memcard.tga", draw_memcard()},
        {"verdict_ok.tga", draw_verdict(0x34A853, check)},
        {"verdict_warn.tga", draw_verdict(0xD9971E, bang)},
        {"verdict_bad.tga", draw_verdict(0xF15252, cross)},
        {"verdict_none.tga", draw_verdict(0x6E7681, dash)},
        {"brand_psx.tga", draw_brand()},
        {"brand_mark.tga", draw_brand()},
    };
    // The output directory must already exist, as write_tga only opens files. Pictures written
    // before a failure stay on disk.
    for (const auto& p : kPictures)
        if (!p.picture.write_tga(dir + p.name)) {
            std::fprintf(stderr, "psx-launcher-art: cannot write %s%s\n", dir.c_str(), p.name);
            return 1;
        }
    return 0;
}
