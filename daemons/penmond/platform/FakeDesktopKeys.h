#pragma once
// A keyboard for tests: the test presses modifiers and the hot key and switches the front
// application; registering the hot key can be made to fail.

#include "../DesktopKeys.h"

#include <optional>

namespace penmond {

class FakeDesktopKeys final : public DesktopKeys {
public:
    void watchModifiers(std::function<void(uint32_t)> handler) override { modifiers_ = std::move(handler); }
    int32_t registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t number,
                           std::function<void(uint32_t)> handler) override {
        if (refuseHotKeyWith != 0) return refuseHotKeyWith;
        hotKey = HotKey{keyCode, modifiers, number};
        hotKeyHandler_ = std::move(handler);
        return 0;
    }
    void watchFrontApplication(std::function<void()> handler) override { front_ = std::move(handler); }

    void setModifiers(uint32_t modifiers) {
        if (modifiers_) modifiers_(modifiers);
    }
    void pressHotKey(uint32_t number) {
        if (hotKeyHandler_) hotKeyHandler_(number);
    }
    void switchFrontApplication() {
        if (front_) front_();
    }
    bool watchesModifiers() const { return bool(modifiers_); }

    struct HotKey {
        uint32_t keyCode;
        uint32_t modifiers;
        uint32_t number;
        bool operator==(const HotKey&) const = default;
    };
    std::optional<HotKey> hotKey;
    int32_t refuseHotKeyWith = 0;

private:
    std::function<void(uint32_t)> modifiers_;
    std::function<void(uint32_t)> hotKeyHandler_;
    std::function<void()> front_;
};

}  // namespace penmond
