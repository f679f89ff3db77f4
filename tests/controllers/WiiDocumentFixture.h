#pragma once
// The document of ManagerFixture with the Wii address mappings of the preferences at their
// defaults before and after each test: a test that changes them leaves no trace in the next.

#include "core/QRBPreferences.h"
#include "core/support/ManagerTestSupport.h"

#include <optional>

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
};

}  // namespace wiitest
