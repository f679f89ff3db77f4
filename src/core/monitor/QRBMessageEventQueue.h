#pragma once
// A bounded list of monitor events in time-stamp order, oldest first. When full, each new event
// pushes the oldest out, so a flood of traffic costs constant memory. It is bounded in events and
// in the bytes its messages hold: a thousand ordinary messages stay far below the byte bound,
// while a thousand messages of a thousand arguments each would hold a gigabyte.

#include "core/monitor/QRBMessageEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class QRBMessageEventQueue : public foundation::Object {
public:
    static constexpr size_t kUnboundedBytes = SIZE_MAX;

    // Asserts a capacity above 0.
    explicit QRBMessageEventQueue(size_t capacity, size_t byteCapacity = kUnboundedBytes);

    // Drops the oldest events while full in count or in bytes; the new event is kept even when it
    // alone holds more than the byte bound. A header (no time stamp) goes at the end; a stamped event
    // goes after the newest event that is not later than it, but never before the header that
    // precedes it; equal stamps keep their arrival order.
    void push(const QRBMessageEventPtr& event);
    void removeAllEvents() {
        dropped_ += events_.size();
        events_.clear();
        bytes_ = 0;
    }
    // A new event, like QRBMessageEvent::eventWithMessage. A full queue drops an event at every
    // push; one that nobody else holds is kept and made the next new event, so that a steady
    // flow of traffic does not allocate an event per message.
    QRBMessageEventPtr makeEvent(QRBMessagePtr message, QRBMessageEndpointPtr endpoint,
                                 std::optional<foundation::Date> timestamp);

    size_t count() const { return events_.size(); }
    size_t capacity() const { return capacity_; }
    size_t byteCapacity() const { return byteCapacity_; }
    // What the events held count for now: their messages' held bytes and the events themselves.
    size_t bytes() const { return bytes_; }
    // Raises a range exception at or beyond the count.
    const QRBMessageEventPtr& objectAtIndex(size_t index) const;
    // The event at the newest position, or null when empty.
    QRBMessageEventPtr lastObject() const { return events_.empty() ? nullptr : events_.back(); }
    // The same without a copy of the pointer: null when empty.
    const QRBMessageEvent* lastEvent() const { return events_.empty() ? nullptr : events_.back().get(); }
    const std::deque<QRBMessageEventPtr>& events() const { return events_; }
    // How many events have left the front of the queue (pushed out or cleared) since it was made:
    // a view that remembers this number finds its rows again after the queue moved on, without
    // keeping a copy of the events.
    uint64_t droppedCount() const { return dropped_; }

private:
    void dropOldest(const QRBMessageEventPtr& pushed);

    size_t capacity_;
    size_t byteCapacity_;
    size_t bytes_ = 0;
    std::deque<QRBMessageEventPtr> events_;
    QRBMessageEventPtr spare_;  // a dropped event, emptied, for makeEvent
    uint64_t dropped_ = 0;
};
