#pragma once
// What the peers of a server hold of what it shares among them (its TCP places, the room of the
// bundles waiting for their time), counted in groups nested by network, so that each level is
// fair inside the one above it.
//
// One machine sends from as many addresses of its network's /64 as it likes, and a site from any
// of its /48's networks (an IPv4 program from any address of 127/8), so no single level of
// counting is fair: by address, one host with many addresses takes every share; by /64, one busy
// machine locks its neighbours out; by /48, a site's networks are one peer. Nested, a newcomer
// meets the holders at the coarsest level where its address and theirs differ: there the group
// holding most beside the newcomer's gives way when it holds enough more than the newcomer's
// (giver), so one busy machine gives way to its /64 neighbour, a site's networks together to
// another site, and the peers of one network share evenly among themselves.
//
// The groups of an address (QRBPeerGroups), coarsest first:
//   IPv6:               /32, /48, /56, /64, the address
//   IPv4 (and IPv4-mapped IPv6): /8, /16, /24, the address
//   IPv6 link-local:    its interface (the scope), the address
//   anything else:      the text itself
// They are worked out once per connection or held bundle; nothing here runs per message.
//
// Main thread only, as the server that holds it.

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The names of the groups a peer's numeric address (as getnameinfo gives it) counts in, coarsest
// first, the address itself last: "fd00::/32", "fd00::/48", "fd00::/56", "fd00::/64", "fd00::1";
// "127.0.0.0/8", "127.1.0.0/16", "127.1.2.0/24", "127.1.2.3"; "fe80::/10%eth0", "fe80::1%eth0".
std::vector<std::string> QRBPeerGroups(const std::string& address);

// The groups, each holding what its members and the groups inside it hold. `Member` tells the
// members of one address apart (a connection's descriptor, a held bundle's key); the last of an
// address's members in their order is the one that goes first (busiestLeaf).
template <class Member> class QRBPeerShares {
public:
    struct Group;
    // Groups in the order of what they hold, then of their names.
    struct ByAmount {
        bool operator()(const std::pair<size_t, Group*>& a, const std::pair<size_t, Group*>& b) const {
            return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
        }
    };
    struct Group {
        std::string name;
        Group* parent = nullptr;
        // What its members and the groups inside it hold, and what it costs itself.
        size_t amount = 0;
        std::set<std::pair<size_t, Group*>, ByAmount> children;
        std::set<Member> members;
    };

    // `groupCost`: what each group counts itself, in the units of the amounts (what its entries
    // cost in memory where the amounts are bytes), charged to the group and those above it.
    explicit QRBPeerShares(size_t groupCost = 0) : groupCost_(groupCost) {}
    QRBPeerShares(const QRBPeerShares&) = delete;
    QRBPeerShares& operator=(const QRBPeerShares&) = delete;

    // What all groups hold.
    size_t total() const { return root_.amount; }
    const Group& root() const { return root_; }

    // The group `name` directly inside `parent`, or null.
    Group* find(const Group* parent, const std::string& name) const {
        auto found = groups_.find(Key{parent, name});
        return found == groups_.end() ? nullptr : found->second.get();
    }
    // What the address of `chain` (QRBPeerGroups) holds.
    size_t amountOf(const std::vector<std::string>& chain) const {
        const Group* group = &root_;
        for (const std::string& name : chain)
            if (!(group = find(group, name))) return 0;
        return group->amount;
    }
    // What adding `amount` for `chain` would add to the total: the amount, and the groups it makes.
    size_t costOf(const std::vector<std::string>& chain, size_t amount) const {
        const Group* group = &root_;
        for (size_t i = 0; i < chain.size(); ++i)
            if (!(group = find(group, chain[i]))) return amount + (chain.size() - i) * groupCost_;
        return amount;
    }

    // Adds `member`, holding `amount`, to the address of `chain`, making the groups it lacks;
    // answers the address's group, which stays while it has members.
    Group* add(const std::vector<std::string>& chain, const Member& member, size_t amount) {
        Group* group = &root_;
        for (const std::string& name : chain) {
            auto& slot = groups_[Key{group, name}];
            if (!slot) {
                slot = std::make_unique<Group>(Group{name, group, 0, {}, {}});
                group->children.emplace(0, slot.get());
                change(slot.get(), long(groupCost_));
            }
            group = slot.get();
        }
        group->members.insert(member);
        change(group, long(amount));
        return group;
    }
    // Takes `member` and its `amount` from `address` (as add answered it); groups left empty go.
    void remove(Group* address, const Member& member, size_t amount) {
        address->members.erase(member);
        change(address, -long(amount));
        for (Group* group = address; group != &root_ && group->members.empty() && group->children.empty();) {
            Group* parent = group->parent;
            change(group, -long(groupCost_));
            parent->children.erase({group->amount, group});
            groups_.erase(Key{parent, std::string(group->name)});
            group = parent;
        }
    }

    // The group that gives way to a newcomer from `chain` that asks for `margin`: at the coarsest
    // level where one does, the group holding most beside the newcomer's, inside the group both
    // lie in, when it holds at least `margin` more than the newcomer's there. Null when none does.
    Group* giver(const std::vector<std::string>& chain, size_t margin) const {
        const Group* parent = &root_;
        for (const std::string& name : chain) {
            const Group* own = find(parent, name);
            const size_t held = own ? own->amount : 0;
            for (auto it = parent->children.rbegin(); it != parent->children.rend(); ++it) {
                if (it->second == own) continue;
                if (it->first >= held + margin) return it->second;
                break;
            }
            if (!own) return nullptr;
            parent = own;
        }
        return nullptr;
    }
    // The address holding most inside `group` (itself when it is one): the busiest group at each
    // level down.
    static Group* busiestAddress(Group* group) {
        while (!group->children.empty()) group = group->children.rbegin()->second;
        return group;
    }
    // Whether `address` lies inside `group` and its groups hold most at each level below it (of
    // groups holding as much, each).
    static bool onBusiestPath(const Group* address, const Group* group) {
        for (const Group* g = address; g != group; g = g->parent)
            if (!g->parent || g->parent->children.rbegin()->first != g->amount) return false;
        return true;
    }
    // Whether `address` is the address of `chain`, or holds more than it where the two first
    // differ: its group there holds more than the group of `chain` beside it.
    bool holdsMoreThan(const Group* address, const std::vector<std::string>& chain) const {
        std::vector<const Group*> path;
        for (const Group* g = address; g != &root_; g = g->parent) path.push_back(g);
        const Group* parent = &root_;
        for (size_t i = 0; i < path.size(); ++i) {
            const Group* group = path[path.size() - 1 - i];
            if (i < chain.size() && group->name == chain[i]) {
                parent = group;
                continue;
            }
            const Group* own = i < chain.size() ? find(parent, chain[i]) : nullptr;
            return group->amount > (own ? own->amount : 0);
        }
        return true;
    }

private:
    using Key = std::pair<const Group*, std::string>;
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<std::string>()(key.second) ^ (std::hash<const void*>()(key.first) * 31);
        }
    };

    // Adds `delta` to what `group` and those above it hold, keeping each in its place among its
    // parent's groups.
    void change(Group* group, long delta) {
        for (; group != &root_; group = group->parent) {
            group->parent->children.erase({group->amount, group});
            group->amount = size_t(long(group->amount) + delta);
            group->parent->children.emplace(group->amount, group);
        }
        root_.amount = size_t(long(root_.amount) + delta);
    }

    size_t groupCost_;
    Group root_;
    std::unordered_map<Key, std::unique_ptr<Group>, KeyHash> groups_;
};
