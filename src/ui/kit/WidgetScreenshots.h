#pragma once
// Pictures of the shared widgets in the states people see them in, for the screenshot run.

#include <functional>
#include <string>

class QWidget;
class QImage;

namespace ui {

// Saves a widget's picture under a name (the screenshot run's own saver).
using SaveWidget = std::function<void(QWidget& widget, const std::string& name)>;
// Saves a picture taken from the screen (menus open over their window).
using SaveImage = std::function<void(const QImage& image, const std::string& name)>;

// Shows each widget state, saves it, and closes it again. `scratch` is a folder for the files the
// file choosers list.
void writeWidgetScreenshots(const SaveWidget& save, const SaveImage& saveImage, const std::string& scratch);

}  // namespace ui
