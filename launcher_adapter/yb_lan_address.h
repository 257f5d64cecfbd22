// This machine's addresses for the netplay page: the IPv4 addresses of its interfaces that are up
// and not loopback (collected afresh on every call, one entry per address text, in the order the
// system lists its interfaces), and its public address as an HTTP address-echo service sees it.
// The service is a setting ("host" or "host:port", port 80 by default); the exchange is one
// request and one read, each bounded by a 3 s socket time-out, and any failure is just 0.
#pragma once

#include <ifaddrs.h>

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_netplay_api.h"

enum : int32_t {
    YB_LOCAL_ADDRESS_CAP = 32,
    YB_ADDRESS_ECHO_TIMEOUT_S = 3,
    YB_ADDRESS_ECHO_REPLY_BYTES = 1023,
};

// The echo service asked when the setting is empty.
extern const char kYbDefaultAddressEcho[];

struct YbLocalAddressList {
    MirvekLauncherCNetplayLocalAddress entries[YB_LOCAL_ADDRESS_CAP];
    int32_t count;
};

// Appends the usable IPv4 addresses of an interface list (as getifaddrs gives it) to list.
void yb_np_collect_from_ifaddrs(const ifaddrs* interfaces, YbLocalAddressList* list);
// Appends this machine's current addresses (nothing when list is null or the system fails).
void yb_np_collect_local_addresses(YbLocalAddressList* list);
// The first local address, or "Unavailable" and 0.
int yb_np_local_ip(void* user, char* buffer, size_t size);
int yb_np_local_address_get(void* user, int index, MirvekLauncherCNetplayLocalAddress* out);
// The address an echo service reports; 1, or 0 with buffer unchanged.
int yb_np_external_ip(void* user, char* buffer, size_t size);
// The address text of an echo reply (the body after the first blank line, or all of it):
// digits and full stops from the first of them, at most 63; false when there are none.
bool yb_np_address_from_echo_reply(const char* reply, char* out, size_t size);
