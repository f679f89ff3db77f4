#pragma once
// The MIDI panel of the devices pane: the document's outputs (the process's virtual source
// first, then the machine's destinations) and inputs (the document's virtual destination first,
// then the machine's sources), each with a check box that says whether the document uses it.
//
// The items are rebuilt whole when the MIDI manager's choice of endpoints changes and when the
// machine's MIDI setup changes. That notice may be posted on any thread: the rebuild is always
// done on the main run loop (once for any number of notices that came meanwhile), since the items
// and the tables belong to the main thread.
//
// Main thread only, except the setup-change notice.

#include "foundation/NotificationCenter.h"
#include "foundation/Observation.h"
#include "ui/parameters/QRBDeviceViewController.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

class QLabel;
class QTableView;
class QRBMIDIManager;
class MIDIEndpointItem;
namespace foundation {
class UndoManager;
}

// A table of endpoint items: one column, a check box and the endpoint's name.
class MIDIEndpointItemsModel : public QAbstractTableModel {
public:
    explicit MIDIEndpointItemsModel(QString title, QObject* parent = nullptr);
    void setItems(const std::vector<std::shared_ptr<MIDIEndpointItem>>* items);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QString title_;
    const std::vector<std::shared_ptr<MIDIEndpointItem>>* items_ = nullptr;
};

class QRBMIDIDeviceViewController : public QRBDeviceViewController {
public:
    static constexpr const char* kIdentifier = "QRBMIDIDeviceViewController";

    explicit QRBMIDIDeviceViewController(const std::shared_ptr<QRBManager>& manager, QWidget* parent = nullptr);
    ~QRBMIDIDeviceViewController() override;

    std::shared_ptr<QRBMIDIManager> midiManager() const { return midiManager_.lock(); }
    std::shared_ptr<foundation::UndoManager> undoManager() const;

    const std::vector<std::shared_ptr<MIDIEndpointItem>>& outputItems() const { return outputItems_; }
    const std::vector<std::shared_ptr<MIDIEndpointItem>>& inputItems() const { return inputItems_; }
    void rebuildItemArrays();
    // The machine's MIDI setup changed (any thread): a rebuild on the main run loop.
    void midiSetupChanged();

    QTableView* outputsTableView() const { return outputsView_; }
    QTableView* inputsTableView() const { return inputsView_; }
    // Shown, with the reason, while the program has no MIDI system; the tables are then off.
    QLabel* unavailableLabel() const { return unavailableLabel_; }
    static constexpr const char* kUnavailableText = "MIDI is unavailable";

private:
    struct SetupState;
    static void scheduleRebuild(const std::shared_ptr<SetupState>& state);

    std::weak_ptr<QRBMIDIManager> midiManager_;
    std::vector<std::shared_ptr<MIDIEndpointItem>> outputItems_;
    std::vector<std::shared_ptr<MIDIEndpointItem>> inputItems_;
    MIDIEndpointItemsModel* outputsModel_ = nullptr;
    MIDIEndpointItemsModel* inputsModel_ = nullptr;
    QTableView* outputsView_ = nullptr;
    QTableView* inputsView_ = nullptr;
    QLabel* unavailableLabel_ = nullptr;
    std::shared_ptr<SetupState> setupState_;
    std::vector<foundation::ObservationToken> observations_;
    foundation::ObserverToken setupObserver_;
};
