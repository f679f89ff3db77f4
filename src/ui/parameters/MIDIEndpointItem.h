#pragma once
// The rows of the MIDI panel's input and output tables: one item per endpoint, with a check box
// (whether the document uses the endpoint) and a name. Every change goes through the document's
// MIDI manager, which registers the undo and names it. Items hold the manager and their endpoint
// weakly: an endpoint that went leaves an item that reports nothing until the panel rebuilds its
// items.
//
// No Qt here. Main thread only.

#include <memory>
#include <string>

class QRBMIDIManager;
class TarnMIDIRealEndpoint;
class TarnMIDIRealSource;
class TarnMIDIRealDestination;

class MIDIEndpointItem {
public:
    explicit MIDIEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager) : manager_(manager) {}
    virtual ~MIDIEndpointItem() = default;

    // Abstract: each kind of endpoint answers them (subclass responsibility).
    virtual bool isActive() const;
    virtual void setActive(bool active);
    virtual std::string displayName() const;

    std::shared_ptr<QRBMIDIManager> manager() const { return manager_.lock(); }

private:
    std::weak_ptr<QRBMIDIManager> manager_;
};

// The process's virtual source "Quorbital Out", which every document may send through.
class MIDIVirtualSourceEndpointItem : public MIDIEndpointItem {
public:
    using MIDIEndpointItem::MIDIEndpointItem;
    bool isActive() const override;
    void setActive(bool active) override;
    std::string displayName() const override;
};

// The document's own virtual destination "Quorbital In (<port>)".
class MIDIVirtualDestinationEndpointItem : public MIDIEndpointItem {
public:
    using MIDIEndpointItem::MIDIEndpointItem;
    bool isActive() const override;
    void setActive(bool active) override;
    std::string displayName() const override;
};

class MIDIRealEndpointItem : public MIDIEndpointItem {
public:
    MIDIRealEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager,
                         const std::shared_ptr<TarnMIDIRealEndpoint>& endpoint);
    bool isActive() const override;
    std::string displayName() const override;
    std::shared_ptr<TarnMIDIRealEndpoint> endpoint() const { return endpoint_.lock(); }
    // Whether the endpoint's port is on the machine now.
    bool isOnline() const;

private:
    std::weak_ptr<TarnMIDIRealEndpoint> endpoint_;
};

class MIDIRealSourceEndpointItem : public MIDIRealEndpointItem {
public:
    MIDIRealSourceEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager,
                               const std::shared_ptr<TarnMIDIRealSource>& source);
    void setActive(bool active) override;
};

class MIDIRealDestinationEndpointItem : public MIDIRealEndpointItem {
public:
    MIDIRealDestinationEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager,
                                    const std::shared_ptr<TarnMIDIRealDestination>& destination);
    void setActive(bool active) override;
};
