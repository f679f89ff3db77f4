#pragma once
// A view that fills itself with the cloth tile of the resources ("background-linen-tile"),
// repeated from its top-left corner. Without the tile it fills with the palette's window colour.

#include <QBrush>
#include <QWidget>

class QImage;

class ZZLinenBackground : public QWidget {
public:
    static constexpr const char* kTileName = "background-linen-tile";

    explicit ZZLinenBackground(QWidget* parent = nullptr);

    // The tile, read once from the resources folder; a null image when it is missing.
    static const QImage& tileImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBrush brush_;
};

// A brush that repeats `image` at its pixel size from the painter's origin (no scaling, no
// offset); a brush of no style for a null image.
QBrush ZZPatternBrush(const QImage& image);
