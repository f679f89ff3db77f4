// The template editor end to end: a message typed into the editor's hex field becomes the
// template's bytes, and the template, as the output of an OSC context, sends exactly those bytes
// to another client of a JACK server of the test's own (`jackd -d dummy`). Where jackd cannot
// start, the test skips and says why.
#include "TemplateEditorTestSupport.h"
#include "UiTestSupport.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBTrigger.h"
#include "midi/JackDocumentFixture.h"
#include "midi/QRBMIDIManager.h"
#include "midi/templates/QRBMIDICollection.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <gtest/gtest.h>

namespace {

class TemplateEditorJack : public jacktest::JackDocumentFixture {};

TEST_F(TemplateEditorJack, TypedBytesAreSentToAJackPort) {
    ASSERT_NO_FATAL_FAILURE(sendToNewDevice("synth"));
    auto midi = manager->midiManager();

    auto midiTemplate = std::make_shared<QRBMIDITemplate>();
    midi->ensureTemplateCollectionNamed("Synth")->insertTemplates({midiTemplate}, {0});
    {
        ui::QRBMIDITemplateController editor(midiTemplate);
        editor.resize(720, 480);
        editor.show();
        editor.messageField()->setFocus();
        templatesui::type(*editor.messageField(), "F0 43 10 F7");
        EXPECT_EQ(editor.messageField()->data(), (foundation::Data{0xF0, 0x43, 0x10, 0xF7}));
        uitest::spinFor(0.2);  // the layout settles before the picture
        templatesui::screenshot(editor, "midi-template-editor-typed");
    }
    ASSERT_EQ(midiTemplate->templateBytes(), (foundation::Data{0xF0, 0x43, 0x10, 0xF7}));

    // The connection to the synth takes effect at a later cycle of the server: the value is sent
    // until it arrives.
    midiTemplate->setToleratesRedundantOutputValues(true);
    midiTemplate->setTriggerMode(QRBTrigger::kAlways);
    managertest::Sender sender(LO_UDP, port);
    sender.send(managertest::packet("/sysex", {firing::Float(1)}));
    ASSERT_TRUE(waitFor([&] { return manager->contextWithName("/sysex") != nullptr; }));
    manager->contextWithName("/sysex")->setEventSource(midiTemplate);
    EXPECT_TRUE(sendUntilDeviceReceives([&] { sender.send(managertest::packet("/sysex", {firing::Float(1)})); }));
    for (const auto& message : device.received()) EXPECT_EQ(message, (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0xF7}));
}

}  // namespace
