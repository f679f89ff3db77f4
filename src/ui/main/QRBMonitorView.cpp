#include "ui/main/QRBMonitorView.h"

#include "midi/QRBMIDIMessage.h"
#include "ui/kit/NameToolTip.h"
#include "ui/kit/ZZTextFieldWithButtonCell.h"
#include "ui/kit/ZZTrackableTableView.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

// ---- the model ---------------------------------------------------------------------------------

QRBMonitorTableModel::QRBMonitorTableModel(QRBMessageMonitorPtr monitor, QObject* parent)
    : QAbstractTableModel(parent),
      monitor_(std::move(monitor)),
      columns_{kTimestampColumn, kMessageColumn, kDescriptionColumn} {}

QRBMessageEventPtr QRBMonitorTableModel::eventForRow(int row) const {
    if (!monitor_ || row < 0 || row >= rows_) return nullptr;
    const QRBMessageEventQueue& queue = monitor_->events();
    // Rows keep the events they showed at the last refresh: as the queue drops events from its
    // front, a row's event moves towards the front by as many.
    const int64_t index = int64_t(base_) + row - int64_t(queue.droppedCount());
    if (index < 0 || uint64_t(index) >= queue.count()) return nullptr;
    return queue.events()[size_t(index)];
}

bool QRBMonitorTableModel::isGroupRow(int row) const {
    const QRBMessageEventPtr event = eventForRow(row);
    return event && !event->endpoint();
}

void QRBMonitorTableModel::refresh() {
    const QRBMessageEventQueue* queue = monitor_ ? &monitor_->events() : nullptr;
    const uint64_t dropped = queue ? queue->droppedCount() : base_;
    const int count = queue ? int(queue->count()) : 0;
    const int gone = int(std::min<uint64_t>(dropped - base_, uint64_t(rows_)));
    if (gone > 0) {
        beginRemoveRows({}, 0, gone - 1);
        rows_ -= gone;
        base_ = dropped;
        endRemoveRows();
    }
    base_ = dropped;
    if (count > rows_) {
        beginInsertRows({}, rows_, count - 1);
        rows_ = count;
        endInsertRows();
    } else if (count < rows_) {
        // Fewer events than rows without any dropped: only a queue made smaller does that.
        beginRemoveRows({}, count, rows_ - 1);
        rows_ = count;
        endRemoveRows();
    }
    // Rows whose event changed in place (an event filed before newer ones) are drawn again.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
}

int QRBMonitorTableModel::rowOfEvent(const QRBMessageEvent* event) const {
    for (int row = 0; row < rows_; ++row)
        if (eventForRow(row).get() == event) return row;
    return -1;
}

QString QRBMonitorTableModel::formattedDate(foundation::Date date) {
    const auto ms = qint64(std::llround(date.timeIntervalSince1970() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(kQtDateFormat));
}

int QRBMonitorTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int QRBMonitorTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QString QRBMonitorTableModel::text(const QRBMessageEvent& event, const std::string& column) {
    const QRBMessagePtr& message = event.message();
    if (column == kTimestampColumn) return event.timestamp() ? formattedDate(*event.timestamp()) : QString();
    if (!message) return QString();
    if (column == kMessageColumn) return QString::fromStdString(message->presentation());
    if (column == kDescriptionColumn) return QString::fromStdString(message->details().value_or(std::string()));
    return {};
}

QVariant QRBMonitorTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= int(columns_.size())) return {};
    const QRBMessageEventPtr event = eventForRow(index.row());
    if (!event) return {};
    const bool group = !event->endpoint();
    const std::string& column = columns_[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole: return text(*event, column);
    // A message's text holds what was sent and the row's name: its tip is broken into lines and cut.
    case Qt::ToolTipRole: return ui::nameToolTip(text(*event, column));
    case Qt::FontRole:
        if (group) {
            QFont font;
            font.setBold(true);
            return font;
        }
        if (column != kDescriptionColumn) return QFont(QStringLiteral("monospace"));
        return {};
    case Qt::BackgroundRole:
        if (group) return QColor(225, 229, 235);
        return {};
    case Qt::ForegroundRole:
        if (group) return QColor(70, 76, 86);
        return {};
    default: return {};
    }
}

QVariant QRBMonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(columns_.size()))
        return {};
    const std::string& column = columns_[size_t(section)];
    if (column == kTimestampColumn) return QObject::tr("Time");
    if (column == kMessageColumn) return QObject::tr("Message");
    return QObject::tr("Description");
}

Qt::ItemFlags QRBMonitorTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Headers are not selectable: a selection is of messages.
    if (isGroupRow(index.row())) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---- the view ----------------------------------------------------------------------------------

namespace {

QIcon monitorCornerIcon(bool paused) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (paused) {
        // Paused: the play triangle, in orange, says "press to resume".
        painter.setBrush(QColor(220, 120, 20));
        painter.drawPolygon(QPolygonF({QPointF(4, 3), QPointF(13, 8), QPointF(4, 13)}));
    } else {
        painter.setBrush(QColor(70, 70, 70));
        painter.drawRect(QRectF(4, 3, 3, 10));
        painter.drawRect(QRectF(9, 3, 3, 10));
    }
    return QIcon(pixmap);
}

}  // namespace

QRBMonitorView::QRBMonitorView(QWidget* parent) : QWidget(parent) {
    setObjectName("messageMonitorView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tableView_ = new ZZTrackableTableView(this);
    tableView_->setObjectName("monitorTable");
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    tableView_->setWordWrap(false);
    tableView_->setAlternatingRowColors(true);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(tableView_->fontMetrics().height() + 4);
    tableView_->horizontalHeader()->setHighlightSections(false);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    messageCell_ = new ZZTextFieldWithButtonCell(tableView_);
    layout->addWidget(tableView_, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName("monitorControls");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(4);
    pauseButton_ = new QToolButton(bar);
    pauseButton_->setObjectName("pauseButton");
    pauseButton_->setAutoRaise(true);
    pauseButton_->setToolTip(tr("Pause or resume the monitor"));
    clearButton_ = new QToolButton(bar);
    clearButton_->setObjectName("clearButton");
    clearButton_->setText(tr("Clear"));
    clearButton_->setAutoRaise(true);
    direction_ = new QComboBox(bar);
    direction_->setObjectName("directionPopUp");
    direction_->addItem(tr("Incoming and outgoing"), 0);
    direction_->addItem(tr("Incoming only"), 1);
    direction_->addItem(tr("Outgoing only"), 2);
    row->addWidget(pauseButton_);
    row->addWidget(clearButton_);
    row->addStretch(1);
    row->addWidget(new QLabel(tr("Show"), bar));
    row->addWidget(direction_);
    layout->addWidget(bar);
}

// ---- the controller ----------------------------------------------------------------------------

std::shared_ptr<QRBMonitorViewWidgetController> QRBMonitorViewWidgetController::create(
    const QRBMessageMonitorPtr& monitor) {
    auto controller = createWithClass<QRBMonitorViewWidgetController>(monitor);
    controller->setUp();
    return controller;
}

QRBMonitorViewWidgetController::QRBMonitorViewWidgetController(Key key, QRBMessageMonitorPtr monitor)
    : QRBMonitorViewController(key, monitor), model_(std::make_unique<QRBMonitorTableModel>(monitor)) {}

QRBMonitorViewWidgetController::~QRBMonitorViewWidgetController() {
    if (view_) {
        // The table lets go of the model before the model goes; the view goes later, as this may
        // run inside one of its handlers.
        view_->tableView()->setModel(nullptr);
        // Only the connections made here (the view is their context): cutting every connection
        // of the controls would cut Qt's own too, such as those that stop an animation when its
        // widget goes.
        for (QObject* child : view_->findChildren<QObject*>()) QObject::disconnect(child, nullptr, view_, nullptr);
        view_->hide();
        view_->setParent(nullptr);
        view_->deleteLater();
    }
}

void QRBMonitorViewWidgetController::setUp() {
    view_ = new QRBMonitorView();
    ZZTrackableTableView* table = view_->tableView();
    table->setModel(model_.get());
    const int message = 1;
    table->setItemDelegateForColumn(message, view_->messageCell());
    QHeaderView* header = table->horizontalHeader();
    header->resizeSection(0, table->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    header->resizeSection(message, 260);
    header->setStretchLastSection(true);

    std::weak_ptr<QRBMonitorViewController> weak = weak_from_this();
    auto self = [weak]() { return std::static_pointer_cast<QRBMonitorViewWidgetController>(weak.lock()); };
    view_->messageCell()->setShowButtonPredicate([self](const QModelIndex& index) {
        auto c = self();
        return c && c->rowHasMIDIMessage(index.row());
    });
    view_->messageCell()->setInfoButtonAction([self](const QModelIndex& index) {
        if (auto c = self()) c->popupActionMenu(index.row());
    });
    QObject::connect(view_->pauseButton(), &QToolButton::clicked, view_, [self] {
        if (auto c = self()) c->togglePauseMonitor();
    });
    QObject::connect(view_->clearButton(), &QToolButton::clicked, view_, [self] {
        if (auto c = self()) c->clear();
    });
    QComboBox* direction = view_->directionPopUp();
    direction->setCurrentIndex(std::max(0, direction->findData(int(messageMonitor()->direction()))));
    QObject::connect(direction, &QComboBox::activated, view_, [self, direction](int index) {
        if (auto c = self()) c->messageMonitor()->setDirection(unsigned(direction->itemData(index).toInt()));
    });
    QObject::connect(table->verticalScrollBar(), &QScrollBar::valueChanged, view_, [self] {
        if (auto c = self()) c->tableScrolled();
    });
    QObject::connect(table, &QWidget::customContextMenuRequested, view_, [self, table](const QPoint& at) {
        auto c = self();
        if (!c) return;
        const int row = table->rowAt(at.y());
        if (!c->rowHasMIDIMessage(row)) return;
        if (QMenu* menu = c->actionMenuForRow(row)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(table->viewport()->mapToGlobal(at));
        }
    });
    updatePauseButton();
    // The view shows every event the monitor holds from the start.
    updateTableView();
}

bool QRBMonitorViewWidgetController::rowHasMIDIMessage(int row) const {
    if (row < 0) return false;
    const QRBMessageEventPtr event = model_->eventForRow(row);
    return event && std::dynamic_pointer_cast<QRBMIDIMessage>(event->message()) != nullptr;
}

std::string QRBMonitorViewWidgetController::pauseImageName() const {
    return messageMonitor() && messageMonitor()->isPaused() ? kPausedImage : kRunningImage;
}

void QRBMonitorViewWidgetController::updatePauseButton() {
    if (!view_) return;
    const bool paused = pauseImageName() == kPausedImage;
    view_->pauseButton()->setIcon(monitorCornerIcon(paused));
    view_->pauseButton()->setProperty("imageName", QString::fromLatin1(paused ? kPausedImage : kRunningImage));
}

void QRBMonitorViewWidgetController::togglePauseMonitor() {
    QRBMonitorViewController::togglePauseMonitor();
    updatePauseButton();
}

void QRBMonitorViewWidgetController::reloadTable(size_t, bool scrollToLastRow) {
    model_->refresh();
    if (!view_) return;
    ZZTrackableTableView* table = view_->tableView();
    // Rows as tall as their message's lines: a long MIDI dump takes several.
    const int lineHeight = table->verticalHeader()->defaultSectionSize();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QRBMessageEventPtr event = model_->eventForRow(row);
        const size_t lines = event && event->message() ? event->message()->countOfPresentedLines() : 1;
        if (lines > 1 || table->rowHeight(row) != lineHeight)
            table->setRowHeight(row, lineHeight * int(std::max<size_t>(lines, 1)));
    }
    if (scrollToLastRow && model_->rowCount() > 0) table->scrollToBottom();
    updatePauseButton();
}

void QRBMonitorViewWidgetController::tableScrolled() {
    if (!view_) return;
    ZZTrackableTableView* table = view_->tableView();
    scrollViewContentBoundsDidChange(table->rowAt(table->viewport()->height() - 1));
}

void QRBMonitorViewWidgetController::createTemplateFromRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    foundation::Data bytes;
    for (int row : rows) {
        const QRBMessageEventPtr event = model_->eventForRow(row);
        if (!event) continue;
        if (auto midi = std::dynamic_pointer_cast<QRBMIDIMessage>(event->message()))
            bytes.insert(bytes.end(), midi->data().begin(), midi->data().end());
    }
    const QRBMessagePtr message = QRBMIDIMessage::MIDIMessageWithData(std::move(bytes));
    if (delegate_) delegate_->messageLogViewController(*this, QRBMonitorViewDelegate::kNewMIDITemplateAction, message);
}

void QRBMonitorViewWidgetController::createTemplateFromSelection() {
    std::vector<int> rows;
    if (view_ && view_->tableView()->selectionModel())
        for (const QModelIndex& index : view_->tableView()->selectionModel()->selectedRows())
            rows.push_back(index.row());
    createTemplateFromRows(std::move(rows));
}

QMenu* QRBMonitorViewWidgetController::actionMenuForRow(int row) {
    if (!view_ || !rowHasMIDIMessage(row)) return nullptr;
    auto* menu = new QMenu(view_);
    menu->setObjectName("monitorActionMenu");
    std::weak_ptr<QRBMonitorViewController> weak = weak_from_this();
    QObject::connect(menu->addAction(QObject::tr(kTemplateMenuItem)), &QAction::triggered, menu, [weak] {
        if (auto c = std::static_pointer_cast<QRBMonitorViewWidgetController>(weak.lock()))
            c->createTemplateFromSelection();
    });
    return menu;
}

void QRBMonitorViewWidgetController::popupActionMenu(int row) {
    QMenu* menu = actionMenuForRow(row);
    if (!menu) return;
    ZZTrackableTableView* table = view_->tableView();
    const QRectF button = table->infoButtonRectAt(model_->index(row, 1));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(table->viewport()->mapToGlobal(button.bottomLeft().toPoint()));
}
