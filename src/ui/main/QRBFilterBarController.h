#pragma once
// The bar above the list of messages that narrows it: three toggle buttons (all, assigned,
// unassigned), a search field for address text and the count of messages listed. The controller
// turns the controls into the active filter of the document's context filter manager and shows
// the active filter on the buttons, also when it changes elsewhere. QRBFilterBarView draws the
// bar's grey gradient under a darker top line.
//
// Main thread only.

#include "features/QRBContextFilterManager.h"
#include "foundation/Observation.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;

class QRBFilterBarView : public QWidget {
public:
    explicit QRBFilterBarView(QWidget* parent = nullptr);
    // Where the top line goes in a dirty rectangle `dirty` of a bar `height` high (y downwards:
    // the top line is the first row); empty when the rectangle does not meet it.
    static QRect topLineRect(const QRect& dirty);
    // What is left for the gradient.
    static QRect gradientRect(const QRect& dirty, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A press in the bar stays in the bar: it does not reach the window.
    void mousePressEvent(QMouseEvent* event) override;
};

class QRBFilterBarController {
public:
    static constexpr const char* kMessagesCountFormat = "%li message%s";

    explicit QRBFilterBarController(const QRBContextFilterManagerPtr& manager);
    ~QRBFilterBarController();
    QRBFilterBarController(const QRBFilterBarController&) = delete;
    QRBFilterBarController& operator=(const QRBFilterBarController&) = delete;

    // The bar; owned by the controller until it is put into a window (then by its parent, and the
    // controller lets go of it when it goes).
    QRBFilterBarView* view() const { return view_; }
    QToolButton* allButton() const { return all_; }
    QToolButton* assignedButton() const { return assigned_; }
    QToolButton* unassignedButton() const { return unassigned_; }
    QLineEdit* searchField() const { return searchField_; }
    QLabel* messagesCountLabel() const { return countLabel_; }

    // A button (or, for anything else, the search field): a new filter with the button's mode
    // (the search field keeps the present mode) and the search field's whole text.
    void selectFilter(QObject* sender);
    // The search field takes the keyboard.
    void makeFirstResponder();
    void setDisplayedMessagesCount(unsigned long count);
    static std::string messagesCountText(unsigned long count);

private:
    void activeFilterChanged();

    std::weak_ptr<QRBContextFilterManager> manager_;
    QPointer<QRBFilterBarView> view_;
    QToolButton* all_ = nullptr;
    QToolButton* assigned_ = nullptr;
    QToolButton* unassigned_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QLabel* countLabel_ = nullptr;
    foundation::ObservationToken filterToken_;
};
