#pragma once
// The views a substitution row is made of: its white background with a thin line along its top
// edge, the delete button that comes forward under the pointer, and a layout aid.
//
// Main thread only.

#include <QAbstractButton>
#include <QWidget>

class QVariantAnimation;

namespace ui {

class QRBMIDISubstitutionView : public QWidget {
public:
    explicit QRBMIDISubstitutionView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Faint until the pointer is over it, so that a list of rows is not a column of red marks.
class QRBDeleteSubstitutionButton : public QAbstractButton {
public:
    static constexpr double kRestingAlpha = 0.3;
    static constexpr double kHoverAlpha = 0.85;
    static constexpr int kFadeMilliseconds = 100;
    static constexpr int kSize = 14;

    explicit QRBDeleteSubstitutionButton(QWidget* parent = nullptr);

    double alphaValue() const { return alpha_; }
    // The value the running fade goes to (the current one when none runs).
    double targetAlphaValue() const;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fadeTo(double alpha);

    double alpha_ = kRestingAlpha;
    QVariantAnimation* fade_ = nullptr;
};

// Fills itself with yellow: shows where a view lies while a layout is being worked on.
class QRBDebugView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
