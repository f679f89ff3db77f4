// The panes of the parameters window, in toolbar order.
#include "ui/parameters/AppleScriptViewController.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBDevicesController.h"
#include "ui/parameters/QRBMIDICollectionsController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBRoutesViewController.h"
#include "ui/parameters/QRBTimeEventsViewController.h"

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
    QRBParametersController::registerPaneClass({KeyCombosViewController::kIdentifier, KeyCombosViewController::kTitle,
                                                [](QRBParametersController& parameters) {
                                                    return static_cast<ParametersViewController*>(
                                                        new KeyCombosViewController(parameters));
                                                }});
    QRBParametersController::registerPaneClass(
        {AppleScriptViewController::kIdentifier, AppleScriptViewController::kTitle,
         [](QRBParametersController& parameters) {
             return static_cast<ParametersViewController*>(new AppleScriptViewController(parameters));
         }});
    QRBParametersController::registerPaneClass(
        {QRBTimeEventsViewController::kIdentifier, QRBTimeEventsViewController::kTitle,
         [](QRBParametersController& parameters) {
             return static_cast<ParametersViewController*>(new QRBTimeEventsViewController(parameters));
         }});
}
