// Fixed-seed driver for the fuzz targets where libFuzzer is not available (and as a quick ctest
// pass everywhere): mutates the target's seeds with a fixed xorshift stream and feeds every
// result to LLVMFuzzerTestOneInput. Argument: the number of inputs (default 20000).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Runs the linked target on its seeds unchanged, then on mutated copies of randomly picked ones.
// Every random choice draws from one shared state, so the same seeds and count replay the same
// inputs, and an added or reordered draw changes those after it. Nothing here catches a fault: a
// trap or abort in the target ends the process before the closing line prints.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
std::vector<std::string> fuzz_seeds();

namespace {

// Must not be zero: xorshift maps zero to itself.
uint64_t s_rng = 0x9E3779B97F4A7C15ull;

uint64_t next_random() {
    s_rng ^= s_rng << 13;
    s_rng ^= s_rng >> 7;
    s_rng ^= s_rng << 17;
    return s_rng;
}

void mutate(std::string& s, const std::vector<std::string>& seeds) {
    // The NUL entry is built by length, since a plain literal would give an empty string.
    static const std::string kTokens[] = {"FILE", "TRACK", "INDEX", "\"", "\n", ":", "BINARY", "AUDIO", "\\", ";1",
                                          std::string(1, '\0'), "\xff"};
    int steps = 1 + int(next_random() % 8);
    for (int i = 0; i < steps; ++i) {
        // May equal the size, so inserts can append; the in-place edits skip that position.
        size_t pos = s.empty() ? 0 : size_t(next_random() % (s.size() + 1));
        switch (next_random() % 6) {
        case 0: if (!s.empty() && pos < s.size()) s[pos] = char(s[pos] ^ (1 << (next_random() % 8))); break;
        case 1: if (!s.empty() && pos < s.size()) s[pos] = char(next_random()); break;
        case 2: s.insert(pos, 1, char(next_random())); break;
        case 3: if (pos < s.size()) s.erase(pos, size_t(next_random() % 16)); break;
        // The modulus must match the entry count of kTokens.
        case 4: s.insert(pos, kTokens[next_random() % 12]); break;
        case 5: {
            const std::string& other = seeds[next_random() % seeds.size()];
            size_t from = other.empty() ? 0 : size_t(next_random() % other.size());
            s.insert(pos, other.substr(from, size_t(next_random() % 64)));
            break;
        }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    std::vector<std::string> seeds = fuzz_seeds();
    // Tests empty input and keeps the seed list non-empty for the modulo picks.
    seeds.push_back(std::string());
    for (const std::string& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (long i = 0; i < runs; ++i) {
        std::string input = seeds[size_t(next_random() % seeds.size())];
        mutate(input, seeds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::printf("%ld inputs, no fault\n", runs + long(seeds.size()));
    return 0;
}
