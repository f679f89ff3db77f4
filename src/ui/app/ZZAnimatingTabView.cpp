#include "ui/app/ZZAnimatingTabView.h"

#include <QEasingCurve>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>

// Draws the transition over the pages while it runs; transparent to the mouse, so a click during
// the 0.2 s reaches nothing it should not.
class ZZAnimatingTabView::Overlay : public QWidget {
public:
    explicit Overlay(ZZAnimatingTabView& view) : QWidget(&view), view_(view) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!view_.isAnimating()) return;
        QPainter painter(this);
        const double eased = view_.animation_.currentValue().toDouble();
        const double time = transitionTime(view_.direction_, eased);
        const QImage& start = view_.startImage_;
        const QImage& target = view_.targetImage_;
        if (view_.transition_ == Transition::Swipe) {
            // The target slides in from the left edge over the starting image.
            painter.drawImage(rect(), start);
            const int reveal = static_cast<int>(width() * time);
            painter.setClipRect(0, 0, reveal, height());
            painter.drawImage(rect(), target);
            return;
        }
        painter.drawImage(rect(), start);
        painter.setOpacity(time);
        painter.drawImage(rect(), target);
    }

private:
    ZZAnimatingTabView& view_;
};

ZZAnimatingTabView::Transition ZZAnimatingTabView::transitionForStyle(int32_t style) {
    switch (style) {
    case 0: return Transition::None;
    case 9: return Transition::CopyMachine;
    case 10: return Transition::Disintegrate;
    case 11: return Transition::Dissolve;
    case 12: return Transition::Flash;
    case 13: return Transition::Mod;
    case 14: return Transition::PageCurl;
    case 16: return Transition::Swipe;
    default: return Transition::Ripple;
    }
}

ZZAnimatingTabView::ZZAnimatingTabView(QWidget* parent)
    : QWidget(parent), stack_(new QStackedLayout(this)), overlay_(new Overlay(*this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    // The style a freshly made view starts with; the route editor sets its own before each switch.
    transitionStyle_ = 14;
    animation_.setDuration(kTransitionDurationMs);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, overlay_, [this] { overlay_->repaint(); });
    QObject::connect(&animation_, &QVariantAnimation::finished, this, [this] { animationDidEnd(); });
}

ZZAnimatingTabView::~ZZAnimatingTabView() {
    // The animation's end touches the pages: it must not run while they go.
    animation_.disconnect();
    animation_.stop();
}

int ZZAnimatingTabView::addTabViewItem(QWidget* page, QWidget* initialFocus) {
    const int index = stack_->addWidget(page);
    initialFocus_.resize(static_cast<size_t>(stack_->count()));
    initialFocus_[static_cast<size_t>(index)] = initialFocus;
    overlay_->raise();
    return index;
}

int ZZAnimatingTabView::numberOfTabViewItems() const { return stack_->count(); }

QWidget* ZZAnimatingTabView::tabViewItemAtIndex(int index) const { return stack_->widget(index); }

int ZZAnimatingTabView::indexOfSelectedTabViewItem() const { return stack_->currentIndex(); }

void ZZAnimatingTabView::selectTabViewItemAtIndex(int index) {
    if (index < 0 || index >= stack_->count() || index == stack_->currentIndex()) return;
    finishTransition();
    transition_ = transitionForStyle(transitionStyle_);
    QWidget* oldPage = stack_->currentWidget();
    QWidget* newPage = stack_->widget(index);
    if (transition_ == Transition::None || !oldPage || !isVisible()) {
        // Nothing on screen to animate from (a view not shown yet switches instantly too).
        stack_->setCurrentIndex(index);
        animationDidEnd();
        return;
    }

    // Both pictures cover the union of the two pages' bounds, which the stack keeps equal.
    const QSize size = oldPage->size().expandedTo(newPage->size());
    newPage->resize(size);
    if (newPage->layout()) newPage->layout()->activate();
    const QImage oldImage = oldPage->grab(QRect(QPoint(0, 0), size)).toImage();
    const QImage newImage = newPage->grab(QRect(QPoint(0, 0), size)).toImage();
    startImage_ = direction_ ? oldImage : newImage;
    targetImage_ = direction_ ? newImage : oldImage;

    stack_->setCurrentIndex(index);
    newPage->hide();
    overlay_->setGeometry(rect());
    overlay_->raise();
    overlay_->show();
    animation_.start();
}

void ZZAnimatingTabView::finishTransition() {
    if (!isAnimating()) return;
    animation_.stop();
    animationDidEnd();
}

void ZZAnimatingTabView::animationDidEnd() {
    startImage_ = QImage();
    targetImage_ = QImage();
    overlay_->hide();
    const int index = stack_->currentIndex();
    if (index < 0) return;
    if (QWidget* page = stack_->currentWidget()) page->show();
    update();
    if (QWidget* focus = initialFocus_[static_cast<size_t>(index)]) focus->setFocus(Qt::OtherFocusReason);
}

void ZZAnimatingTabView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->setGeometry(rect());
}
