// The networking library's one door to the operating system: IPv4 UDP sockets, polling, clocks,
// sleeping, random bytes, host:port parsing and name resolution. The session, transports, STUN,
// the LAN beacon, the RTT probes and the lobby client hold no socket code of their own.
//
// A socket handle is a plain file descriptor: negative is invalid, and a destroyed handle is set
// to -1. An endpoint is a 16-byte IPv4 socket address (port and address in network order; all
// zero means any interface). Nothing here keeps state or logs; failures come back as -1 or 0, and
// any thread may call in.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int qnet_socket_t;
static_assert(sizeof(sockaddr_in) == 16, "an endpoint is a 16-byte IPv4 socket address");

// Nothing to start on this platform; the hook exists for socket libraries that need it.
void qnet_os_startup(void);
int qnet_os_socket_valid(qnet_socket_t handle);
// A new IPv4 UDP socket, or a negative value.
qnet_socket_t qnet_os_socket_create_dgram(void);
// Closes a valid handle and sets it to -1; a missing pointer or an invalid handle is ignored.
void qnet_os_socket_destroy(qnet_socket_t* handle);
// Socket options; their results are ignored.
void qnet_os_setsockopt_reuseaddr(qnet_socket_t handle, int value);
void qnet_os_setsockopt_broadcast(qnet_socket_t handle, int flag);
void qnet_os_setsockopt_recvbuf(qnet_socket_t handle, int bytes);
int qnet_os_bind(qnet_socket_t handle, const sockaddr_in* address);
int qnet_os_set_nonblocking(qnet_socket_t handle);
// One datagram's length, or -1 with *would_block set to 1 when nothing was waiting.
int qnet_os_recvfrom(qnet_socket_t handle, void* buffer, size_t size, sockaddr_in* from, int* would_block);
int qnet_os_sendto(qnet_socket_t handle, const void* data, size_t length, const sockaddr_in* to);
// Monotonic and real-time clocks in milliseconds; 0 when the clock cannot be read.
uint64_t qnet_os_monotonic_ms(void);
uint64_t qnet_os_wall_ms(void);
// Replaces the monotonic clock for the whole process (tests step time instead of sleeping); null
// restores the system clock. Waits on sockets still take real time.
void qnet_os_set_monotonic_clock_for_test(uint64_t (*clock)(void));
void qnet_os_sleep_micros(uint32_t micros);
// 1 when the socket became readable (or reports an error or hang-up) within the timeout, 0 when
// not, -1 for a negative handle or a failed poll. A negative timeout counts as 0.
int qnet_os_poll_recv(qnet_socket_t handle, int timeout_ms);
int qnet_os_last_error(void);
// Exactly size bytes from the kernel's random source (getrandom); 0 or -1.
int qnet_os_random_bytes(void* buffer, size_t size);
// Splits "host:port" at the last colon. The port must be 0..65535 in decimal; an empty host is
// written as "0.0.0.0"; the host must fit the buffer when one is given. 0 or -1.
int qnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
// Fills an IPv4 endpoint: empty host or "0.0.0.0" is any interface, a dotted address is taken as
// it is, anything else goes through the system resolver. 0 or -1.
int qnet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out);

}  // extern "C"
