#pragma once
// What the main window asks of the document's parameters window: to come forward, and to make a
// MIDI template from a message (the monitor's "new MIDI template" on selected MIDI rows). The
// parameters window implements it; tests observe it.

#include "midi/QRBMIDIMessage.h"

class QRBParametersWindowService {
public:
    virtual ~QRBParametersWindowService() = default;
    virtual void showWindow() = 0;
    virtual void createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message) = 0;
};
