#include "ui/parameters/QRBMIDIDeviceViewController.h"

#include "document/QRBManager.h"
#include "foundation/RunLoop.h"
#include "midi/QRBMIDIManager.h"
#include "midi/backends/MidiBackend.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "ui/parameters/MIDIEndpointItem.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QTableView>
#include <QVBoxLayout>

#include <atomic>

// ---- the tables ---------------------------------------------------------------------------------

MIDIEndpointItemsModel::MIDIEndpointItemsModel(QString title, QObject* parent)
    : QAbstractTableModel(parent), title_(std::move(title)) {}

void MIDIEndpointItemsModel::setItems(const std::vector<std::shared_ptr<MIDIEndpointItem>>* items) {
    beginResetModel();
    items_ = items;
    endResetModel();
}

int MIDIEndpointItemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !items_ ? 0 : static_cast<int>(items_->size());
}

int MIDIEndpointItemsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant MIDIEndpointItemsModel::data(const QModelIndex& index, int role) const {
    if (!items_ || !index.isValid() || index.row() >= rowCount()) return {};
    const MIDIEndpointItem& item = *(*items_)[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(item.displayName());
    case Qt::CheckStateRole: return item.isActive() ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
        // A port that is not on the machine now stays listed (the document may use it), dimmed.
        if (auto* real = dynamic_cast<const MIDIRealEndpointItem*>(&item); real && !real->isOnline())
            return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    default: return {};
    }
}

QVariant MIDIEndpointItemsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return title_;
    return {};
}

Qt::ItemFlags MIDIEndpointItemsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool MIDIEndpointItemsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!items_ || role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount()) return false;
    // Hold the item: the change rebuilds the panel's items, and with them this table.
    std::shared_ptr<MIDIEndpointItem> item = (*items_)[static_cast<size_t>(index.row())];
    item->setActive(value.toInt() == Qt::Checked);
    return true;
}

// ---- the panel ----------------------------------------------------------------------------------

// What the setup-change observer shares with the main run loop: the observer may run on any
// thread, even while the panel goes, so it touches only this.
struct QRBMIDIDeviceViewController::SetupState {
    std::atomic<bool> pending{false};
    QRBMIDIDeviceViewController* panel = nullptr;  // main thread only
};

namespace {

QTableView* makeTable(QAbstractItemModel* model, const char* name, QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setShowGrid(false);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    return view;
}

}  // namespace

QRBMIDIDeviceViewController::QRBMIDIDeviceViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent)
    : QRBDeviceViewController(kIdentifier, manager, parent), setupState_(std::make_shared<SetupState>()) {
    if (manager) midiManager_ = manager->midiManager();
    setupState_->panel = this;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(makeTitle(tr("MIDI"), this));
    auto* hint = new QLabel(tr("Check the ports this document sends MIDI to and receives MIDI from."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    unavailableLabel_ = new QLabel(this);
    unavailableLabel_->setObjectName("midiUnavailableLabel");
    unavailableLabel_->setWordWrap(true);
    unavailableLabel_->setStyleSheet(
        QStringLiteral("QLabel#midiUnavailableLabel { color: #b00000; font-weight: bold; }"));
    unavailableLabel_->hide();
    layout->addWidget(unavailableLabel_);
    auto* tables = new QHBoxLayout;
    outputsModel_ = new MIDIEndpointItemsModel(tr("Outputs"), this);
    inputsModel_ = new MIDIEndpointItemsModel(tr("Inputs"), this);
    outputsView_ = makeTable(outputsModel_, "outputsTableView", this);
    inputsView_ = makeTable(inputsModel_, "inputsTableView", this);
    tables->addWidget(outputsView_);
    tables->addWidget(inputsView_);
    layout->addLayout(tables, 1);

    if (auto midi = midiManager()) {
        for (const char* key : {QRBMIDIManager::kVirtualSourceActiveKey, QRBMIDIManager::kVirtualDestinationActiveKey,
                                QRBMIDIManager::kActiveRealSourcesKey, QRBMIDIManager::kActiveRealDestinationsKey})
            observations_.push_back(
                midi->addObserver(key, [this](const foundation::KeyValueChange&) { rebuildItemArrays(); }));
    }
    std::shared_ptr<SetupState> state = setupState_;
    setupObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        TarnMIDIManager::kSetupChangedNotification, nullptr,
        [state](const foundation::Notification&) { scheduleRebuild(state); });
    rebuildItemArrays();
}

QRBMIDIDeviceViewController::~QRBMIDIDeviceViewController() {
    setupObserver_.remove();
    setupState_->panel = nullptr;
    observations_.clear();
    outputsModel_->setItems(nullptr);
    inputsModel_->setItems(nullptr);
}

std::shared_ptr<foundation::UndoManager> QRBMIDIDeviceViewController::undoManager() const {
    auto midi = midiManager();
    return midi ? midi->undoManager() : nullptr;
}

void QRBMIDIDeviceViewController::midiSetupChanged() { scheduleRebuild(setupState_); }

void QRBMIDIDeviceViewController::scheduleRebuild(const std::shared_ptr<SetupState>& state) {
    // Any thread: only a hand-over to the main run loop, one for however many notices came.
    if (state->pending.exchange(true)) return;
    std::weak_ptr<SetupState> weak = state;
    foundation::RunLoop::main().post([weak] {
        auto alive = weak.lock();
        if (!alive) return;
        alive->pending = false;
        if (alive->panel) alive->panel->rebuildItemArrays();
    });
}

void QRBMIDIDeviceViewController::rebuildItemArrays() {
    std::vector<std::shared_ptr<MIDIEndpointItem>> outputs;
    std::vector<std::shared_ptr<MIDIEndpointItem>> inputs;
    // Without a MIDI system the ports are only what the document would use: the tables are off
    // and the panel says why, as the log did.
    const std::shared_ptr<TarnMIDIManager> system = TarnMIDIManager::shared();
    const bool available = system && system->backend();
    if (!available) {
        const std::string reason = midi::MidiBackend::offReason();
        unavailableLabel_->setText(
            tr(kUnavailableText) +
            (reason.empty() ? QStringLiteral(".") : QStringLiteral(": ") + QString::fromStdString(reason) + "."));
    }
    unavailableLabel_->setVisible(!available);
    outputsView_->setEnabled(available);
    inputsView_->setEnabled(available);
    if (auto midi = midiManager()) {
        outputs.push_back(std::make_shared<MIDIVirtualSourceEndpointItem>(midi));
        inputs.push_back(std::make_shared<MIDIVirtualDestinationEndpointItem>(midi));
        if (auto tarn = TarnMIDIManager::shared()) {
            for (const auto& destination : tarn->realDestinations())
                outputs.push_back(std::make_shared<MIDIRealDestinationEndpointItem>(midi, destination));
            for (const auto& source : tarn->realSources())
                inputs.push_back(std::make_shared<MIDIRealSourceEndpointItem>(midi, source));
        }
    }
    outputItems_ = std::move(outputs);
    inputItems_ = std::move(inputs);
    outputsModel_->setItems(&outputItems_);
    inputsModel_->setItems(&inputItems_);
}
