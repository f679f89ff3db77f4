#pragma once
// A label for a name the user chose, which may be of any length: it shows as much of the name as
// its width allows, with an ellipsis in the middle, and the whole name in its tooltip. It never
// asks its window for more width than a short name needs, so a long name can neither widen the
// window past the screen nor keep it from being made smaller.
//
// Main thread only.

#include <QLabel>
#include <QString>

namespace ui {

class QRBElidedLabel : public QLabel {
public:
    explicit QRBElidedLabel(QWidget* parent = nullptr);
    explicit QRBElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The whole name; text() holds what is shown.
    const QString& fullText() const { return fullText_; }
    void setFullText(const QString& text);
    bool isElided() const { return text() != fullText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};

}  // namespace ui
