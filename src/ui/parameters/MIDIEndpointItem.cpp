#include "ui/parameters/MIDIEndpointItem.h"

#include "midi/QRBMIDIManager.h"
#include "midi/tarn/TarnMIDIEndpoint.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "zz/ZZTime.h"

bool MIDIEndpointItem::isActive() const { ZZRaiseSubclassResponsibility("isActive"); }
void MIDIEndpointItem::setActive(bool) { ZZRaiseSubclassResponsibility("setActive:"); }
std::string MIDIEndpointItem::displayName() const { ZZRaiseSubclassResponsibility("displayName"); }

// ---- the virtual endpoints ----------------------------------------------------------------------

bool MIDIVirtualSourceEndpointItem::isActive() const {
    auto midi = manager();
    return midi && midi->isVirtualSourceActive();
}

void MIDIVirtualSourceEndpointItem::setActive(bool active) {
    if (auto midi = manager()) midi->setIsVirtualSourceActive(active);
}

std::string MIDIVirtualSourceEndpointItem::displayName() const {
    auto source = QRBMIDIManager::sharedVirtualSource();
    return source ? source->displayName() : TarnMIDIManager::kSharedVirtualSourceName;
}

bool MIDIVirtualDestinationEndpointItem::isActive() const {
    auto midi = manager();
    return midi && midi->isVirtualDestinationActive();
}

void MIDIVirtualDestinationEndpointItem::setActive(bool active) {
    if (auto midi = manager()) midi->setIsVirtualDestinationActive(active);
}

std::string MIDIVirtualDestinationEndpointItem::displayName() const {
    auto midi = manager();
    if (!midi || !midi->virtualDestination()) return QRBMIDIManager::kVirtualDestinationName;
    return midi->virtualDestination()->displayName();
}

// ---- the machine's endpoints --------------------------------------------------------------------

MIDIRealEndpointItem::MIDIRealEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager,
                                           const std::shared_ptr<TarnMIDIRealEndpoint>& endpoint)
    : MIDIEndpointItem(manager), endpoint_(endpoint) {}

bool MIDIRealEndpointItem::isActive() const {
    auto midi = manager();
    auto port = endpoint();
    return midi && port && midi->isRealEndpointActive(port);
}

std::string MIDIRealEndpointItem::displayName() const {
    auto port = endpoint();
    return port ? port->displayName() : std::string();
}

bool MIDIRealEndpointItem::isOnline() const {
    auto port = endpoint();
    return port && port->isOnline();
}

MIDIRealSourceEndpointItem::MIDIRealSourceEndpointItem(const std::shared_ptr<QRBMIDIManager>& manager,
                                                       const std::shared_ptr<TarnMIDIRealSource>& source)
    : MIDIRealEndpointItem(manager, source) {}

void MIDIRealSourceEndpointItem::setActive(bool active) {
    auto midi = manager();
    auto source = std::static_pointer_cast<TarnMIDIRealSource>(endpoint());
    if (midi && source) midi->select(active, source);
}

MIDIRealDestinationEndpointItem::MIDIRealDestinationEndpointItem(
    const std::shared_ptr<QRBMIDIManager>& manager, const std::shared_ptr<TarnMIDIRealDestination>& destination)
    : MIDIRealEndpointItem(manager, destination) {}

void MIDIRealDestinationEndpointItem::setActive(bool active) {
    auto midi = manager();
    auto destination = std::static_pointer_cast<TarnMIDIRealDestination>(endpoint());
    if (midi && destination) midi->select(active, destination);
}
