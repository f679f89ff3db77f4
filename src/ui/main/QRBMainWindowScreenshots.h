#pragma once
// Pictures of the main window in its states (an empty mapping, the routings and scalings pages
// with a few contexts, a context expanded to its actions, a pop-up cell open, routing stopped by
// an error, the Edit menu open with its items enabled and with input locked), for a person to
// look at. Needs a running QApplication; starts routing on free loopback ports.

#include <QPixmap>

#include <functional>
#include <string>

void writeMainWindowScreenshots(const std::function<void(const QPixmap& picture, const std::string& name)>& save);
