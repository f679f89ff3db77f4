#pragma once
// A stack of pages that switches between them with a short transition instead of an instant swap.
//
// The outgoing and incoming pages are grabbed into images; while a 0.2 s ease-out animation runs
// on the Qt event loop, an overlay draws the transition between them with the incoming page
// hidden, then the real page shows and its initial focus widget takes the keyboard focus. The
// selection itself returns at once: nothing waits for the animation, so the core's loop keeps
// routing while it runs.
//
// Styles: 0 switches instantly; 9 to 16 name a transition (copy machine, disintegrate, dissolve,
// flash, mod, page curl, ripple, swipe); any other non-zero value is the ripple. The route editor
// uses the dissolve. The dissolve and the swipe are drawn as such; the others are drawn as a
// dissolve, which is what they amount to at the scale of the pages this is used for.
//
// Main thread only.

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <cstdint>
#include <vector>

class QStackedLayout;

class ZZAnimatingTabView : public QWidget {
public:
    enum class Transition { None, CopyMachine, Disintegrate, Dissolve, Flash, Mod, PageCurl, Ripple, Swipe };
    static constexpr int32_t kNoTransition = 0;
    static constexpr int32_t kDissolveTransition = 11;
    static constexpr int kTransitionDurationMs = 200;

    // The transition a style value stands for.
    static Transition transitionForStyle(int32_t style);
    // The filter's time at an animation progress (0 to 1, eased): the progress when `direction`
    // is on, 1 − progress when off. With the direction off the starting image is the new page's,
    // so either way the picture goes from the old page to the new one.
    static double transitionTime(bool direction, double progress) { return direction ? progress : 1.0 - progress; }

    explicit ZZAnimatingTabView(QWidget* parent = nullptr);
    ~ZZAnimatingTabView() override;

    // Adds a page (owned); `initialFocus` (may be null) gets the focus when the page is selected.
    int addTabViewItem(QWidget* page, QWidget* initialFocus = nullptr);
    int numberOfTabViewItems() const;
    QWidget* tabViewItemAtIndex(int index) const;
    int indexOfSelectedTabViewItem() const;

    // Selects the page at `index` (nothing for an index out of range or the page showing), with
    // the transition of the current style. A transition still running is finished first.
    void selectTabViewItemAtIndex(int index);

    int32_t transitionStyle() const { return transitionStyle_; }
    void setTransitionStyle(int32_t style) { transitionStyle_ = style; }
    bool transitionDirection() const { return direction_; }
    void setTransitionDirection(bool direction) { direction_ = direction; }

    bool isAnimating() const { return animation_.state() == QAbstractAnimation::Running; }
    // Ends a running transition at once, as if its time had run out.
    void finishTransition();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    void animationDidEnd();

    QStackedLayout* stack_;
    std::vector<QPointer<QWidget>> initialFocus_;
    int32_t transitionStyle_ = kNoTransition;
    bool direction_ = false;
    Transition transition_ = Transition::None;
    QImage startImage_;
    QImage targetImage_;
    QVariantAnimation animation_;
    Overlay* overlay_;
};
