#include "ui/parameters/QRBTimeEventsViewController.h"

#include "document/QRBManager.h"
#include "features/QRBDelayEventSource.h"
#include "features/QRBTimeEventsManager.h"
#include "foundation/UndoManager.h"
#include "ui/kit/UndoScope.h"
#include "ui/parameters/QRBMillisecondToTimeIntervalTransformer.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using ui::scopeFor;

namespace {

std::shared_ptr<QRBTimeEventsManager> timeEventsOf(QRBParametersController& parameters) {
    auto manager = parameters.oscManager();
    return manager ? manager->timeEventsManager() : nullptr;
}

QRBListContent::Functions delaysFunctions(std::weak_ptr<QRBTimeEventsManager> weak) {
    QRBListContent::Functions f;
    f.objects = [weak] {
        std::vector<foundation::ObjectPtr> objects;
        if (auto manager = weak.lock())
            for (const QRBEventSourcePtr& delay : manager->delays()) objects.push_back(delay);
        return objects;
    };
    f.insert = [weak](const foundation::ObjectPtr& object, size_t index) {
        auto manager = weak.lock();
        auto delay = std::dynamic_pointer_cast<QRBDelayEventSource>(object);
        if (manager && delay) manager->insertObject(delay, std::min(index, manager->countOfDelays()));
    };
    f.remove = [weak](size_t index) {
        if (auto manager = weak.lock(); manager && index < manager->countOfDelays())
            manager->removeObjectFromDelaysAtIndex(index);
    };
    f.accepts = [](const foundation::Object& object) {
        return dynamic_cast<const QRBDelayEventSource*>(&object) != nullptr;
    };
    f.make = [] { return std::make_shared<QRBDelayEventSource>(); };
    f.sortValue = [](const foundation::Object& object, const std::string& key) -> foundation::Value {
        const auto* delay = dynamic_cast<const QRBDelayEventSource*>(&object);
        if (!delay) return {};
        if (key == QRBTimeEventsManager::kSortKey) return foundation::Value(delay->delayInterval());
        if (key == "memo" && delay->memo()) return foundation::Value(*delay->memo());
        if (key == "name" && delay->name()) return foundation::Value(*delay->name());
        return {};
    };
    f.sortDescriptors = [weak] {
        auto manager = weak.lock();
        return manager ? manager->delaysSortDescriptors() : std::vector<foundation::SortDescriptorPtr>{};
    };
    return f;
}

// The milliseconds as people type them: no trailing zeros, no exponent for ordinary delays.
QString millisecondsText(double milliseconds) { return QString::number(milliseconds, 'g', 12); }

}  // namespace

QRBTimeEventsViewController::QRBTimeEventsViewController(QRBParametersController& parameters, QWidget* parent)
    : ParametersArrayViewController(parameters, kIdentifier, parent),
      timeEventsManager_(timeEventsOf(parameters)),
      content_(delaysFunctions(timeEventsManager_)),
      delays_(content_) {
    setObjectArrayController(&delays_);
    // The manager's order: shortest first.
    delays_.setSortDescriptors(content_.contentSortDescriptors());

    auto transformer = std::make_shared<QRBMillisecondToTimeIntervalTransformer>();
    std::vector<QRBListTableModel::Column> columns;
    columns.push_back({kIntervalColumn, tr("Delay (ms)"), QRBTimeEventsManager::kSortKey,
                       [transformer](const foundation::ObjectPtr& object, int role) -> QVariant {
                           auto delay = std::static_pointer_cast<QRBDelayEventSource>(object);
                           if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
                           if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
                           const foundation::Value shown =
                               transformer->transformedValue(foundation::Value(delay->delayInterval()));
                           return millisecondsText(shown.realValue().value_or(0));
                       },
                       [this, transformer](const foundation::ObjectPtr& object, const QVariant& value) {
                           auto delay = std::static_pointer_cast<QRBDelayEventSource>(object);
                           const foundation::Value seconds = transformer->reverseTransformedValue(
                               foundation::Value(value.toString().trimmed().toStdString()));
                           if (!seconds.realValue()) return false;
                           auto scope = scopeFor(undoManager(), kEditDelay);
                           delay->setDelayInterval(*seconds.realValue());
                           // A delay with its time goes where that time puts it, once the cell's
                           // editor has closed (the selection follows it).
                           QTimer::singleShot(0, this, [this] { delays_.rearrangeObjects(); });
                           return true;
                       }});
    columns.push_back({kMemoColumn, tr("Memo"), "memo",
                       [](const foundation::ObjectPtr& object, int role) -> QVariant {
                           auto delay = std::static_pointer_cast<QRBDelayEventSource>(object);
                           if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
                           return QString::fromStdString(delay->memo().value_or(""));
                       },
                       [this](const foundation::ObjectPtr& object, const QVariant& value) {
                           auto delay = std::static_pointer_cast<QRBDelayEventSource>(object);
                           const std::string text = value.toString().toStdString();
                           auto scope = scopeFor(undoManager(), kEditDelayMemo);
                           delay->setMemo(text.empty() ? std::nullopt : std::optional<std::string>(text));
                           return true;
                       }});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    model_ = new QRBListTableModel(delays_, std::move(columns), this);
    tableView_ = new QRBParametersTableView(this);
    setUpListTable(*tableView_, "delaysTableView", model_);
    tableView_->setColumnWidth(0, 120);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tableView_, 1);
    binding_ = new QRBListTableBinding(*tableView_, *model_, delays_, nullptr, this);
    binding_->enableSorting();

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    const auto [add, remove] = makeAddRemoveButtons(this, "newDelayButton", tr("New delay"), "deleteDelayButton",
                                                    tr("Delete the selected delays"));
    auto* hint = new QLabel(tr("A delay holds an action's next duplicate back for its time."), this);
    hint->setObjectName("delaysHint");
    hint->setEnabled(false);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(8);
    buttons->addWidget(hint, 1);
    layout->addLayout(buttons);

    if (auto manager = timeEventsManager())
        observations_.push_back(
            manager->addObserver(QRBTimeEventsManager::kDelaysKey, [this](const foundation::KeyValueChange&) {
                followModelChange(&delays_, [this] { delays_.contentDidChange(); });
            }));
}

QRBTimeEventsViewController::~QRBTimeEventsViewController() { observations_.clear(); }

std::shared_ptr<foundation::UndoManager> QRBTimeEventsViewController::undoManager() const {
    auto manager = timeEventsManager();
    return manager ? manager->undoManager() : nullptr;
}

void QRBTimeEventsViewController::insertEventSource(const foundation::ObjectPtr& object) {
    insertEventSourceAndEditIt(object, kCreateDelay, *tableView_);
}

void QRBTimeEventsViewController::newEventSource() {
    endEditingSavingCurrentResponder();
    tableView_->setFocus(Qt::OtherFocusReason);
    ParametersArrayViewController::newEventSource();
}

void QRBTimeEventsViewController::changeEvent(QEvent* event) {
    // Undo and redo from another window change what the cells show.
    if (event->type() == QEvent::ActivationChange) tableView_->viewport()->update();
    ParametersArrayViewController::changeEvent(event);
}
