// WebSocket framing and SHA-1: digests at every block-padding boundary, the RFC 6455 accept key,
// header sizes for each length class, masking with a fresh key per frame, and the reader over a
// socket pair (text, ping, close, the 64-bit form, a buffer too small, nothing pending).
#include "net/qnet_ws.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/qnet_sha1.h"

namespace {

// The buffer b holds two hex digits and the terminator, and the comma operator keeps the print and
// the append together as one loop body.
std::string hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", d[i]), s += b;
    return s;
}

std::string sha1_hex(const std::string& data) {
    uint8_t out[QNET_SHA1_BYTES];
    qnet_sha1(data.data(), data.size(), out);
    return hex(out, sizeof out);
}

// The step 7 is odd, so the bytes (3, 10, 17, ...) run through all 256 values before repeating,
// and neighbouring 64-byte blocks differ. The digests in the table below belong to exactly this
// formula.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

// SHA-1 appends one marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block (55
// + 1 + 8) while 56 spill into a second. 119 and 120 repeat that edge one block later; 63, 64, 65
// and 128 sit around full blocks.
TEST(QnetSha1, VectorsAcrossEveryPaddingBoundary) {
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},   {55, "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {56, "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},  {63, "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},  {65, "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
        {119, "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"}, {120, "82134b02fb3f702491be9bed581eeab59334acb2"},
        {128, "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha1_hex(pattern(c.length)), c.digest) << c.length << " bytes";
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes is exactly 15,625 blocks, so the padding takes a block of its own.
    EXPECT_EQ(sha1_hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    uint8_t out[QNET_SHA1_BYTES];
    // A null pointer is allowed when the length is zero and must give the same digest as the empty
    // string.
    qnet_sha1(nullptr, 0, out);
    EXPECT_EQ(hex(out, sizeof out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(QnetWs, AcceptKeyReproducesTheRfcExample) {
    char out[QNET_WS_ACCEPT_KEY_BYTES];
    ASSERT_EQ(qnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // The handshake appends a 36-character GUID to the key before hashing. A key of 91 characters
    // makes 127 and is accepted; one of 92 makes 128 and is refused.
    std::string longest(127 - 36, 'k'), too_long(128 - 36, 'k');
    EXPECT_EQ(qnet_ws_accept_key(longest.c_str(), out), 0);
    EXPECT_EQ(qnet_ws_accept_key(too_long.c_str(), out), -1);
    EXPECT_EQ(qnet_ws_accept_key(nullptr, out), -1);
    EXPECT_EQ(qnet_ws_accept_key("x", nullptr), -1);
}

TEST(QnetWs, Base64Padding) {
    char out[16];
    const uint8_t data[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    // Indexed by input length: one byte left over after the groups of three ends in two padding
    // signs, two bytes left over end in one.
    const char* expect[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    for (size_t n = 0; n <= 6; ++n) {
        ASSERT_GE(qnet_base64_encode(data, n, out, sizeof out), 0);
        EXPECT_STREQ(out, expect[n]);
    }
    // Six bytes encode to eight characters, so with the terminator the smallest buffer that works
    // is nine.
    EXPECT_EQ(qnet_base64_encode(data, 6, out, 8), -1) << "needs room for the terminator";
}

// The base header is 2 bytes, a length from 126 up adds a 16-bit field, and masking adds the
// 4-byte key: 126 masked gives 2 + 2 + 4 = 8. A length of 65536 would need the 64-bit form, which
// the writer refuses.
TEST(QnetWs, HeaderSizeForEachLengthClass) {
    const uint8_t key[4] = {1, 2, 3, 4};
    struct Case {
        size_t length;
        int plain, masked;
    } cases[] = {{0, 2, 6}, {125, 2, 6}, {126, 4, 8}, {65535, 4, 8}, {65536, -1, -1}};
    for (const Case& c : cases) {
        uint8_t h[8];
        EXPECT_EQ(qnet_ws_frame_header(h, c.length, 0, key), c.plain) << c.length;
        EXPECT_EQ(qnet_ws_frame_header(h, c.length, 1, key), c.masked) << c.length;
        // A refused length has no header to look at. Otherwise h holds the masked header, because
        // the second call wrote over the first; hence the mask bit is expected in h[1], and 0x81
        // is a final text frame.
        if (c.plain > 0) {
            EXPECT_EQ(h[0], 0x81);
            EXPECT_EQ(h[1] & 0x80, 0x80);
        }
    }
}

// Tests write frames into a and read them from b. The destructor closes whichever end is not -1,
// so a test that closes an end itself must set it to -1.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0], b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    // Takes whatever is pending at b without blocking. The socket is a stream, so frames come back
    // run together, and the tests also use this to throw away what a refused frame left behind.
    std::string drain() {
        std::string s;
        char buf[70000];
        ssize_t n;
        while ((n = recv(b, buf, sizeof buf, MSG_DONTWAIT)) > 0) s.append(buf, size_t(n));
        return s;
    }
};

TEST(QnetWs, WrittenFramesCarryTheirOwnKeyAndReadBack) {
    SocketPair sp;
    std::string text = "{\"op\":\"hello\",\"display_name\":\"Ana\"}";
    ASSERT_EQ(qnet_ws_write_text(sp.a, text.c_str(), 1), 0);
    ASSERT_EQ(qnet_ws_write_text(sp.a, text.c_str(), 1), 0);
    std::string wire = sp.drain();
    // Two header bytes and four key bytes precede a text under 126 bytes. Here the text has 35, so
    // a frame is 41 bytes and the second key starts at offset 43.
    size_t frame = 6 + text.size();
    ASSERT_EQ(wire.size(), 2 * frame);
    EXPECT_NE(wire.substr(2, 4), wire.substr(frame + 2, 4)) << "a fresh key per frame";
    for (int f = 0; f < 2; ++f) {
        std::string unmasked;
        // Undoes the masking by hand, without the reader: payload byte i was XORed with key byte i
        // % 4.
        for (size_t i = 0; i < text.size(); ++i) unmasked += char(wire[f * frame + 6 + i] ^ wire[f * frame + 2 + i % 4]);
        EXPECT_EQ(unmasked, text);
    }

    for (size_t len : {size_t(0), size_t(125), size_t(126), size_t(65535)}) {
        std::string t(len, 'x');
        // Odd lengths go out masked and even ones plain, so the reader meets both kinds in each
        // length class. The write must finish before the read starts, since both run on this
        // thread.
        ASSERT_EQ(qnet_ws_write_text(sp.a, t.c_str(), len % 2), 0);
        std::vector<char> buf(len + 1);
        int closed = 0;
        EXPECT_EQ(qnet_ws_read_text(sp.b, buf.data(), buf.size(), &closed), int(len)) << len;
        EXPECT_EQ(std::string(buf.data()), t);
    }
    std::string oversized(65536, 'y');
    EXPECT_EQ(qnet_ws_write_text(sp.a, oversized.c_str(), 1), -1);
    EXPECT_EQ(sp.drain(), "") << "nothing sent for a refused text";
    EXPECT_EQ(qnet_ws_write_text(sp.a, nullptr, 1), -1);
}

TEST(QnetWs, ReaderHandlesPingCloseAndLimits) {
    SocketPair sp;
    char buf[64];
    // A value the reader would not set itself, so the check for 0 below proves that it writes the
    // flag even when nothing is pending.
    int closed = 7;
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), 0) << "nothing pending";
    EXPECT_EQ(closed, 0);

    // An unmasked ping with a 3-byte payload. Skipping it returns 0, just like an idle socket; the
    // next read finding "after" shows that the payload was consumed too.
    const char ping[] = {char(0x89), 3, 'a', 'b', 'c'};
    send(sp.a, ping, sizeof ping, 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), 0) << "ping skipped";
    qnet_ws_write_text(sp.a, "after", 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "after");

    qnet_ws_write_text(sp.a, "too long for four", 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, 4, &closed), -1);
    // Clears any rest of the refused frame, so that the next case starts at a frame boundary.
    sp.drain();

    // The length code 127 announces an 8-byte length, here 65536. No payload follows, so the
    // refusal has to come from the header alone.
    const char huge[] = {char(0x81), 127, 0, 0, 0, 0, 0, 1, 0, 0};
    send(sp.a, huge, sizeof huge, 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), -1) << "64-bit form";
    sp.drain();

    // A well-formed binary frame is still an error, because the reader takes only text.
    const char binary[] = {char(0x82), 1, 'z'};
    send(sp.a, binary, sizeof binary, 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), -1);
    sp.drain();

    // A close frame returns -1 like the errors above; only the closed flag tells them apart.
    const char close_frame[] = {char(0x88), 0};
    send(sp.a, close_frame, sizeof close_frame, 0);
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);

    close(sp.a);
    // Keeps the destructor from closing the same descriptor number a second time.
    sp.a = -1;
    // The close frame left the flag at 1, which would satisfy the last check without the reader
    // doing anything.
    closed = 0;
    EXPECT_EQ(qnet_ws_read_text(sp.b, buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1) << "end of stream";
}

}  // namespace
