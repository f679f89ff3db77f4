#pragma once
// The outline area of the document window: the tab view of the two outline pages, the
// translucent view that covers them while the mapping is empty, and the filter bar that slides in
// along its top edge. It lays these out itself (they move by animation, which a layout would
// fight): the bar is either just above the top edge (hidden) or at it, with the pages below it.
//
// Slides take 0.1 s and fades 0.3 s; they run on Qt's animation timer and never wait for
// anything, so the window keeps handling events and the run loop keeps routing meanwhile.
//
// Main thread only.

#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;

class QRBMessageListView : public QWidget {
public:
    static constexpr int kSlideMs = 100;
    static constexpr int kFadeMs = 300;

    explicit QRBMessageListView(QWidget* parent = nullptr);

    void setPages(QWidget* tabView, QWidget* noMessageView);
    QWidget* tabView() const { return tabView_; }
    QWidget* noMessageView() const { return noMessageView_; }

    // ---- the filter bar
    // Puts the bar (or none) just above the top edge, hidden; the previous bar is let go of (its
    // owner deletes it).
    void setFilterBar(QWidget* bar);
    QWidget* filterBar() const { return filterBar_; }
    // Slides the bar in (the pages move down by its height) or out.
    void slideFilterBar(bool shown);
    bool isFilterBarShown() const { return barShown_; }
    bool isSliding() const { return slide_ && slide_->state() == QAbstractAnimation::Running; }

    // ---- the view of an empty mapping
    // Fades it in over the pages or out; the same request again changes nothing. A fade-in
    // stops a fade-out on its way (the view stays), so the view always ends as last asked.
    void setNoMessageViewVisible(bool visible);
    // What was last asked.
    bool isNoMessageViewVisible() const { return noMessageWanted_; }
    // Whether the view is on screen now (also while it fades out).
    bool isNoMessageViewShown() const;
    bool isFading() const { return fade_ && fade_->state() == QAbstractAnimation::Running; }
    double noMessageViewOpacity() const;

    // Ends every running animation where it was going.
    void finishAnimations();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect pagesFrame(bool barShown) const;
    QRect barFrame(bool barShown) const;
    void layoutNow();

    QWidget* tabView_ = nullptr;
    QWidget* noMessageView_ = nullptr;
    QPointer<QWidget> filterBar_;
    bool barShown_ = false;
    bool noMessageWanted_ = false;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPointer<QParallelAnimationGroup> slide_;
    QPointer<QPropertyAnimation> fade_;
};
