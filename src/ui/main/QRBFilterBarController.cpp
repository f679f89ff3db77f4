#include "ui/main/QRBFilterBarController.h"

#include "foundation/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolButton>

// ---- the view ----------------------------------------------------------------------------------

QRBFilterBarView::QRBFilterBarView(QWidget* parent) : QWidget(parent) {
    setObjectName("filterBar");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

QRect QRBFilterBarView::topLineRect(const QRect& dirty) {
    const QRect line(dirty.x(), 0, dirty.width(), 1);
    return line.intersects(dirty) ? line : QRect();
}

QRect QRBFilterBarView::gradientRect(const QRect& dirty, int height) {
    QRect rest = dirty;
    if (!topLineRect(dirty).isEmpty()) rest.setTop(1);
    if (rest.isEmpty()) return {};
    return {dirty.x(), 1, dirty.width(), height - 1};
}

void QRBFilterBarView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    const QRect line = topLineRect(dirty);
    const QRect fill = gradientRect(dirty, height());
    if (!fill.isEmpty()) {
        // Light at the top, darker at the bottom.
        QLinearGradient gradient(0, 1, 0, height());
        gradient.setColorAt(0, QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f));
        gradient.setColorAt(1, QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1.0f));
        painter.fillRect(fill, gradient);
    }
    if (!line.isEmpty()) painter.fillRect(line, QColor::fromRgbF(0.65f, 0.65f, 0.65f, 1.0f));
}

void QRBFilterBarView::mousePressEvent(QMouseEvent* event) { event->accept(); }

// ---- the controller ----------------------------------------------------------------------------

namespace {
QToolButton* modeButton(const QString& title, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(title);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}
}  // namespace

QRBFilterBarController::QRBFilterBarController(const QRBContextFilterManagerPtr& manager) : manager_(manager) {
    view_ = new QRBFilterBarView();
    auto* row = new QHBoxLayout(view_);
    row->setContentsMargins(6, 3, 6, 2);
    row->setSpacing(2);
    all_ = modeButton(QObject::tr("All"), "allButton", view_);
    assigned_ = modeButton(QObject::tr("Assigned"), "assignedButton", view_);
    unassigned_ = modeButton(QObject::tr("Unassigned"), "unassignedButton", view_);
    searchField_ = new QLineEdit(view_);
    searchField_->setObjectName("searchField");
    searchField_->setPlaceholderText(QObject::tr("Filter addresses"));
    searchField_->setClearButtonEnabled(true);
    // No completions: the field only filters.
    searchField_->setCompleter(nullptr);
    searchField_->setMaximumWidth(220);
    countLabel_ = new QLabel(view_);
    countLabel_->setObjectName("messagesCountLabel");
    countLabel_->setMinimumWidth(countLabel_->fontMetrics().horizontalAdvance(QStringLiteral("0000 messages")) + 8);
    countLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(all_);
    row->addWidget(assigned_);
    row->addWidget(unassigned_);
    row->addSpacing(8);
    row->addWidget(searchField_, 1);
    row->addStretch(0);
    row->addWidget(countLabel_);
    view_->setFixedHeight(view_->sizeHint().height());

    for (QToolButton* button : {all_, assigned_, unassigned_})
        QObject::connect(button, &QToolButton::clicked, view_, [this, button] { selectFilter(button); });
    QObject::connect(searchField_, &QLineEdit::textChanged, view_, [this] { selectFilter(searchField_); });

    countLabel_->clear();
    if (manager)
        filterToken_ = manager->addObserver(
            QRBContextFilterManager::kActiveFilterKey,
            [this](const foundation::KeyValueChange&) { activeFilterChanged(); }, foundation::ObservingInitial);
}

QRBFilterBarController::~QRBFilterBarController() {
    filterToken_.invalidate();
    if (view_) {
        // Only the controller's own connections (the view is their context): the bar goes later
        // and its controls must not call back into this controller meanwhile. Qt's own
        // connections stay, among them the ones that stop an animation when the widget it
        // animates goes (the search field's clear button fades in and out).
        for (QObject* child : view_->findChildren<QObject*>()) QObject::disconnect(child, nullptr, view_, nullptr);
        view_->hide();
        view_->setParent(nullptr);
        view_->deleteLater();
    }
}

void QRBFilterBarController::activeFilterChanged() {
    auto manager = manager_.lock();
    if (!manager || !view_) return;
    const unsigned long mode = manager->activeFilter()->mode();
    all_->setChecked(mode == QRBContextFilter::kAll);
    assigned_->setChecked(mode == QRBContextFilter::kAssigned);
    unassigned_->setChecked(mode == QRBContextFilter::kUnassigned);
}

void QRBFilterBarController::selectFilter(QObject* sender) {
    auto manager = manager_.lock();
    if (!manager) return;
    unsigned long mode;
    if (sender == all_)
        mode = QRBContextFilter::kAll;
    else if (sender == assigned_)
        mode = QRBContextFilter::kAssigned;
    else if (sender == unassigned_)
        mode = QRBContextFilter::kUnassigned;
    else
        mode = manager->activeFilter()->mode();
    manager->setActiveFilter(QRBContextFilter::contextFilterWithMode(mode, searchField_->text().toStdString()));
    // A click on the button already on must leave it on: the observation sets all three again.
    activeFilterChanged();
}

void QRBFilterBarController::makeFirstResponder() {
    if (!searchField_) return;
    searchField_->setFocus(Qt::OtherFocusReason);
}

std::string QRBFilterBarController::messagesCountText(unsigned long count) {
    return foundation::format(kMessagesCountFormat, static_cast<long>(count), count == 1 ? "" : "s");
}

void QRBFilterBarController::setDisplayedMessagesCount(unsigned long count) {
    if (countLabel_) countLabel_->setText(QString::fromStdString(messagesCountText(count)));
}
