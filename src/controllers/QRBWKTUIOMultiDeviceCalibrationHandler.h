#pragma once
// Several remotes calibrated together in front of one window: one calibration handler per remote,
// and a summary the window follows. The summary moves only when every remote still calibrating
// agrees: its state once all handlers share one, its zone once all of them are at the same
// location (and that zone's state once all their zones share one). So the window goes on to the
// next target only when every camera has its samples, and ends when the last remote has finished
// or all aborted. A remote that ended early (its corners refused, its calibration taken over by
// another window) no longer holds the others back; once every remote has ended and some finished,
// the summary has finished: those keep their new calibrations, and the refused ones are named in
// their manager's status.
//
// "state" and "currentZone" are announced when they change. Main thread only.

#include "controllers/QRBWKTUIOCalibrationHandler.h"
#include "foundation/Observation.h"

#include <functional>
#include <memory>
#include <vector>

class QRBWiiRemote;

class QRBWKTUIOMultiDeviceCalibrationHandler : public foundation::Observable {
public:
    static constexpr const char* kStateKey = "state";
    static constexpr const char* kCurrentZoneKey = "currentZone";

    QRBWKTUIOMultiDeviceCalibrationHandler() = default;
    QRBWKTUIOMultiDeviceCalibrationHandler(const QRBWKTUIOMultiDeviceCalibrationHandler&) = delete;
    QRBWKTUIOMultiDeviceCalibrationHandler& operator=(const QRBWKTUIOMultiDeviceCalibrationHandler&) = delete;
    // One handler per remote, in the order given.
    static std::unique_ptr<QRBWKTUIOMultiDeviceCalibrationHandler> handlerWithDevices(
        const std::vector<std::shared_ptr<QRBWiiRemote>>& devices);

    unsigned state() const { return state_; }
    const QRBWKTUIOCalibrationZonePtr& currentZone() const { return currentZone_; }
    std::vector<QRBWKTUIOCalibrationHandlerPtr> handlers() const;

    void addHandler(const QRBWKTUIOCalibrationHandlerPtr& handler);
    void removeHandler(const QRBWKTUIOCalibrationHandlerPtr& handler);

    // The desktop's bell, sounded as the calibration moves on to the next target. The windowed
    // program installs it; without one nothing sounds.
    static void setSystemBeep(std::function<void()> beep);

    // Each forwarded to every handler, in the handlers' order; continueCalibration first sounds
    // the bell.
    void startCalibration();
    void continueCalibration();
    void abortCalibration();
    void setPositionsOfTargets(const std::vector<QRBPoint>& positions);
    // Right after the start: the remotes that are not connected end their share as aborted.
    void abortIfNotConnected();

    void processStateChange();
    void processCurrentZone();

private:
    struct Entry {
        QRBWKTUIOCalibrationHandlerPtr handler;
        foundation::ObservationToken state;
        foundation::ObservationToken currentZone;
        foundation::ObservationToken zoneState;
    };
    void observeZoneOf(Entry& entry);
    void setState(unsigned state);
    void setCurrentZone(const QRBWKTUIOCalibrationZonePtr& zone);

    unsigned state_ = QRBWKTUIOCalibrationHandlerStatePlaceWindow;
    QRBWKTUIOCalibrationZonePtr currentZone_;
    // Entries never move once made: their observers refer to them.
    std::vector<std::unique_ptr<Entry>> entries_;
};
