// The panes of the parameters window, in toolbar order.
#include "ui/parameters/QRBDevicesController.h"
#include "ui/parameters/QRBMIDICollectionsController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBRoutesViewController.h"

void registerParametersPanes() {
    QRBParametersController::registerPaneClass(
        {QRBDevicesController::kIdentifier, "Devices", [](QRBParametersController& parameters) {
             return static_cast<ParametersViewController*>(new QRBDevicesController(parameters));
         }});
    QRBParametersController::registerPaneClass(
        {QRBRoutesViewController::kIdentifier, "OSC Routings", [](QRBParametersController& parameters) {
             return static_cast<ParametersViewController*>(new QRBRoutesViewController(parameters));
         }});
    QRBParametersController::registerPaneClass(
        {QRBMIDICollectionsController::kIdentifier, "MIDI Templates", [](QRBParametersController& parameters) {
             return static_cast<ParametersViewController*>(new QRBMIDICollectionsController(parameters));
         }});
}
