// The peers' groups, nested by network, and which of them gives way to a newcomer. The servers'
// sockets meet them in QRBServerTest (PeersInAPrivateNetwork).

#include "core/osc/QRBPeerShares.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Shares = QRBPeerShares<int>;

TEST(QRBPeerGroups, NestAnAddressInItsNetworksCoarsestFirst) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"2001:db8:aa:bb:cc:dd:ee:ff",
         {"2001:db8::/32", "2001:db8:aa::/48", "2001:db8:aa::/56", "2001:db8:aa:bb::/64",
          "2001:db8:aa:bb:cc:dd:ee:ff"}},
        {"fd00:0:0:1ff::1", {"fd00::/32", "fd00::/48", "fd00:0:0:100::/56", "fd00:0:0:1ff::/64", "fd00:0:0:1ff::1"}},
        {"::1", {"::/32", "::/48", "::/56", "::/64", "::1"}},
        {"127.1.2.3", {"127.0.0.0/8", "127.1.0.0/16", "127.1.2.0/24", "127.1.2.3"}},
        // An IPv4 peer that reached an IPv6 socket is the same IPv4 peer.
        {"::ffff:192.0.2.7", {"192.0.0.0/8", "192.0.0.0/16", "192.0.2.0/24", "192.0.2.7"}},
        // Every link has the same link-local addresses: the interface tells the links apart.
        {"fe80::1234%eth0", {"fe80::/10%eth0", "fe80::1234%eth0"}},
        {"fe80::1234%eth1", {"fe80::/10%eth1", "fe80::1234%eth1"}},
        {"", {""}},
        {"not an address", {"not an address"}},
        {"fd00::zz", {"fd00::zz"}},
    };
    for (const auto& [address, groups] : cases) EXPECT_EQ(QRBPeerGroups(address), groups) << address;
}

// Holders, each address with how much it holds.
void hold(Shares& shares, const std::vector<std::pair<std::string, int>>& holders) {
    int member = 0;
    for (const auto& [address, count] : holders)
        for (int i = 0; i < count; ++i) shares.add(QRBPeerGroups(address), member++, 1);
}

// Many addresses from a format with one number, from 1.
std::vector<std::pair<std::string, int>> each(const char* format, int count, int holding = 1) {
    std::vector<std::pair<std::string, int>> holders;
    char text[64];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(text, sizeof text, format, i);
        holders.emplace_back(text, holding);
    }
    return holders;
}

TEST(QRBPeerShares, TheGroupHoldingMostWhereTheNewcomerDiffersGivesWay) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> holders;
        std::string newcomer;
        std::string giver;  // "" for none
    };
    std::vector<std::pair<std::string, int>> busySite = {{"fd00::1", 99}, {"fd00::3", 1}, {"2001:db8::1", 28}};
    const std::vector<Case> cases = {
        {"one busy machine beside its /64 neighbour", {{"fd00::1", 128}}, "fd00::2", "fd00::1"},
        {"many addresses of one /64 beside ::1", each("fd00::%x", 128), "::1", "fd00::/32"},
        {"many /64s of one /48 beside ::1", each("fd00:0:0:%x::1", 128), "::1", "fd00::/32"},
        {"many /64s of one /48 beside another site's machine", each("fd00:0:0:%x::1", 128), "fd01::1", "fd00::/32"},
        {"127.1.x.y beside 127.0.0.1", each("127.1.0.%d", 128), "127.0.0.1", "127.1.0.0/16"},
        {"IPv4-mapped 127.1.x.y beside 127.0.0.1", each("::ffff:127.1.0.%d", 128), "127.0.0.1", "127.1.0.0/16"},
        {"one link-local peer beside another of its link", {{"fe80::1%eth0", 128}}, "fe80::2%eth0", "fe80::1%eth0"},
        {"one link's peers beside another link's", each("fe80::%x%%eth0", 128), "fe80::1%eth1", "fe80::/10%eth0"},
        // Inside a busy site, its busiest machine gives way before another site loses a place.
        {"a busy machine of a site that holds most", busySite, "fd00::2", "fd00::1"},
        // The site's networks hold one each, as the newcomer's own: they are even among themselves.
        {"a newcomer of a site whose networks hold one each", each("fd00:0:0:%x::1", 128), "fd00:0:0:1::2", ""},
        {"one more than the newcomer's", {{"fd00::1", 1}, {"::1", 1}}, "::1", ""},
        {"the newcomer's own address holds most", {{"::1", 128}}, "::1", ""},
        {"nobody holds anything", {}, "::1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shares shares;
        hold(shares, c.holders);
        const Shares::Group* giver = shares.giver(QRBPeerGroups(c.newcomer), 2);
        EXPECT_EQ(giver ? giver->name : "", c.giver);
    }
}

TEST(QRBPeerShares, OnlyAGroupHoldingMoreWhereTheTwoDifferMakesWayForTheSilentLongest) {
    // A quiet client of another site beside a flood of one /64's addresses: the flood's addresses
    // hold one each, as much as a newcomer of the flood's own; the quiet client's site holds less.
    Shares shares;
    const Shares::Group* quiet = shares.add(QRBPeerGroups("::1"), 0, 1);
    const Shares::Group* busy = shares.add(QRBPeerGroups("fd00::1"), 1, 1);
    shares.add(QRBPeerGroups("fd00::1"), 2, 1);
    const Shares::Group* neighbour = shares.add(QRBPeerGroups("fd00::2"), 3, 1);
    const std::vector<std::string> newcomer = QRBPeerGroups("fd00::3");
    EXPECT_FALSE(shares.holdsMoreThan(quiet, newcomer)) << "its site holds 1, the newcomer's 3";
    EXPECT_TRUE(shares.holdsMoreThan(busy, newcomer)) << "its address holds 2, the newcomer's none";
    EXPECT_TRUE(shares.holdsMoreThan(neighbour, newcomer)) << "its address holds 1, the newcomer's none";
    EXPECT_TRUE(shares.holdsMoreThan(neighbour, QRBPeerGroups("fd00::2"))) << "its own address";
    EXPECT_FALSE(shares.holdsMoreThan(neighbour, QRBPeerGroups("fd00::1")));
    // Of an unknown newcomer, the busiest path gives way.
    EXPECT_TRUE(Shares::onBusiestPath(busy, &shares.root()));
    EXPECT_FALSE(Shares::onBusiestPath(neighbour, &shares.root()));
    EXPECT_FALSE(Shares::onBusiestPath(quiet, &shares.root()));
    EXPECT_EQ(Shares::busiestAddress(shares.giver(QRBPeerGroups("::2"), 2)), busy);
}

TEST(QRBPeerShares, GroupsCountWhatTheyCostAndGoWhenEmpty) {
    constexpr size_t kGroupCost = 100;
    QRBPeerShares<int> shares(kGroupCost);
    const std::vector<std::string> one = QRBPeerGroups("fd00::1"), other = QRBPeerGroups("fd00:0:0:1::1");
    EXPECT_EQ(shares.costOf(one, 10), 10 + 5 * kGroupCost);
    auto* first = shares.add(one, 1, 10);
    EXPECT_EQ(shares.total(), 10 + 5 * kGroupCost);
    EXPECT_EQ(shares.costOf(one, 10), 10u) << "its groups are there";
    EXPECT_EQ(shares.costOf(other, 10), 10 + 2 * kGroupCost) << "its /64 and address are new";
    auto* second = shares.add(other, 2, 20);
    shares.add(one, 3, 30);
    EXPECT_EQ(shares.total(), 60 + 7 * kGroupCost);
    EXPECT_EQ(shares.amountOf(one), 40 + kGroupCost);
    EXPECT_EQ(Shares::busiestAddress(shares.giver(QRBPeerGroups("::1"), 1)), first);
    EXPECT_EQ(*first->members.rbegin(), 3) << "the last of its members";
    shares.remove(second, 2, 20);
    EXPECT_EQ(shares.total(), 40 + 5 * kGroupCost) << "the groups only it held went";
    shares.remove(first, 1, 10);
    shares.remove(first, 3, 30);
    EXPECT_EQ(shares.total(), 0u);
    EXPECT_TRUE(shares.root().children.empty());
    EXPECT_EQ(shares.amountOf(one), 0u);
}

}  // namespace
