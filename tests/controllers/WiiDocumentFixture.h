#pragma once
// The document of ManagerFixture with the Wii address mappings of the preferences at their
// defaults before and after each test: a test that changes them leaves no trace in the next.

#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "core/QRBPreferences.h"
#include "core/support/ManagerTestSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wiitest {

class WiiDocumentFixture : public managertest::ManagerFixture {
protected:
    void SetUp() override {
        QRBPreferences::sharedPreferences().setWiiAddressMappings(std::nullopt);
        ManagerFixture::SetUp();
    }
    void TearDown() override {
        ManagerFixture::TearDown();
        QRBPreferences::sharedPreferences().setWiiAddressMappings(std::nullopt);
    }
    // A slot holding a connected remote of the fake layer (a calibration starts only on one); the
    // document's routing starts with the first.
    QRBWiiRemotePtr connectedSlot(int64_t number) {
        if (!started) started = manager->start();
        EXPECT_TRUE(started);
        auto slot = wii->wiimoteWithSlot(number);
        plugged.push_back(wiiRemotes->plugRemote("00:1f:32:00:01:0" + std::to_string(number)));
        EXPECT_TRUE(runUntil([&] { return slot->connected(); }));
        return slot;
    }
    std::vector<std::shared_ptr<platform::FakeWiiRemote>> plugged;
    bool started = false;
};

}  // namespace wiitest
