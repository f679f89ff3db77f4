#include "core/osc/QRBPeerShares.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

// `address` with all but its first `bits` bits cleared, as text, then "/bits".
std::string prefixText(int family, const uint8_t* address, size_t bytes, int bits) {
    uint8_t masked[16] = {};
    std::memcpy(masked, address, bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const int kept = std::max(0, std::min(8, bits - int(i) * 8));
        masked[i] &= uint8_t(0xff00 >> kept);
    }
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, masked, text, sizeof text)) return {};
    return std::string(text) + "/" + std::to_string(bits);
}

}  // namespace

std::vector<std::string> QRBPeerGroups(const std::string& address) {
    const size_t scope = address.find('%');
    const std::string bare = address.substr(0, scope);
    in6_addr v6{};
    in_addr v4{};
    const uint8_t* v4Bytes = nullptr;
    if (bare.find(':') != std::string::npos) {
        if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return {address};
        if (IN6_IS_ADDR_V4MAPPED(&v6)) v4Bytes = &v6.s6_addr[12];
    } else if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        v4Bytes = reinterpret_cast<const uint8_t*>(&v4);
    } else {
        return {address};
    }
    std::vector<std::string> groups;
    if (v4Bytes) {
        for (int bits : {8, 16, 24}) groups.push_back(prefixText(AF_INET, v4Bytes, 4, bits));
        char text[INET_ADDRSTRLEN];
        groups.push_back(inet_ntop(AF_INET, v4Bytes, text, sizeof text) ? text : address);
        return groups;
    }
    if (IN6_IS_ADDR_LINKLOCAL(&v6)) {
        // Every interface's link has the same addresses: the interface tells the links apart.
        const std::string interface = scope == std::string::npos ? "" : address.substr(scope);
        groups.push_back(prefixText(AF_INET6, v6.s6_addr, 16, 10) + interface);
        groups.push_back(address);
        return groups;
    }
    for (int bits : {32, 48, 56, 64}) groups.push_back(prefixText(AF_INET6, v6.s6_addr, 16, bits));
    groups.push_back(address);
    return groups;
}
