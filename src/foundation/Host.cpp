#include "foundation/Host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace foundation {

std::string currentHostAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::string v4, v6;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET && v4.empty()) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) v4 = text;
        } else if (entry->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // Link-local addresses need their interface to be reached: not an address to give out.
            if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
            if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) v6 = text;
        }
    }
    freeifaddrs(list);
    if (!v4.empty()) return v4;
    if (!v6.empty()) return v6;
    return "127.0.0.1";
}

}  // namespace foundation
