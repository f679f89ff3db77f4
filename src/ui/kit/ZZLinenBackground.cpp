#include "ui/kit/ZZLinenBackground.h"

#include "foundation/Log.h"
#include "foundation/Resources.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

QBrush ZZPatternBrush(const QImage& image) {
    if (image.isNull()) return QBrush();
    // Device pixels, not points: the tile shows each of its pixels once.
    QImage tile = image;
    tile.setDevicePixelRatio(1.0);
    return QBrush(tile);
}

const QImage& ZZLinenBackground::tileImage() {
    static const QImage tile = [] {
        const auto path = foundation::Resources::pathForResource(kTileName, "png");
        QImage image;
        if (!path || !image.load(QString::fromStdString(*path)))
            foundation::logf("Warning: the image %s.png is missing; backgrounds are plain", kTileName);
        return image;
    }();
    return tile;
}

ZZLinenBackground::ZZLinenBackground(QWidget* parent) : QWidget(parent), brush_(ZZPatternBrush(tileImage())) {}

void ZZLinenBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), brush_.style() == Qt::NoBrush ? palette().window() : brush_);
}
