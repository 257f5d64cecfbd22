// A port on 127.0.0.1 for a test program to bind next. It comes from below the kernel's ephemeral
// range, so no socket bound to port 0 anywhere on the machine (a child runtime, a relay, a client's
// connect) can take it between this pick and that bind; and it is reserved against every other
// test process (a lock held until this process exits), so parallel tests never pick the same one.
#pragma once

int free_loopback_tcp_port(void);
// The same for a UDP port on 127.0.0.1.
int free_loopback_udp_port(void);
