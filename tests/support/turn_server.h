// A TURN server of our own for the ICE tests: Debian's coturn, started on 127.0.0.1 with a
// generated configuration (long-term credentials, UDP only, loopback peers allowed, relay ports
// in a small range) in a temporary directory, and killed when the object goes. The constructor
// returns once the server answers a STUN binding request, or gives up (ok() false, error() says
// why); a missing turnserver program is reported so the test can skip.
#pragma once

#include <memory>
#include <string>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"

class TurnServer {
public:
    // also_listen: one more address to listen on besides 127.0.0.1 (a namespace's own address,
    // for clients bound to it).
    explicit TurnServer(const std::string& also_listen = {});
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    static bool installed();
    int port() const { return port_; }
    const char* user() const { return "psxtest"; }
    const char* password() const { return "relay-pass"; }
    // What the server printed and logged so far: its sessions, allocations, permissions and, as
    // each session ends, its packet counts.
    std::string log() const;

private:
    bool start_on(int port, int relay_base);
    std::string also_listen_;
    TempDir dir_;
    std::unique_ptr<BackgroundChild> child_;
    int port_ = -1;
    std::string error_;
};
