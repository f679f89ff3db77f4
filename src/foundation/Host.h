#pragma once
// The machine this program runs on, as other machines on the network reach it.

#include <string>

namespace foundation {

// The address of the first network interface that is up and not the loopback one, IPv4 before
// IPv6 ("192.168.1.20"); "127.0.0.1" on a machine without any network.
std::string currentHostAddress();

}  // namespace foundation
