#pragma once
// The mappings button of the main window's toolbar and its two menus. The left segment shows
// the current mapping's name and opens the mappings menu (choose, create, rename, delete, move a
// mapping, the option that sends the mapping's name on restore, import from another document);
// the right segment shows the last recalled snapshot of that mapping (marked "• " once the state
// departs from it) and opens the snapshots menu (recall, create, update, rename, delete). Option
// (Alt or Ctrl here) on the right segment updates the snapshot, Shift recalls it again.
//
// Every command edits the routing core's undoable model and names its undo step; prompts and
// alerts run through the modal presenter. The menus' contents and the items' states are built by
// plain functions (QRBMappingsMenus), so they are tested item by item without showing a menu.
//
// Main thread only.

#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/mapping/QRBSnapshot.h"
#include "core/monitor/QRBMainWindowServices.h"
#include "features/QRBMappingImportController.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Observation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QRBDocument;
class QRBManager;
class QRBMappingsController;
class QRBStatusBarController;

// One entry of a mappings or snapshots menu.
struct QRBMappingsMenuItem {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string title;
    // The command it sends; empty: none (a header).
    std::string action;
    QRBPresetPtr preset;
    QRBSnapshotPtr snapshot;
    unsigned indentationLevel = 0;
    bool enabled = true;
    bool checked = false;
    // 1000 on the first fixed item.
    int tag = 0;
};

namespace QRBMappingsMenus {
inline constexpr int kFixedItemsTag = 1000;
inline constexpr const char* kNoSnapshotTitle = "No Snapshot";
inline constexpr const char* kRecallSnapshotTitle = "Recall Snapshot";

// The generated part: one item per mapping, the current one checked.
std::vector<QRBMappingsMenuItem> presetItems(const QRBPresetManager& presets);
// The first snapshot, a separator, the disabled header, the other snapshots indented; the last
// recalled one checked. Nothing for a mapping without snapshots.
std::vector<QRBMappingsMenuItem> snapshotItems(const QRBPreset* preset);
// The fixed parts (the first one tagged kFixedItemsTag).
std::vector<QRBMappingsMenuItem> fixedPresetItems();
std::vector<QRBMappingsMenuItem> fixedSnapshotItems();
// The whole menus, validated.
std::vector<QRBMappingsMenuItem> presetsMenu(const QRBPresetManager& presets);
std::vector<QRBMappingsMenuItem> snapshotsMenu(const QRBPresetManager& presets);
// Enables (and checks) a fixed item by its command.
void validate(QRBMappingsMenuItem& item, const QRBPresetManager& presets);
}  // namespace QRBMappingsMenus

// The two-segment button.
class QRBMappingsButton : public QWidget {
public:
    explicit QRBMappingsButton(QRBMappingsController& controller, QWidget* parent = nullptr);

    QString label(int segment) const { return labels_[segment == 0 ? 0 : 1]; }
    void setLabel(int segment, const QString& label);
    // The segment shown pressed while its menu is open; -1 for none.
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int segment);
    QRect rectForSegment(int segment) const;
    int segmentAt(const QPoint& point) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRBMappingsController& controller_;
    QString labels_[2];
    int selected_ = -1;
};

class QRBMappingsController : public QRBMappingImporterDelegate {
public:
    static constexpr const char* kRestoreMappingFormat = "Restore Mapping '%s'";
    static constexpr const char* kDeleteMappingFormat = "Are you sure to delete the mapping '%s'?";
    static constexpr const char* kDeleteSnapshotText = "Are you sure you want to delete this snapshot?";
    static constexpr double kImportNoticeTimeout = 10.0;

    // The modifiers of a click on the snapshot segment.
    struct Modifiers {
        bool option = false;
        bool shift = false;
    };

    QRBMappingsController(QRBDocument& document, QRBStatusBarController& status, QWidget* parent = nullptr);
    ~QRBMappingsController() override;
    QRBMappingsController(const QRBMappingsController&) = delete;
    QRBMappingsController& operator=(const QRBMappingsController&) = delete;

    QRBMappingsButton* view() const { return button_; }
    QMenu* presetsMenu() const { return presetsMenu_; }
    QMenu* snapshotsMenu() const { return snapshotsMenu_; }
    QRBMappingImportController& importController() { return importController_; }
    const QRBPresetManagerPtr& presetManager() const { return presetManager_; }
    std::shared_ptr<foundation::UndoManager> undoManager() const;

    // Rebuilds a menu from the model (each time before it opens).
    void menuNeedsUpdate(QMenu* menu);
    // The segment labels from the model.
    void updateLabels();

    // ---- commands
    void selectMapping(const QRBPresetPtr& preset);
    void changeSendMappingMessageOption();
    void createMapping();
    void renameMapping();
    void deleteMapping();
    void moveMappingUp();
    void moveMappingDown();
    void displayMappingImportWindow();
    // The import chosen in a file: its sheet lists the file's mappings; false when the file could
    // not be read (the error is shown).
    bool importMappingsFromFile(const std::string& path);
    // Null: the last recalled snapshot again.
    void recallSnapshot(const QRBSnapshotPtr& snapshot);
    void createSnapshot();
    void renameSnapshot();
    void deleteSnapshot();
    void updateSnapshot();
    // A click on a segment (0 mappings, 1 snapshots, -1 none).
    void segmentedControlAction(int segment, Modifiers modifiers);
    // The toolbar item is usable unless input is locked.
    bool validateToolbarItem() const;

    // ---- QRBMappingImporterDelegate
    void mappingImporterDidFinish(QRBMappingImportController* importer,
                                  const std::vector<std::shared_ptr<QRBPreset>>& mappings) override;
    std::shared_ptr<QRBActionHost> oscManager() const override;

private:
    void setUndoActionName(const std::string& name);
    void makeWindowKey();
    QWidget* parentWindow() const;
    // Asks for a name starting from `current`; `apply` runs only for a confirmed, non-empty one.
    void promptForName(const char* title, const char* label, const std::string& current,
                       const std::function<void(const std::string&)>& apply);
    bool confirmDeletion(const char* alertName, const char* title, const std::string& text);
    void exchangeCurrentMappingWith(const QRBPresetPtr& other, const char* actionName);
    static QAction* checkedItem(QMenu* menu, const char* action);
    static const std::map<std::string, void (QRBMappingsController::*)()>& menuCommands();
    void popUp(QMenu* menu, int segment, QAction* at);
    void runImportSheet();
    void observeCurrentPreset();

    QRBDocument* document_;
    std::shared_ptr<QRBManager> manager_;
    QRBStatusBarController& status_;
    QRBPresetManagerPtr presetManager_;
    QRBMappingImportController importController_;
    QPointer<QRBMappingsButton> button_;
    QMenu* presetsMenu_ = nullptr;
    QMenu* snapshotsMenu_ = nullptr;
    QMenu* builtForPopUp_ = nullptr;
    foundation::ObservationToken currentToken_;
    foundation::ObservationToken nameToken_;
    std::vector<foundation::ObserverToken> notifications_;
};
