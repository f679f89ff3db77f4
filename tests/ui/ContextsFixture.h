#pragma once
// A document without windows whose mapping tests fill by receiving messages, as the network
// would deliver them (one context per address, one action per argument of a multi-argument
// message).

#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBArg.h"
#include "core/osc/QRBOSCMessage.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Date.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

class ContextsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QRBDocument::setWindowControllerFactory(std::make_shared<QRBHeadlessWindowControllerFactory>());
        document_ = std::make_shared<QRBDocument>();
        document_->makeWindowControllers();
    }
    void TearDown() override {
        undo().closeEventGroup();
        undo().disableUndoRegistration();
        document_->close();
    }

    const QRBManagerPtr& manager() const { return document_->oscManager(); }
    QRBPresetPtr preset() const { return manager()->presetManager()->currentPreset(); }
    foundation::UndoManager& undo() const { return *document_->undoManager(); }
    QRBDocument& document() const { return *document_; }

    // One message of float arguments to `address`, received at `date` (seconds since the
    // reference date).
    void receiveAt(const std::string& address, std::vector<float> values, double date) {
        std::vector<QRBArgPtr> arguments;
        for (float v : values) arguments.push_back(QRBArg::argWithFloatValue(v));
        // As the manager does for an address without an entry, without servers to register it.
        // Input is not an edit: nothing of it is undone.
        undo().disableUndoRegistration();
        QRBContextPtr context = preset()->contextWithName(address);
        if (!context) {
            context = QRBContext::create(address, manager());
            preset()->addObject(context);
        }
        context->receive(QRBOSCMessage::OSCMessageWithPath(address, std::move(arguments)),
                         manager()->oscInputEndpoint(), foundation::Date::withTimeIntervalSinceReferenceDate(date));
        undo().enableUndoRegistration();
    }
    void receive(const std::string& address, float value) { receiveAt(address, {value}, ++clock_); }
    void receive(const std::string& address, float value, double date) { receiveAt(address, {value}, date); }
    void receive(const std::string& address, float a, float b) { receiveAt(address, {a, b}, ++clock_); }
    void receive(const std::string& address, float a, float b, float c) { receiveAt(address, {a, b, c}, ++clock_); }

private:
    std::shared_ptr<QRBDocument> document_;
    double clock_ = 0;
};

}  // namespace uitest
