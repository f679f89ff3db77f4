#pragma once
// A Wii remote's IR camera as a four-finger multi-touch surface: each point the camera sees is a
// TUIO 1.1 2D cursor on "/tuio/2Dcur", placed through the slot's calibration and smoothed. The
// messages join the slot's bundle of the report, so they reach the document's own server and its
// TUIO interpretation like TUIO from any tracker.
//
// Cursor identifiers are fixed: slot x 4 + point index (4 to 35 across a document's eight
// slots). A cursor is alive exactly in the reports where its point is visible, so a client sees
// the identifier leave the alive list when the point vanishes and come back unchanged.
//
// Main thread only.

#include "controllers/QRBPerspectiveTransform.h"
#include "controllers/QRBWKSmoothedEventHandler.h"

#include <array>
#include <cstdint>
#include <string>

// One cursor: where it is, and how it moved at its last change. The speed is the displacement of
// that change (not divided by time); the acceleration the change of that displacement's length.
class TUIO2DCursor {
public:
    explicit TUIO2DCursor(uint64_t identifier = 0) : identifier_(identifier) {}
    static TUIO2DCursor cursorWithIdentifier(uint64_t identifier) { return TUIO2DCursor(identifier); }

    uint64_t identifier() const { return identifier_; }
    bool alive() const { return alive_; }
    void setAlive(bool alive) { alive_ = alive; }
    const QRBPoint& position() const { return position_; }
    // A position equal to the stored one changes nothing: a cursor held still keeps reporting
    // its last speed and acceleration.
    void setPosition(QRBPoint position);
    const QRBPoint& speed() const { return speed_; }
    void setSpeed(QRBPoint speed) { speed_ = speed; }
    double acceleration() const { return acceleration_; }
    void setAcceleration(double acceleration) { acceleration_ = acceleration; }
    double previousSpeedModulus() const { return previousSpeedModulus_; }
    void setPreviousSpeedModulus(double modulus) { previousSpeedModulus_ = modulus; }

private:
    bool alive_ = false;
    uint64_t identifier_;
    double acceleration_ = 0;
    double previousSpeedModulus_ = 0;
    QRBPoint position_;
    QRBPoint speed_;
};

class QRBWKIRTUIOEventHandler : public QRBWKSmoothedEventHandler {
public:
    static constexpr int kEventType = 2;
    static constexpr size_t kCursorCount = 4;
    static constexpr const char* kAddress = "/tuio/2Dcur";

    explicit QRBWKIRTUIOEventHandler(QRBWiiRemote& device);
    static QRBWKEventHandlerPtr handlerWithDevice(QRBWiiRemote& device) {
        return std::make_shared<QRBWKIRTUIOEventHandler>(device);
    }

    int eventType() const override { return kEventType; }
    // With the slot's IR-TUIO output on: source, alive, one set per alive cursor and fseq (the
    // event's frame number), in that order. A point whose calibrated position is not a finite
    // number is left out (its cursor not alive, its filters not fed).
    void handleEvent(const devices::WiiEvent& event) override;

    const std::array<TUIO2DCursor, kCursorCount>& cursors() const { return cursors_; }
    // "quorbital-wiimote-<slot>@<the host's address>", set when the handler is made.
    const std::string& source() const { return source_; }
    void setSource(std::string source) { source_ = std::move(source); }

protected:
    void initFilters(std::vector<ZZLowPassWindow>& filters) override;

private:
    std::array<TUIO2DCursor, kCursorCount> cursors_;
    std::string source_;
};
