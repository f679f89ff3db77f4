#pragma once
// The calibration of one Wii remote's IR camera for the IR-to-TUIO output. The user points an IR
// source at four targets in turn (top left, bottom left, top right, bottom right); each zone
// averages 20 camera samples. Between two zones the source has to leave the camera's view for
// 100 reports, so that the samples of one target never run into the next. A finished calibration
// goes to the slot, which from then on corrects its TUIO cursors with it.
//
// While calibrating, the handler sits on the remote under "IR-TUIO-calibration" beside the
// ordinary handlers, so the remote goes on sending everything else.
//
// A calibration whose corners give no usable transform (three acquired points on a line, or a
// source that never moved) ends as aborted, leaves the slot's calibration as it was, and says so
// in the remote's status text (refusalStatusText), since the user sees only that it ended. A
// remote that is not connected when the calibration starts (abortIfNotConnected), or that goes
// away while calibrating, whichever way it goes, ends its calibration as aborted and is named in
// the status text too (lossStatusText).
//
// "state" and "currentZone" are announced when they change. Main thread only.

#include "controllers/QRBWKEventHandler.h"
#include "controllers/QRBWKTUIOCalibrationData.h"
#include "foundation/Observation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRBWiiRemote;

enum QRBWKTUIOCalibrationHandlerState : unsigned {
    QRBWKTUIOCalibrationHandlerStatePlaceWindow = 0,
    QRBWKTUIOCalibrationHandlerStateCalibrating = 1,
    QRBWKTUIOCalibrationHandlerStateAborted = 2,
    QRBWKTUIOCalibrationHandlerStateFinished = 3,
};

class QRBWKTUIOCalibrationHandler : public QRBWKEventHandler,
                                    public foundation::Observable,
                                    public std::enable_shared_from_this<QRBWKTUIOCalibrationHandler> {
public:
    static constexpr int kEventType = 2;
    static constexpr const char* kHandlerKey = "IR-TUIO-calibration";
    static constexpr const char* kStateKey = "state";
    static constexpr const char* kCurrentZoneKey = "currentZone";
    static constexpr uint64_t kZoneCount = 4;
    // Reports without any visible point that start the next zone.
    static constexpr uint64_t kEmptyEventsBetweenZones = 100;

    explicit QRBWKTUIOCalibrationHandler(const std::shared_ptr<QRBWiiRemote>& device);
    static std::shared_ptr<QRBWKTUIOCalibrationHandler> handlerWithDevice(const std::shared_ptr<QRBWiiRemote>& device) {
        return std::make_shared<QRBWKTUIOCalibrationHandler>(device);
    }
    // "Placing Window", "Calibrating", "Aborted", "Success".
    static std::string displayNameForState(unsigned state);

    int eventType() const override { return kEventType; }
    void handleEvent(const devices::WiiEvent& event) override;

    const QRBWKTUIOCalibrationDataPtr& calibrationData() const { return calibrationData_; }
    unsigned state() const { return state_; }
    // Entering the calibrating state puts the handler on the remote; ending takes it off, and
    // finishing hands the calibration to the slot.
    void setState(unsigned state);
    QRBWKTUIOCalibrationZonePtr currentZone() const { return currentZone_.lock(); }
    void setCurrentZone(const QRBWKTUIOCalibrationZonePtr& zone);
    QRBWKTUIOCalibrationZonePtr pendingZone() const { return pendingZone_.lock(); }
    uint64_t noActivePointCount() const { return noActivePointCount_; }
    // The slot this calibration is for; null once it is gone.
    std::shared_ptr<QRBWiiRemote> remote() const { return remote_.lock(); }

    // Only from the initial state (a programming error otherwise): starts with the top left zone.
    void startCalibration();
    // Called when the current zone reports itself calibrated: the next zone waits for the camera
    // to see nothing; after the last one the calibration finishes (or aborts when degenerate).
    void continueCalibration();
    void abortCalibration();
    // One screen position per zone, in location order; only before calibration starts.
    void setPositionsOfTargets(const std::vector<QRBPoint>& positions);
    // Ended as aborted because the corners it saw give no usable transform (not by the user).
    bool wasRefused() const { return refused_; }
    // What the user reads about the refused ones among these calibrations (by slot); none when no
    // calibration was refused.
    static std::optional<std::string> refusalStatusText(
        const std::vector<std::shared_ptr<QRBWKTUIOCalibrationHandler>>& handlers);
    // Ended as aborted because its remote was not connected at the start or went away.
    bool wasLost() const { return lost_; }
    // Right after the start: a remote that is not connected would never send a sample, and the
    // others would wait for it for ever; its calibration ends as aborted, lost.
    void abortIfNotConnected();
    // What the user reads about the lost ones among these calibrations (by slot); none when no
    // remote was lost.
    static std::optional<std::string> lossStatusText(
        const std::vector<std::shared_ptr<QRBWKTUIOCalibrationHandler>>& handlers);
    // The lost ones, then the refused ones; none when neither.
    static std::optional<std::string> endStatusText(
        const std::vector<std::shared_ptr<QRBWKTUIOCalibrationHandler>>& handlers);
    // Shows endStatusText as an alert in the status of the remotes' manager.
    static void reportEnds(const std::vector<std::shared_ptr<QRBWKTUIOCalibrationHandler>>& handlers);

    QRBWKTUIOCalibrationZonePtr zoneAtLocation(uint64_t location) const;
    // Zone 0 first, then the one after the current; none after the last.
    QRBWKTUIOCalibrationZonePtr nextZoneForCalibration() const;
    void startCalibratingZone(const QRBWKTUIOCalibrationZonePtr& zone);

protected:
    // Called when the current zone's state changes (also once when it becomes current).
    virtual void processCurrentZoneStateChange() {}

private:
    void remoteConnectionChanged();
    void endAsLost();

    std::weak_ptr<QRBWiiRemote> remote_;
    QRBWKTUIOCalibrationDataPtr calibrationData_;
    unsigned state_ = QRBWKTUIOCalibrationHandlerStatePlaceWindow;
    uint64_t noActivePointCount_ = 0;
    bool refused_ = false;
    bool lost_ = false;
    std::weak_ptr<QRBWKTUIOCalibrationZone> currentZone_;
    std::weak_ptr<QRBWKTUIOCalibrationZone> pendingZone_;
    foundation::ObservationToken zoneObservation_;
    // The remote's connection while calibrating: a remote that goes mid-calibration would never
    // send the samples the others wait for.
    foundation::ObservationToken connectionObservation_;
};

using QRBWKTUIOCalibrationHandlerPtr = std::shared_ptr<QRBWKTUIOCalibrationHandler>;
