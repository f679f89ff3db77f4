#include "ui/kit/KeyComboNameWidth.h"

#include "controllers/QRBKeyComboEventSource.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <cmath>

namespace {
// The small size of the system font the memo's column is laid out for.
constexpr double kSmallFontPointSize = 11.0;
// A tab moves the text on to the next stop, one every this many points, as menus lay tabs out.
constexpr double kTabStopPoints = 28.0;
}  // namespace

void installKeyComboNameWidthMeasure() {
    QRBKeyComboEventSource::setNameWidthFunction([](const std::string& text) {
        QFont font = QApplication::font();
        font.setPointSizeF(kSmallFontPointSize);
        const QFontMetricsF metrics(font);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 72.0;
        const double pointsPerPixel = 72.0 / (dpi > 0 ? dpi : 72.0);
        const QStringList parts = QString::fromStdString(text).split(QLatin1Char('\t'));
        double width = 0;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            width += metrics.horizontalAdvance(parts[i]) * pointsPerPixel;
            if (i + 1 < parts.size()) width = (std::floor(width / kTabStopPoints) + 1) * kTabStopPoints;
        }
        return width;
    });
}
