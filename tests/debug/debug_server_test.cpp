// The debug server as a client meets it: a server on a free loopback port, polled by the test's
// own thread standing in for the main loop, and a client thread that sends raw bytes and reads
// until the server closes. quit runs in a separate host process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exec_state.h"
#include "base/frame_count.h"
#include "debug/debug_hooks.h"
#include "debug/debug_hex_arg.h"
#include "debug/debug_json_args.h"
#include "debug/debug_text.h"
#include "debug/debug_phase_sampler.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

class DebugServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session_.start()); port_ = session_.port; }
    void TearDown() override { session_.stop(); }
    // The client runs on its own thread while this one polls as the main loop does.
    std::string request(const std::string& bytes) { return session_.request(bytes); }
    DebugServerSession session_;
    int port_ = 0;
};

std::string main_ping() {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"id\":0,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u}\n",
                  (unsigned long long)s_frame_count, (unsigned long long)psx_unknown_dispatch_count(),
                  psx_unknown_dispatch_unique_count());
    return text;
}

TEST_F(DebugServer, AnswersEachRequestAsTheProtocolSays) {
    s_frame_count = 1234;
    const std::string io_ping = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
    const std::string too_long = "{\"ok\":false,\"err\":\"request too long\"}\n";
    // A line longer than the request buffer, whole, and a valid command that only gets that long
    // after its first 8,191 bytes (run cut short it would be another request).
    const std::string long_line = std::string(200000, 'a') + "\n";
    const std::string long_command = "{\"cmd\":\"nosuch\",\"id\":4,\"pad\":\"" + std::string(8200, 'p') + "\"}\n";
    const std::string long_ping = "{\"cmd\":\"ping\",\"pad\":\"" + std::string(9000, 'p') + "\"}\n";
    // The longest request the protocol allows, 8,191 characters before its newline, and one more.
    const std::string head = "{\"cmd\":\"nosuch\",\"id\":4,\"pad\":\"";
    const std::string longest = head + std::string(DEBUG_REQUEST_MAX - head.size() - 2, 'p') + "\"}";
    ASSERT_EQ(longest.size(), size_t(DEBUG_REQUEST_MAX));
    struct Case {
        std::string sent, reply;
    } cases[] = {
        {"{\"cmd\":\"ping\",\"id\":7}\n", io_ping},
        {"ping\n", main_ping()},
        {"ping\r\n", main_ping()},
        {"ping  \n", main_ping()},
        {"{\"cmd\":\"nosuch\",\"id\":3}\n", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"Pause\",\"id\":3}\n", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"pause\",\"id\":5}\n",
         "{\"id\":5,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
        {"{\"cmd\":\"continue\",\"id\":6}\n",
         "{\"id\":6,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
        {"{\"cmd\":\"step\",\"id\":\"0x10\"}\n",
         "{\"id\":16,\"ok\":false,\"error\":\"step is removed; query a ring buffer over the window of interest "
         "instead of advancing N frames synchronously\"}\n"},
        {"{\"cmd\":\"run_to_frame\"}\n",
         "{\"id\":0,\"ok\":false,\"error\":\"run_to_frame is removed; use frame_range / read_frame_ram against the "
         "live frame ring buffer instead\"}\n"},
        {"\n", ""},
        {"\r\n", ""},
        {"{\"cmd\":\"synth_recurse\",\"id\":1}\n", ""},
        // Only the first of two requests on one connection runs.
        {"{\"cmd\":\"pause\",\"id\":1}\n{\"cmd\":\"nosuch\",\"id\":2}\n",
         "{\"id\":1,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
        // Over-long lines are refused whole, and the whole reply arrives (the rest of the line is
        // read, so closing never resets the connection under the reply).
        {long_line, too_long},
        {long_command, too_long},
        {long_ping, too_long},
        {longest + "\n", "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {longest + "\r\n", "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{" + longest + "\n", too_long},
    };
    for (const Case& c : cases) EXPECT_EQ(request(c.sent), c.reply) << c.sent;
    EXPECT_EQ(std::string("{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n").size(), 48u);
    EXPECT_GT(debug_server_send_stall_ms() + 1, 0u);
}

TEST_F(DebugServer, UnpolledRequestGetsTheBusyReplyAndRunsLater) {
    debug_server_set_waits_for_test(20, 3, 5000);
    // Nobody polls: the I/O thread gives up after three slices.
    std::string reply = debug_client_exchange(port_, "{\"cmd\":\"pause\",\"id\":9}\n");
    EXPECT_EQ(reply, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(reply.size(), 40u);
    // The request stays pending; the next poll runs it, and a later request still works.
    debug_server_poll(nullptr, 0, 0);
    EXPECT_EQ(request("{\"cmd\":\"nosuch\",\"id\":4}\n"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
}

// Reads from a client socket until the server closes it; false when ceiling_ms passes first.
bool closed_by_server(int fd, int ceiling_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char byte;
        if (recv(fd, &byte, 1, 0) <= 0) return true;
    }
    return false;
}

TEST_F(DebugServer, SilentClientsHoldOnlyTheirOwnConnection) {
    // Waiting for a line longer than the test: a request is served only if silent clients do not
    // stand in its way.
    debug_server_set_waits_for_test(1000, 30, CHILD_EVENT_CEILING_MS);
    std::vector<int> silent;
    for (int i = 0; i < 20; i++) {  // more than the connections read at once
        silent.push_back(debug_client_connect(port_));
        ASSERT_GE(silent.back(), 0);
    }
    EXPECT_EQ(request("{\"cmd\":\"nosuch\",\"id\":8}\n"), "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(request("{\"cmd\":\"nosuch\",\"id\":9}\n"), "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n");
    // With a short receive time-out every silent client is let go, without a reply.
    debug_server_set_waits_for_test(1000, 30, 100);
    for (int fd : silent) {
        EXPECT_TRUE(closed_by_server(fd, CHILD_EVENT_CEILING_MS)) << "waiting for the server to close a silent client";
        close(fd);
    }
}

TEST_F(DebugServer, BadInputCostsOnlyItsOwnConnection) {
    debug_server_set_waits_for_test(1000, 30, 200);
    const std::string unknown0 = "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n";
    // A client that never sends holds nothing for long: the next one is served.
    int silent = debug_client_connect(port_);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(request("{\"cmd\":\"nosuch\",\"id\":8}\n"), "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n");
    close(silent);
    // Over-long line without a newline: refused once the client stops sending.
    EXPECT_EQ(request(std::string(20000, 'a')), "{\"ok\":false,\"err\":\"request too long\"}\n");
    EXPECT_EQ(request("{\"cmd\":\n"), unknown0);
    // A NUL inside the line ends the request there; the newline after it still ends the line.
    EXPECT_EQ(request(std::string("{\"cmd\":\"pa\0use\"}\n", 17)), unknown0);
    std::string garbage;
    for (int i = 0; i < 3000; i++) garbage.push_back(char((i * 131 + 7) & 0xFF));
    garbage.push_back('\n');
    std::string reply = request(garbage);
    EXPECT_TRUE(reply.empty() || reply.find("\"ok\":false") != std::string::npos) << reply;
    // The server still answers.
    EXPECT_EQ(request("ping\n"), main_ping());
}

// Waits on a condition with the generous ceiling; false when it never held.
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string unknown(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n"; }

// Beside a client that never reads a 4 MB reply, a flood of connections and a request the main
// thread answers too late, a normal client gets its own replies: the I/O thread blocks on none of
// them, evicts no waiting client for a newer one, and gives no client another's reply.
TEST_F(DebugServer, SlowAndHostileClientsCostOnlyThemselves) {
    DebugServerPoller main_loop;
    // The reader that never reads is held (not dropped) until the stall limit is lowered below.
    debug_server_set_send_stall_for_test(60000);
    const uint32_t drops_before = debug_server_get_tcp_drops();
    // A receive buffer too small for a big reply, which this client then never reads.
    const int hog = debug_client_connect(port_, 4096);
    ASSERT_GE(hog, 0);
    const std::string big = "{\"cmd\":\"read_ram\",\"id\":20,\"addr\":\"0x80000000\",\"len\":2097152}\n";
    ASSERT_EQ(send(hog, big.data(), big.size(), MSG_NOSIGNAL), ssize_t(big.size()));
    // Its reply is being sent (the main thread has run it) while others are served.
    ASSERT_TRUE(eventually([&] { return debug_client_exchange(port_, "{\"cmd\":\"nosuch\",\"id\":21}\n") == unknown(21); }));
    for (int id = 22; id < 27; id++) EXPECT_EQ(debug_client_exchange(port_, "{\"cmd\":\"nosuch\",\"id\":" + std::to_string(id) + "}\n"), unknown(id));
    EXPECT_EQ(debug_server_get_tcp_drops(), drops_before) << "the reader that does not read is still held";
    debug_server_set_send_stall_for_test(200);
    EXPECT_TRUE(eventually([&] { return debug_server_get_tcp_drops() == drops_before + 1; }))
        << "waiting for the server to drop the client that does not read";
    EXPECT_TRUE(closed_by_server(hog, CHILD_EVENT_CEILING_MS)) << "waiting for the dropped client's connection to end";
    close(hog);

    // A client that connects, waits 200 ms and then sends keeps its place against a flood: a
    // process reconnecting as fast as it can, and more silent connections than the server serves.
    const int patient = debug_client_connect(port_);
    ASSERT_GE(patient, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Never blocked by a full backlog: each attempt waits at most 10 ms for its connection.
    auto connect_briefly = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
        return fd;
    };
    std::vector<int> silent;
    for (int i = 0; i < 40; i++) silent.push_back(connect_briefly());
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int i = 0; i < 2000 && flooding; i++) close(connect_briefly());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string mine = "{\"cmd\":\"nosuch\",\"id\":30}\n";
    ASSERT_EQ(send(patient, mine.data(), mine.size(), MSG_NOSIGNAL), ssize_t(mine.size()));
    std::string reply;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
         std::chrono::steady_clock::now() < until;) {
        pollfd p{patient, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t n = recv(patient, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    flooding = false;
    flood.join();
    close(patient);
    for (int fd : silent) close(fd);
    EXPECT_EQ(reply, unknown(30));

    // A request the main thread does not take in time gets the busy reply; when the main thread
    // runs it later its reply is dropped, and the next client gets its own.
    debug_server_set_waits_for_test(20, 5, 5000);
    main_loop.pause(true);
    EXPECT_EQ(debug_client_exchange(port_, "{\"cmd\":\"nosuch\",\"id\":31}\n"), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    main_loop.pause(false);
    debug_server_set_waits_for_test(1000, 30, 5000);
    EXPECT_EQ(debug_client_exchange(port_, "{\"cmd\":\"nosuch\",\"id\":32}\n"), unknown(32));
    EXPECT_EQ(debug_client_exchange(port_, "{\"cmd\":\"nosuch\",\"id\":33}\n"), unknown(33));
}

TEST(DebugServerStart, PortTakenPrintsTheBindFailureAndDoesNotListen) {
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    testing::internal::CaptureStdout();
    EXPECT_EQ(debug_server_init(port), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: debug server bind(" + std::to_string(port) + ") FAILED\n");
    int listening = -1, got_port = 0, error = 0;
    debug_server_get_status(&listening, &got_port, &error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(got_port, port);
    EXPECT_EQ(error, EADDRINUSE);
    debug_server_shutdown();
    close(taken);
}

TEST(DebugServerStart, ArmsTheFunctionTraceFromTheEnvironment) {
    ScopedEnv arm("PSX_FNTRACE_ARM", "0x80010000, 0x80020000");
    fntrace_arm_clear();
    testing::internal::CaptureStdout();
    debug_server_init(free_loopback_tcp_port());
    testing::internal::GetCapturedStdout();
    debug_server_shutdown();
    ASSERT_EQ(fntrace_arm_count(), 2u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
    EXPECT_EQ(fntrace_arm_get(1), 0x80020000u);
    fntrace_arm_clear();
}

TEST(DebugServerStart, StoppedServerDoesNotListenAndPollsReturn) {
    debug_server_shutdown();
    int listening = -1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
    debug_server_poll(nullptr, 0, 0);
    EXPECT_EQ(debug_server_is_connected(), 0);
}

TEST(DebugJsonArgs, IntReaderTable) {
    struct Case {
        const char* json;
        int expected;
    } cases[] = {
        {"{\"count\":\"0x10\"}", 16}, {"{\"count\":x}", -7},     {"{\"count\":010}", 8},
        {"{\"count\":42}", 42},       {"{\"count\" : -3}", -3},  {"{\"other\":5}", -7},
        {"{\"count\":\"12\"}", 12},   {"{\"count\":0X1f}", 31}, {"{\"count\":}", -7},
        // 32-bit patterns keep their bits; anything wider saturates instead of wrapping round.
        {"{\"count\":2147483648}", INT_MIN}, {"{\"count\":0xFFFFFFFF}", -1}, {"{\"count\":4294967297}", INT_MAX},
        {"{\"count\":9223372036854775807}", INT_MAX}, {"{\"count\":-2147483649}", INT_MIN},
        {"{\"count\":-9223372036854775808}", INT_MIN}, {"{\"count\":99999999999999999999}", INT_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(json_get_int(c.json, "count", -7), c.expected) << c.json;
}

// A bounded field: the value in its range, else why not, and nothing read.
TEST(DebugJsonArgs, RangedReaderTable) {
    struct Case {
        const char* json;
        int result;
        long long value;  // what *out holds afterwards (77: untouched)
    } cases[] = {
        {"{\"slot\":0}", JSON_NUMBER_OK, 0},
        {"{\"slot\":11}", JSON_NUMBER_OK, 11},
        {"{\"slot\":\"0xB\"}", JSON_NUMBER_OK, 11},
        {"{\"slot\" : 3,\"x\":1}", JSON_NUMBER_OK, 3},
        {"{\"slot\":12}", JSON_NUMBER_OUT_OF_RANGE, 12},
        {"{\"slot\":-1}", JSON_NUMBER_OUT_OF_RANGE, -1},
        {"{\"slot\":\"4294967295\"}", JSON_NUMBER_OUT_OF_RANGE, 4294967295ll},
        {"{\"slot\":4294967308}", JSON_NUMBER_OUT_OF_RANGE, 4294967308ll},  // 12 + 2^32 never wraps to 12
        {"{\"slot\":99999999999999999999}", JSON_NUMBER_OUT_OF_RANGE, LLONG_MAX},
        {"{\"slot\":\"3x\"}", JSON_NUMBER_NOT_A_NUMBER, 77},
        {"{\"slot\":3.5}", JSON_NUMBER_NOT_A_NUMBER, 77},
        {"{\"slot\":two}", JSON_NUMBER_NOT_A_NUMBER, 77},
        {"{\"slot\":}", JSON_NUMBER_NOT_A_NUMBER, 77},
        {"{\"other\":1}", JSON_NUMBER_MISSING, 77},
    };
    for (const Case& c : cases) {
        long long value = 77;
        EXPECT_EQ(json_get_ranged(c.json, "slot", 0, 11, &value), c.result) << c.json;
        EXPECT_EQ(value, c.value) << c.json;
    }
}

// Hexadecimal arguments never wrap at 32 bits: a wider value saturates, whatever its length.
TEST(DebugJsonArgs, HexArgumentsSaturateAtThirtyTwoBits) {
    struct Case {
        const char* json;
        int present;
        uint32_t value;
    } cases[] = {
        {"{\"addr\":\"0x80010000\"}", 1, 0x80010000u},
        {"{\"addr\":\"8001000B\"}", 1, 0x8001000Bu},
        {"{\"addr\":\"0x18010000B\"}", 1, 0xFFFFFFFFu},
        {"{\"addr\":\"0xFFFFFFFFFFFFFFFFFFFF\"}", 1, 0xFFFFFFFFu},
        {"{\"addr\":\"0x000000000000000000000000000000000000000000000000000000000000080010000\"}", 1, 0xFFFFFFFFu},
        {"{\"addr\":2147483648}", 1, 0x80000000u},
        {"{\"addr\":6442450944}", 1, 0xFFFFFFFFu},  // 0x180000000 as decimal
        {"{\"addr\":\"zz\"}", 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(json_get_hex_text(c.json, "addr", 16, &value), c.present) << c.json;
        if (c.present) EXPECT_EQ(value, c.value) << c.json;
        int present = 0;
        const uint32_t hex = json_get_hex(c.json, "addr", 5, &present);
        EXPECT_EQ(present, 1) << c.json;
        EXPECT_EQ(hex, c.present ? c.value : 0u) << c.json;
    }
}

TEST(DebugJsonArgs, StringReaderTable) {
    struct Case {
        const char* json;
        int capacity;
        const char* expected;  // null: key missing
    } cases[] = {
        {"{\"addr\":2147483648}", 32, "0x80000000"},
        {"{\"addr\":\"2147483648\"}", 32, "2147483648"},
        {"{\"addr\":\"0x80010000\"}", 32, "0x80010000"},
        {"{\"addr\":abc}", 32, "abc"},
        {"{\"addr\":,\"x\":1}", 32, ""},
        {"{\"addr\":}", 32, ""},
        {"{\"addr\":\"a\\\"b\"}", 32, "a\\"},
        {"{\"addr\":\"abcdefghij\"}", 4, "abc"},
        {"{\"addr\":123456}", 5, "0x1E"},
        {"{\"other\":1}", 32, nullptr},
    };
    for (const Case& c : cases) {
        char out[64] = "untouched";
        const char* got = json_get_str(c.json, "addr", out, c.capacity);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << c.json;
        } else {
            ASSERT_NE(got, nullptr) << c.json;
            EXPECT_STREQ(got, c.expected) << c.json;
        }
    }
}

TEST(DebugJsonArgs, EscapeAndWordArray) {
    char out[1024];
    json_escape_string(out, "a\"b\\c\n\x01");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000A\\u0001");
    json_escape_string(out, nullptr);
    EXPECT_STREQ(out, "");
    // An escape that does not fit is left out whole.
    std::string long_text(1022, 'x');
    long_text += "\"";
    json_escape_string(out, long_text.c_str());
    EXPECT_EQ(std::strlen(out), 1022u);

    char buf[64];
    int pos = 0;
    const uint32_t words[] = {0x80010000u, 0x1Fu};
    append_word_array(buf, sizeof buf, &pos, words, 2);
    EXPECT_STREQ(buf, "[\"0x80010000\",\"0x0000001F\"]");
    EXPECT_EQ(pos, int(std::strlen(buf)));
}

TEST(DebugRequest, CutsTheFirstLine) {
    struct Case {
        std::string held;
        int length;
        std::string request;
    } cases[] = {
        {"ping\n", 4, "ping"},
        {"ping\r\nmore\n", 4, "ping"},
        {"\r\n", 0, ""},
        {"\n", 0, ""},
        {"ping", DEBUG_REQUEST_MORE, ""},
        {"\r", DEBUG_REQUEST_MORE, ""},
    };
    for (const Case& c : cases) {
        char buf[DEBUG_LINE_MAX + 1];
        std::memcpy(buf, c.held.data(), c.held.size());
        buf[c.held.size()] = '\0';
        int len = debug_request_cut(buf, int(c.held.size()));
        EXPECT_EQ(len, c.length) << c.held;
        if (len >= 0) {
            EXPECT_EQ(std::string(buf), c.request);
        }
    }
    // The longest request, 8,191 characters, fits with its line end; one more does not.
    struct Long {
        std::string line;
        int length;
    } longs[] = {
        {std::string(DEBUG_REQUEST_MAX, 'a') + "\n", DEBUG_REQUEST_MAX},
        {std::string(DEBUG_REQUEST_MAX, 'a') + "\r\n", DEBUG_REQUEST_MAX},
        {std::string(DEBUG_REQUEST_MAX + 1, 'a') + "\n", DEBUG_REQUEST_TOO_LONG},
        {std::string(DEBUG_REQUEST_MAX, 'a') + "\r", DEBUG_REQUEST_MORE},
        {std::string(DEBUG_LINE_MAX, 'a'), DEBUG_REQUEST_TOO_LONG},
    };
    for (const Long& c : longs) {
        char buf[DEBUG_LINE_MAX + 1];
        std::memcpy(buf, c.line.data(), c.line.size());
        buf[c.line.size()] = '\0';
        EXPECT_EQ(debug_request_cut(buf, int(c.line.size())), c.length) << c.line.size();
    }
}

// Reads one command's reply straight from the request cycle's reply functions, through a server.
TEST_F(DebugServer, PhaseProfileWindowRules) {
    struct Case {
        const char* window;
        int expected;
    } cases[] = {{"", 10}, {",\"window\":0", 1}, {",\"window\":-5", 1}, {",\"window\":100", 62}, {",\"window\":62", 62}};
    for (const Case& c : cases) {
        std::string reply = request(std::string("{\"cmd\":\"phase_profile\",\"id\":2") + c.window + "}\n");
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(reply, &v, &error)) << reply << error;
        ASSERT_NE(v.get("window_s"), nullptr) << reply;
        EXPECT_EQ(v.get("window_s")->text, std::to_string(c.expected)) << reply;
    }
    // Samples taken one second ago are counted; with no known phase they are all "other".
    phase_sampler_reset_for_test();
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 0;  // whatever an earlier test left the machine doing
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    for (int i = 0; i < 4; i++) phase_sampler_take(uint64_t(ts.tv_sec) - 1);
    g_exec_phase = saved_phase;
    std::string reply = request("{\"cmd\":\"phase_profile\",\"id\":3}\n");
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(reply, &v, &error)) << reply;
    EXPECT_GE(std::stoll(v.get("samples")->text), 4) << reply;
    EXPECT_EQ(v.get("samples")->text, v.get("other_samples")->text) << reply;
    EXPECT_EQ(v.get("other_share")->text, "1.0000") << reply;
    EXPECT_EQ(v.get("interp_share")->text, "0.0000") << reply;
}

TEST_F(DebugServer, PhaseHotNamesItsSetAndKeepsAtLeastOneEntry) {
    std::string reply = request("{\"cmd\":\"phase_hot\",\"id\":4,\"set\":\"static\",\"top\":0}\n");
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":", 0), 0u) << reply;
    reply = request("{\"cmd\":\"phase_hot\",\"id\":4}\n");
    EXPECT_EQ(reply.rfind("{\"id\":4,\"ok\":true,\"set\":\"native\"", 0), 0u) << reply;
}

std::string reply_of(void (*handler)(int, const char*), int id, const char* request) {
    debug_server_begin_reply_for_test();
    handler(id, request);
    size_t length = 0;
    const char* text = debug_server_end_reply_for_test(id, &length);
    return std::string(text, length);
}

uint32_t hot_slot(uint32_t addr) { return ((addr >> 2) * 0x9E3779B1u) & 0xFFFu; }

TEST(DebugPhaseHot, KeepsTheTopEntriesWithEqualCountsInSlotOrder) {
    // Static code samples name the last entered function.
    phase_sampler_reset_for_test();
    const int32_t saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const uint32_t a = 0x80010000u, b = 0x80020040u, c = 0x80030080u;
    ASSERT_NE(hot_slot(a), hot_slot(b));
    const uint32_t first = hot_slot(a) < hot_slot(b) ? a : b, second = first == a ? b : a;
    for (uint32_t addr : {a, a, b, b, c, c, c}) {
        g_psx_last_fn_entry = addr;
        phase_sampler_take(1);
    }
    g_psx_last_fn_entry = 0;
    g_exec_phase = saved_phase;

    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "{\"id\":6,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":7,\"hash_drops\":0,\"top\":["
                  "{\"addr\":\"0x%08X\",\"samples\":3,\"share\":0.4286},{\"addr\":\"0x%08X\",\"samples\":2,\"share\":0.2857},"
                  "{\"addr\":\"0x%08X\",\"samples\":2,\"share\":0.2857}]}\n",
                  c, first, second);
    EXPECT_EQ(reply_of(phase_hot_command, 6, "{\"set\":\"sx\",\"top\":5}"), expected);
    // top 0 keeps one entry: the hottest.
    std::snprintf(expected, sizeof expected,
                  "{\"id\":6,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":7,\"hash_drops\":0,\"top\":["
                  "{\"addr\":\"0x%08X\",\"samples\":3,\"share\":0.4286}]}\n",
                  c);
    EXPECT_EQ(reply_of(phase_hot_command, 6, "{\"set\":\"static\",\"top\":0}"), expected);
    EXPECT_EQ(reply_of(phase_hot_command, 6, "{}"),
              "{\"id\":6,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":0,\"hash_drops\":0,\"top\":[]}\n");
}

TEST(DebugReplyBuffer, LinesThatWouldPassTheCapAreDroppedAloneAndTheReplySaysSo) {
    debug_server_begin_reply_for_test();
    debug_server_send_line("first");
    const std::string big(40u << 20, 'b');
    debug_server_send_line(big.c_str());  // 40 MiB fits under the 64 MiB cap
    debug_server_send_line(big.c_str());  // 80 MiB would not: dropped
    debug_server_send_fmt("%s-%d", "last", 7);
    const std::string formatted(70000, 'f');  // longer than the formatting buffer
    debug_server_send_fmt("%s", formatted.c_str());
    size_t length = 0;
    const char* text = debug_server_end_reply_for_test(5, &length);
    const std::string cut = "{\"id\":5,\"ok\":false,\"error\":\"reply too large\"}\n";
    const std::string expected = "first\n" + big + "\nlast-7\n" + formatted + "\n" + cut;
    ASSERT_EQ(length, expected.size());
    EXPECT_TRUE(std::string(text, length) == expected);
    // A one-line reply over the cap is the error alone, not nothing; it fits even when the lines
    // before it filled the buffer up to the cap.
    debug_server_begin_reply_for_test();
    const std::string over((64u << 20) + 1, 'o');
    debug_server_send_line(over.c_str());
    text = debug_server_end_reply_for_test(6, &length);
    EXPECT_EQ(std::string(text, length), "{\"id\":6,\"ok\":false,\"error\":\"reply too large\"}\n");
    debug_server_begin_reply_for_test();
    const std::string most((64u << 20) - 300, 'm');
    debug_server_send_line(most.c_str());
    debug_server_send_line(std::string(200, 'n').c_str());
    text = debug_server_end_reply_for_test(7, &length);
    const std::string cut7 = "{\"id\":7,\"ok\":false,\"error\":\"reply too large\"}\n";
    ASSERT_EQ(length, most.size() + 1 + cut7.size());
    EXPECT_EQ(std::string(text + most.size() + 1, cut7.size()), cut7);
    // Outside a command nothing is appended.
    debug_server_send_line("stray");
    debug_server_begin_reply_for_test();
    debug_server_end_reply_for_test(0, &length);
    EXPECT_EQ(length, 0u);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DebugServerHost, QuitAnswersThenTheHostExitsWithTheTcpQuitOrigin) {
    TempDir dir;
    int port = free_loopback_tcp_port();
    BackgroundChild host({PSX_DEBUG_SERVER_HOST, dir.path().string(), std::to_string(port)});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << host.out() << host.err();
    EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":11}\n"), "{\"id\":11,\"ok\":true}\n");
    EXPECT_EQ(host.wait_exit(CHILD_EVENT_CEILING_MS), 0);
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text((dir.path() / "psx_last_run_report.json").string()), &report, &error)) << error;
    ASSERT_NE(report.get("exit_origin"), nullptr);
    EXPECT_EQ(report.get("exit_origin")->text, "tcp_quit");
    ASSERT_NE(report.get("reason"), nullptr);
    EXPECT_EQ(report.get("reason")->text, "atexit");
}

// A host started by a relative path keeps, as its install folder, the folder it was started from,
// whatever folder it moves to after: the working folder it moves to is the client's, and a
// working folder inside the install folder stays out of reach.
TEST(DebugServerHost, AHostStartedByARelativePathKeepsTheFolderItStartedFrom) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path own = fs::path(PSX_DEBUG_SERVER_HOST).parent_path();
    const fs::path linked = fs::path(child_program_in(dir.path() / "bin", PSX_DEBUG_SERVER_HOST)).parent_path();
    fs::create_directories(dir.path() / "work");
    fs::create_directories(linked / "work");
    struct Case {
        const char* name;
        fs::path start_in, work;
        std::string reply;
    } cases[] = {
        {"from its own folder, into another", own, dir.path() / "work",
         R"({"id":1,"ok":true,"file":"notes.json","entries":0})"},
        {"through a link, into a folder beneath the link's", linked, linked / "work",
         R"({"id":1,"ok":false,"error":"unsafe path: notes.json: is in the install folder ()" + linked.string() +
             R"(), which the runtime keeps; not replaced"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.work / "notes.json") << "the user's";
        const int port = free_loopback_tcp_port();
        const std::string program = "./" + fs::path(PSX_DEBUG_SERVER_HOST).filename().string();
        BackgroundChild host({"env", "-C", c.start_in.string(), program, c.work.string(), std::to_string(port)});
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(host.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
            << host.out() << host.err();
        std::string reply = debug_client_exchange(port, R"({"cmd":"event_ring_dump","id":1,"path":"notes.json"})" "\n");
        while (!reply.empty() && reply.back() == '\n') reply.pop_back();
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":2}\n"), "{\"id\":2,\"ok\":true}\n");
        EXPECT_EQ(host.wait_exit(CHILD_EVENT_CEILING_MS), 0);
    }
}

// The server in a real run: psx-runtime-testrom starts it, the machine's check points serve the
// requests while the sample runs, and quit ends the run.
TEST(DebugServerHost, TestromServesRequestsFromTheMachineCheckPoints) {
    TempDir dir;
    int port = free_loopback_tcp_port();
    const std::string runtime =
        child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    const std::string game = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/game.toml";
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", runtime, "--debug-port",
                         std::to_string(port), "--headless", "--no-launcher", "--game", game, "--memcard-dir",
                         dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("LISTENING on 127.0.0.1:" + std::to_string(port), CHILD_EVENT_CEILING_MS))
        << run.out() << run.err();
    // Sent at once: the request waits for the guest's first check point.
    std::string reply = debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":12}\n");
    EXPECT_EQ(reply, "{\"id\":12,\"ok\":true}\n") << run.out() << run.err();
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
    EXPECT_EQ(run.out().find("execution completed"), std::string::npos) << run.out();
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text((dir.path() / "psx_last_run_report.json").string()), &report, &error)) << error;
    ASSERT_NE(report.get("exit_origin"), nullptr);
    EXPECT_EQ(report.get("exit_origin")->text, "tcp_quit");
}

}  // namespace
