#pragma once
// A MIDI template with an undo manager of its own and the template editor over it, for the tests
// of the editor and of its substitution rows.
#include "midi_templates/TemplateTestSupport.h"

#include "foundation/UndoManager.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace templatesui {

class TemplateEditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        undo->setGroupsByEvent(false);  // a change outside a command's group fails loudly
        midiTemplate->setUndoManager(undo);
    }
    void TearDown() override { editor.reset(); }

    // The template's contents are set before the editor and the undo manager see them.
    void openEditor(const std::string& bytes, const std::vector<QRBMIDISubstitutionPtr>& substitutions, int width,
                    int height) {
        undo->disableUndoRegistration();
        midiTemplate->setTemplateBytes(templatetest::hex(bytes));
        for (auto& s : substitutions) midiTemplate->addSubstitution(s);
        undo->enableUndoRegistration();
        editor = std::make_unique<ui::QRBMIDITemplateController>(midiTemplate);
        editor->resize(width, height);
        editor->show();
    }

    std::shared_ptr<foundation::UndoManager> undo = std::make_shared<foundation::UndoManager>();
    QRBMIDITemplatePtr midiTemplate = std::make_shared<QRBMIDITemplate>();
    std::unique_ptr<ui::QRBMIDITemplateController> editor;
};

}  // namespace templatesui
