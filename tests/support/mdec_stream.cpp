// MDEC test input: tables and an encoder written from the format, independent of the decoder.
//
// The decoder computes out = A^T C^T A / 16 with A the orthonormal DCT matrix, once the table
// A x 2^16 has been uploaded; C[r][c] sits at linear index r x 8 + c, where zigzag position p
// lands. So the frequency (vertical v, horizontal u) goes to linear index u x 8 + v with the value
// 16 F[v][u], and its zigzag position is the JPEG one. Dequantisation gives about 16 c qt[0] for
// the DC term and 2 e qt[p] q for the others, which fixes c and e below.
#include "tests/support/mdec_stream.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double dct_basis(int u, int n) {
    const double c = u == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
    return c * std::cos((2 * n + 1) * u * kPi / 16.0);
}

int clamp_int(double v, int lo, int hi) {
    const long r = std::lround(v);
    return r < lo ? lo : r > hi ? hi : int(r);
}

// Appends one block of signed samples.
void encode_block(const double* samples, const uint8_t* qt, int q, std::vector<uint16_t>* out) {
    double f[64];  // f[v * 8 + u]
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double sum = 0;
            for (int t = 0; t < 8; t++)
                for (int k = 0; k < 8; k++) sum += dct_basis(v, t) * dct_basis(u, k) * samples[t * 8 + k];
            f[v * 8 + u] = sum;
        }
    const uint8_t* zigzag = mdec_test_jpeg_zigzag();
    const int dc = clamp_int(f[0] / qt[0], -511, 511);
    out->push_back(uint16_t(q << 10 | (dc & 0x3FF)));
    // The last position is left out: a block that codes it ends without reading its end word,
    // and keeping every end word makes block boundaries easy to find in the tests.
    int run = 0;
    for (int p = 1; p < 63; p++) {
        const int m = qt[p] * q;
        const int e = m ? clamp_int(8.0 * f[zigzag[p]] / m, -512, 511) : 0;
        if (e == 0) {
            run++;
            continue;
        }
        out->push_back(uint16_t(run << 10 | (e & 0x3FF)));
        run = 0;
    }
    out->push_back(0xFE00);
}

void make_even(std::vector<uint16_t>* halfwords) {
    if (halfwords->size() % 2) halfwords->pop_back();  // the last block then ends with the input
}

}  // namespace

const uint8_t* mdec_test_jpeg_zigzag() {
    static uint8_t order[64];
    static bool built = false;
    if (!built) {
        int p = 0;
        for (int s = 0; s < 15; s++)
            for (int i = 0; i <= s; i++) {
                const int row = s % 2 ? i : s - i;  // odd diagonals run downwards
                const int col = s - row;
                if (row < 8 && col < 8) order[p++] = uint8_t(row * 8 + col);
            }
        built = true;
    }
    return order;
}

MdecTestPicture mdec_test_picture(int width, int height) {
    MdecTestPicture pic;
    pic.width = width;
    pic.height = height;
    pic.rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const double fx = double(x) / width, fy = double(y) / height;
            double r = 40 + 180 * fx, g = 30 + 190 * fy, b = 120 + 80 * std::sin(6.0 * fx + 3.0 * fy);
            const double dx = x - width * 0.6, dy = y - height * 0.4;
            if (dx * dx + dy * dy < (height * 0.2) * (height * 0.2)) {
                r = 0.8 * r + 40;
                g *= 0.5;
            }
            if ((x / 24 + y / 24) % 5 == 0) b = 235;  // hard-edged tiles
            uint8_t* px = &pic.rgb[(size_t(y) * width + x) * 3];
            px[0] = uint8_t(clamp_int(r, 0, 255));
            px[1] = uint8_t(clamp_int(g, 0, 255));
            px[2] = uint8_t(clamp_int(b, 0, 255));
        }
    return pic;
}

std::vector<uint16_t> mdec_test_idct_table() {
    std::vector<uint16_t> table(64);
    for (int u = 0; u < 8; u++)
        for (int n = 0; n < 8; n++) table[u * 8 + n] = uint16_t(int16_t(clamp_int(65536.0 * dct_basis(u, n), -32768, 32767)));
    return table;
}

static void pack_halfwords(const std::vector<uint16_t>& h, std::vector<uint32_t>* words) {
    for (size_t i = 0; i + 1 < h.size(); i += 2) words->push_back(uint32_t(h[i]) | uint32_t(h[i + 1]) << 16);
}

std::vector<uint32_t> mdec_test_idct_command() {
    std::vector<uint32_t> words{0x60000000};
    pack_halfwords(mdec_test_idct_table(), &words);
    return words;
}

std::vector<uint32_t> mdec_test_quant_command(const uint8_t* luma, const uint8_t* chroma) {
    std::vector<uint32_t> words{0x40000001};
    std::vector<uint16_t> h;
    for (int i = 0; i < 128; i += 2) {
        const uint8_t* t = i < 64 ? luma : chroma;
        h.push_back(uint16_t(t[i % 64] | t[i % 64 + 1] << 8));
    }
    pack_halfwords(h, &words);
    return words;
}

std::vector<uint16_t> mdec_test_encode_color(const MdecTestPicture& pic, const uint8_t* luma, const uint8_t* chroma,
                                             int q) {
    std::vector<uint16_t> out;
    for (int my = 0; my < pic.height; my += 16)
        for (int mx = 0; mx < pic.width; mx += 16) {
            double y[16][16], cb[16][16], cr[16][16];
            for (int j = 0; j < 16; j++)
                for (int i = 0; i < 16; i++) {
                    const uint8_t* px = &pic.rgb[(size_t(my + j) * pic.width + mx + i) * 3];
                    const double r = px[0], g = px[1], b = px[2];
                    y[j][i] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
                    cb[j][i] = -0.168736 * r - 0.331264 * g + 0.5 * b;
                    cr[j][i] = 0.5 * r - 0.418688 * g - 0.081312 * b;
                }
            double cr_block[64], cb_block[64];
            for (int j = 0; j < 8; j++)
                for (int i = 0; i < 8; i++) {
                    cr_block[j * 8 + i] = (cr[2 * j][2 * i] + cr[2 * j][2 * i + 1] + cr[2 * j + 1][2 * i] + cr[2 * j + 1][2 * i + 1]) / 4;
                    cb_block[j * 8 + i] = (cb[2 * j][2 * i] + cb[2 * j][2 * i + 1] + cb[2 * j + 1][2 * i] + cb[2 * j + 1][2 * i + 1]) / 4;
                }
            encode_block(cr_block, chroma, q, &out);
            encode_block(cb_block, chroma, q, &out);
            for (int quarter = 0; quarter < 4; quarter++) {
                double block[64];
                const int ox = (quarter & 1) * 8, oy = (quarter >> 1) * 8;
                for (int j = 0; j < 8; j++)
                    for (int i = 0; i < 8; i++) block[j * 8 + i] = y[oy + j][ox + i];
                encode_block(block, luma, q, &out);
            }
        }
    make_even(&out);
    return out;
}

std::vector<uint16_t> mdec_test_encode_mono(const std::vector<int8_t>& pixels, const uint8_t* luma, int q) {
    std::vector<uint16_t> out;
    for (size_t b = 0; b + 64 <= pixels.size(); b += 64) {
        double block[64];
        for (int i = 0; i < 64; i++) block[i] = pixels[b + i];
        encode_block(block, luma, q, &out);
    }
    make_even(&out);
    return out;
}

std::vector<uint32_t> mdec_test_decode_command(const std::vector<uint16_t>& halfwords, int depth, int out_signed,
                                               int bit15) {
    std::vector<uint16_t> h = halfwords;
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> words{0x20000000u | uint32_t(depth & 3) << 27 | uint32_t(out_signed & 1) << 26 |
                                uint32_t(bit15 & 1) << 25 | uint32_t(h.size() / 2)};
    pack_halfwords(h, &words);
    return words;
}
