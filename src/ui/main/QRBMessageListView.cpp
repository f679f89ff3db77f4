#include "ui/main/QRBMessageListView.h"

#include <QGraphicsOpacityEffect>
#include <QResizeEvent>

QRBMessageListView::QRBMessageListView(QWidget* parent) : QWidget(parent) { setObjectName("messageListView"); }

void QRBMessageListView::setPages(QWidget* tabView, QWidget* noMessageView) {
    tabView_ = tabView;
    noMessageView_ = noMessageView;
    tabView_->setParent(this);
    noMessageView_->setParent(this);
    opacity_ = new QGraphicsOpacityEffect(noMessageView_);
    opacity_->setOpacity(0.0);
    noMessageView_->setGraphicsEffect(opacity_);
    noMessageView_->hide();
    layoutNow();
}

QRect QRBMessageListView::pagesFrame(bool barShown) const {
    const int bar = barShown && filterBar_ ? filterBar_->height() : 0;
    return {0, bar, width(), std::max(0, height() - bar)};
}

QRect QRBMessageListView::barFrame(bool barShown) const {
    const int h = filterBar_ ? filterBar_->height() : 0;
    return {0, barShown ? 0 : -h, width(), h};
}

void QRBMessageListView::layoutNow() {
    if (tabView_) tabView_->setGeometry(pagesFrame(barShown_));
    if (noMessageView_) noMessageView_->setGeometry(pagesFrame(barShown_));
    if (filterBar_) filterBar_->setGeometry(barFrame(barShown_));
}

void QRBMessageListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A running slide aims at the old size: it ends at once, where the new size puts things.
    if (slide_) slide_->stop();
    layoutNow();
}

void QRBMessageListView::setFilterBar(QWidget* bar) {
    if (slide_) slide_->stop();
    if (filterBar_ && filterBar_ != bar) filterBar_->hide();
    filterBar_ = bar;
    barShown_ = false;
    if (bar) {
        bar->setParent(this);
        bar->setGeometry(barFrame(false));
        bar->show();
        bar->raise();
    }
    layoutNow();
}

void QRBMessageListView::slideFilterBar(bool shown) {
    if (slide_) slide_->stop();
    barShown_ = shown;
    if (!filterBar_) {
        layoutNow();
        return;
    }
    auto* group = new QParallelAnimationGroup(this);
    auto move = [&](QWidget* widget, const QRect& to) {
        if (!widget) return;
        auto* animation = new QPropertyAnimation(widget, "geometry", group);
        animation->setDuration(kSlideMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(widget->geometry());
        animation->setEndValue(to);
        group->addAnimation(animation);
    };
    move(filterBar_, barFrame(shown));
    move(tabView_, pagesFrame(shown));
    move(noMessageView_, pagesFrame(shown));
    slide_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void QRBMessageListView::setNoMessageViewVisible(bool visible) {
    if (!noMessageView_ || visible == noMessageWanted_) return;
    noMessageWanted_ = visible;
    if (fade_) fade_->stop();
    if (visible) {
        if (!noMessageView_->isVisible()) opacity_->setOpacity(0.0);
        noMessageView_->setGeometry(tabView_ ? tabView_->geometry() : rect());
        noMessageView_->show();
        noMessageView_->raise();
        if (filterBar_) filterBar_->raise();
    }
    auto* fade = new QPropertyAnimation(opacity_, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(opacity_->opacity());
    fade->setEndValue(visible ? 1.0 : 0.0);
    if (!visible)
        // Gone once faded out, unless it was asked back meanwhile.
        connect(fade, &QPropertyAnimation::finished, this, [this] {
            if (!noMessageWanted_) noMessageView_->hide();
        });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool QRBMessageListView::isNoMessageViewShown() const { return noMessageView_ && !noMessageView_->isHidden(); }

double QRBMessageListView::noMessageViewOpacity() const { return opacity_ ? opacity_->opacity() : 0.0; }

void QRBMessageListView::finishAnimations() {
    if (slide_) slide_->setCurrentTime(slide_->totalDuration());
    if (fade_) fade_->setCurrentTime(fade_->totalDuration());
}
