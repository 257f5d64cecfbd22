// A TCP port on 127.0.0.1 that the kernel just handed out and took back: free unless another
// process grabs it at once, which is enough for a test server that binds it next.
#pragma once

int free_loopback_tcp_port(void);
// The same for a UDP port on 127.0.0.1.
int free_loopback_udp_port(void);
