#pragma once
// What received messages may make in one document: every new address becomes a context and every
// argument of a message with several an argument action, kept for good (in the document, its
// undo and every later edit). One message is capped at its arguments (QRBContext); this caps the
// document, so that a peer sending ever new addresses cannot grow the program without end. The
// control API has bounds of its own, of the same size.
//
// A document is counted in contexts, argument actions and bytes; the bytes are estimated from
// what a context and an argument action were measured to hold (a context with its address kept in
// the method tables and its last message, an argument action with its value and its part of that
// message), so that long addresses count for what they cost. Once a bound is met, what would
// grow the document is refused and logged as a line of its own kind (summarised under a flood);
// messages to the addresses already learned route as before.
//
// The counts are kept from what input made, and taken anew from the document once a second at
// most (and at the first request): deleting messages makes room again within a second, and
// what the API, a paste or an opened document added is counted too, without a walk over the
// document for every new address.
//
// Main thread only.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class QRBPresetManager;

class QRBLearnedInputBudget {
public:
    static constexpr size_t kMaxContexts = 100000;
    static constexpr size_t kMaxArgumentActions = 100000;
    static constexpr size_t kMaxBytes = 96u << 20;
    // Measured heap per learned one-argument context, and per further argument action.
    static constexpr size_t kContextBytes = 1536;
    static constexpr size_t kActionBytes = 640;
    // An address is held about five times, as measured: the context's name, the entries of the
    // two servers in ours and in liblo's method tables, and the context's last message.
    static constexpr size_t kAddressCopies = 5;
    static constexpr const char* kLogKind = "learned input bound";

    // What a context of that address costs, and `actions` argument actions.
    static size_t bytesFor(size_t addressLength, size_t contexts, size_t actions) {
        return contexts * (kContextBytes + kAddressCopies * addressLength) + actions * kActionBytes;
    }

    // Whether the document may gain `contexts` contexts named by `nameLength` bytes each and
    // `actions` argument actions for a message to `address`; if so they are counted (unless
    // `count` is false: a question before anything is made), else the refusal is logged.
    bool admit(const QRBPresetManager* presets, const std::string& address, size_t nameLength, size_t contexts,
               size_t actions, bool count = true);

    size_t contexts() const { return contexts_; }
    size_t argumentActions() const { return actions_; }
    size_t bytes() const { return bytes_; }
    // The next request counts the document anew (tests; a document replaced).
    void invalidate() { counted_ = false; }

private:
    bool fits(size_t contexts, size_t actions, size_t bytes) const;
    void recountIfDue(const QRBPresetManager* presets);

    size_t contexts_ = 0;
    size_t actions_ = 0;
    size_t bytes_ = 0;
    bool counted_ = false;
    std::chrono::steady_clock::time_point countedAt_;
};
