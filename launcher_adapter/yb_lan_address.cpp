// Local and external addresses: see the header. The collector filters the system's interface list;
// the external lookup is a plain HTTP/1.1 GET whose reply must fit one read.
#include "launcher_adapter/yb_lan_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_adapter/yb_netplay_table.h"

// Answers the netplay callbacks that ask for this machine's addresses. The local calls build a
// fresh list from getifaddrs each time and take an entry from it, so no list is kept between
// calls. The external call splits the configured echo setting into host and port, makes one
// exchange over TCP and picks the address text out of the reply. The callbacks return 1 for
// success and 0 for failure.
const char kYbDefaultAddressEcho[] = "api.ipify.org";

enum : int32_t {
    ADDRESS_TEXT_BYTES = 64,
    ADDRESS_MAX_CHARS = 63,
    REQUEST_BYTES = 512,
};

static void copy_text(char* dst, size_t size, const char* src) {
    if (!dst || !size) return;
    std::snprintf(dst, size, "%s", src ? src : "");
}

/* ---------------------------------------------------------------------------------------------
 * Local addresses
 * ------------------------------------------------------------------------------------------- */

static bool listed(const YbLocalAddressList& list, const char* address) {
    for (int i = 0; i < list.count; ++i)
        if (!std::strcmp(list.entries[i].address, address)) return true;
    return false;
}

// Appends to the list without clearing it, so the caller must pass a valid count, zero for a new
// list. Entries keep the system's order, and the walk stops once the list is full.
void yb_np_collect_from_ifaddrs(const ifaddrs* interfaces, YbLocalAddressList* list) {
    if (!list) return;
    for (const ifaddrs* it = interfaces; it && list->count < YB_LOCAL_ADDRESS_CAP; it = it->ifa_next) {
        // getifaddrs may report an interface without an address, so the pointer is tested before
        // the family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        char text[ADDRESS_TEXT_BYTES];
        const in_addr* a = &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        if (!inet_ntop(AF_INET, a, text, sizeof text)) continue;
        if (!text[0] || !std::strcmp(text, "0.0.0.0") || !std::strcmp(text, "127.0.0.1") || listed(*list, text))
            continue;
        MirvekLauncherCNetplayLocalAddress& e = list->entries[list->count++];
        e = MirvekLauncherCNetplayLocalAddress{};
        copy_text(e.address, sizeof e.address, text);
        copy_text(e.interface_name, sizeof e.interface_name, it->ifa_name);
    }
}

void yb_np_collect_local_addresses(YbLocalAddressList* list) {
    if (!list) return;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return;
    yb_np_collect_from_ifaddrs(interfaces, list);
    freeifaddrs(interfaces);
}

int yb_np_local_ip(void*, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    YbLocalAddressList list{};
    yb_np_collect_local_addresses(&list);
    // The buffer gets a displayable text even though the result is 0.
    if (!list.count) {
        copy_text(buffer, size, "Unavailable");
        return 0;
    }
    copy_text(buffer, size, list.entries[0].address);
    return 1;
}

int yb_np_local_address_get(void*, int index, MirvekLauncherCNetplayLocalAddress* out) {
    if (!out || index < 0) return 0;
    *out = MirvekLauncherCNetplayLocalAddress{};
    // The list is collected again on each call, so an index may mean another address if the
    // interfaces change in between. Past the end, out has already been cleared.
    YbLocalAddressList list{};
    yb_np_collect_local_addresses(&list);
    if (index >= list.count) return 0;
    *out = list.entries[index];
    return out->address[0] ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * External address
 * ------------------------------------------------------------------------------------------- */

bool yb_np_address_from_echo_reply(const char* reply, char* out, size_t size) {
    if (!reply || !out || !size) return false;
    const char* body = std::strstr(reply, "\r\n\r\n");
    // Skips the blank line that ends the HTTP headers; a reply without one is searched from its
    // start. A body of "ip: 1.2" yields "1.2".
    const char* p = body ? body + 4 : reply;
    while (*p && !std::isdigit((unsigned char)*p) && *p != '.') ++p;
    char text[ADDRESS_MAX_CHARS + 1];
    int n = 0;
    // Stops at 63 characters, which leaves room for the terminator.
    while (n < ADDRESS_MAX_CHARS && (std::isdigit((unsigned char)p[n]) || p[n] == '.')) {
        text[n] = p[n];
        ++n;
    }
    if (!n) return false;
    text[n] = 0;
    copy_text(out, size, text);
    return true;
}

// Host and port of the echo setting: "host", "host:port" (port 1..65535); false when malformed.
static bool echo_service(std::string* host, std::string* port) {
    const std::string setting = g_lnch_address_echo.empty() ? kYbDefaultAddressEcho : g_lnch_address_echo;
    // Without a colon, substr(0, npos) takes the whole setting as the host and the port becomes
    // 80.
    const size_t colon = setting.rfind(':');
    *host = setting.substr(0, colon);
    *port = colon == std::string::npos ? "80" : setting.substr(colon + 1);
    // At most five characters, all digits, so std::stol below can neither throw nor overflow;
    // 70000 gets that far and is refused by the range test.
    if (host->empty() || port->empty() || port->size() > 5) return false;
    for (char c : *port)
        if (!std::isdigit((unsigned char)c)) return false;
    const long number = std::stol(*port);
    return number >= 1 && number <= 65535;
}

// One exchange on a connected socket; the reply text in reply (NUL-terminated), false on failure.
static bool ask(int fd, const std::string& host, char* reply) {
    char request[REQUEST_BYTES];
    const int n = std::snprintf(request, sizeof request,
                                "GET / HTTP/1.1\r\nHost: %s\r\nUser-Agent: krovaneth-netplay/1.0\r\n"
                                "Connection: close\r\n\r\n",
                                host.c_str());
    // snprintf returns the length it needed, so a result of at least the buffer size means the
    // request was cut and must not be sent.
    if (n <= 0 || (size_t)n >= sizeof request) return false;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that could end the process.
    if (send(fd, request, (size_t)n, MSG_NOSIGNAL) != n) return false;
    // reply must hold one byte more than is read here, for the terminator written below.
    const ssize_t got = recv(fd, reply, YB_ADDRESS_ECHO_REPLY_BYTES, 0);
    if (got <= 0) return false;
    reply[got] = 0;
    return true;
}

int yb_np_external_ip(void*, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    std::string host, port;
    if (!echo_service(&host, &port)) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        return 0;
    }
    char reply[YB_ADDRESS_ECHO_REPLY_BYTES + 1];
    char address[ADDRESS_TEXT_BYTES];
    bool ok = false;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        // Set before connect, because on Linux the send timeout also limits how long connecting
        // may block.
        const timeval limit{YB_ADDRESS_ECHO_TIMEOUT_S, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Each step runs only if the one before it succeeded, so address is read only after it was
        // filled; on failure the caller's buffer stays untouched.
        ok = connect(fd, found->ai_addr, found->ai_addrlen) == 0 && ask(fd, host, reply) &&
             yb_np_address_from_echo_reply(reply, address, sizeof address);
        close(fd);
    }
    freeaddrinfo(found);
    if (ok) copy_text(buffer, size, address);
    return ok ? 1 : 0;
}
