// UDP port probes and endpoint texts for the netplay pages. A probe binds a throw-away IPv4 UDP
// socket to the wildcard address and closes it at once, so nothing stays bound and the answer may
// be stale by the time the caller binds. Endpoint texts have the form host:port; the LAN lobby's
// default port is 7777 and guests use the 32 ports above it. Every failure is a return value.
#pragma once

#include <cstddef>

enum : int {
    LAUNCHER_UDP_DEFAULT_PORT = 7777,
    LAUNCHER_UDP_DEFAULT_SPAN = 32,
    LAUNCHER_UDP_GUEST_FIRST_PORT = 7778,
};

// 1 when a UDP socket can bind port (1..65535), else 0.
int launcher_udp_port_available(int port);
// The first bindable port of start .. start + span - 1 (never past 65535), or -1. A start outside
// 1..65535 becomes 7777, a span of 0 or less becomes 32.
int launcher_udp_find_free_port(int start, int span);
// Writes "0.0.0.0:<port>" for the first bindable port of 7778..7809; 0, or -1 when none is free,
// buf is null, size is below 16 or the text was cut.
int launcher_udp_prepare_guest_bind(char* buf, size_t size);
// The port after the last ':' when it is 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites buf as "<host>:<port>" keeping the host (the text before the last ':', all of it
// without one; empty becomes "0.0.0.0"); safe in place. 0, or -1 for bad arguments or a cut text.
int launcher_endpoint_set_port(char* buf, size_t size, int port);
