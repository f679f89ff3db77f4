#pragma once
// The document of ManagerFixture with its key events going to a fake poster and key names those
// of a US keyboard, for the tests of the outputs that press keys.

#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBContext.h"
#include "core/osc/QRBArg.h"
#include "core/support/ManagerTestSupport.h"
#include "platform/desktop/FakeEventPoster.h"
#include "platform/desktop/FakeKeyboard.h"

#include <memory>
#include <string>

namespace keytest {

class KeyPostingFixture : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        devices::DeviceLayers layers = devices::DeviceLayers::current();
        layers.events = poster;
        layers.keyboard = std::make_shared<platform::FakeKeyboard>(platform::XkbKeymap::fromNames("us"));
        devices::DeviceLayers::install(layers);
    }

    // A context of the current mapping that sends through `output`.
    QRBContextPtr mapping(const std::string& address, const QRBEventSourcePtr& output) {
        auto context = QRBContext::create(address, manager);
        currentPreset()->addObject(context);
        context->setEventSource(output);
        return context;
    }

    static QRBArgPtr f(double v) { return QRBArg::argWithFloatValue(static_cast<float>(v)); }

    std::shared_ptr<platform::FakeEventPoster> poster = std::make_shared<platform::FakeEventPoster>();
};

}  // namespace keytest
