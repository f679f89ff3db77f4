#pragma once
// The pane of the document's key combinations: a table of combinations with a memo and the
// application each one goes to, the document's default application, and files: combinations
// export to and import from ".qkeys" files, dropped ones included, and the ready-made sets the
// application ships are offered in the import menu.
//
// A combination is recorded in the key combination dialog (runKeyComboDialog). One run of the
// dialog either creates a combination ("Create Key Combo") or changes the selected one ("Update
// Shortcut"); a new combination that is still empty when the dialog closes goes again, and the
// actions that already use it let go of it.
//
// The application menus are plain item lists (targetAppMenuItems), tested without a display;
// the running applications are those the desktop layer knows (replaceable for tests).
//
// Main thread only.

#include "controllers/ZZKeyComboDialog.h"
#include "foundation/Observation.h"
#include "ui/kit/ZZDragDropTableView.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBListPaneSupport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QToolButton;
class QRBKeyComboEventSource;
class QRBKeyEventManager;
class QRBParametersTableView;

// One entry of an application menu.
struct QRBTargetAppMenuItem {
    bool separator = false;
    std::string title;
    // The application's name; none for "Frontmost Application" (and for a separator).
    std::optional<std::string> application;
};

class KeyCombosViewController : public ParametersArrayViewController,
                                public ZZDragDropTableViewDelegate,
                                private ZZKeyComboDialogDelegate {
public:
    static constexpr const char* kIdentifier = "KeyCombosViewController";
    static constexpr const char* kTitle = "Key Combos";
    static constexpr const char* kComboColumn = "combo";
    static constexpr const char* kMemoColumn = "memo";
    static constexpr const char* kTargetAppColumn = "targetApp";
    static constexpr const char* kFrontmostApplication = "Frontmost Application";
    static constexpr const char* kExportAction = "exportKeyCombos:";
    static constexpr const char* kEditAction = "editKeyCombo:";
    static constexpr int kImportFromFileTag = 1001;
    // Undo names.
    static constexpr const char* kCreateKeyCombo = "Create Key Combo";
    static constexpr const char* kUpdateShortcut = "Update Shortcut";
    static constexpr const char* kPasteKeyCombo = "Paste Key Combo";
    static constexpr const char* kDeleteKeyCombo = "Delete Key Combo";
    static constexpr const char* kCutKeyCombo = "Cut Key Combo";
    static constexpr const char* kImportKeyCombos = "Import Key Combos";
    static constexpr const char* kEditMemo = "Edit Key Combo Memo";
    static constexpr const char* kChooseDefaultApp = "Choose Key Combo Default Target Application";
    static constexpr const char* kImportTitle = "Import Key Combos...";
    static constexpr const char* kExportTitle = "Export Key Combos...";

    // The ordinary running applications by name (any order); the pane sorts them.
    using RunningApplicationsSource = std::function<std::vector<std::string>()>;
    // An empty function puts the default back: the applications the desktop's event poster
    // sees windows of.
    static void setRunningApplicationsSource(RunningApplicationsSource source);
    // The running applications, sorted by name.
    static std::vector<std::string> runningApplications();
    // "Frontmost Application", a separator, the applications in order, then `named` when it is
    // not among them (a combination's application that is not running).
    static std::vector<QRBTargetAppMenuItem> targetAppMenuItems(const std::vector<std::string>& applications,
                                                                const std::optional<std::string>& named);

    explicit KeyCombosViewController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~KeyCombosViewController() override;

    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    void insertEventSource(const foundation::ObjectPtr& object) override;
    void editEventSource(const foundation::ObjectPtr& object) override;
    void pasteObjects(const std::vector<foundation::ObjectPtr>& objects) override;
    void deleteSelection() override;
    void cut() override;
    bool validateCommand(const std::string& command) const override;

    // Opens the dialog on the last selected combination.
    void editKeyCombo();

    // ---- applications
    // The default application's pop-up: rebuilt each time it opens.
    void updateTargetAppMenu();
    void chooseTargetApp(const std::optional<std::string>& application);
    // The row's application menu (the caller's): choosing an item sets every selected row.
    QMenu* targetAppMenuForRow(int row);
    // The items of that menu and the position of the row's application in it.
    std::vector<QRBTargetAppMenuItem> targetAppItemsForRow(int row) const;
    int targetAppPositionForRow(int row) const;
    void setTargetAppPosition(int row, int position);
    bool multipleItemChangeOccured() const { return multipleItemChangeOccured_; }
    bool tableShouldSelectRow();

    // ---- files
    // kImportFromFileTag asks for a file; any other tag imports `path`.
    void importKeyCombos(int tag, const std::string& path = {});
    void exportKeyCombos();
    bool acceptFilenameDrag(const std::string& path) override;

    QRBArrayController& keyCombosController() { return combos_; }
    QRBParametersTableView* keyComboTableView() const { return tableView_; }
    QRBListTableModel* tableModel() const { return model_; }
    QToolButton* targetAppPopup() const { return targetAppPopup_; }
    QMenu* importMenu() const { return importMenu_; }
    ZZKeyComboDialog& keyComboDialog() { return keyComboDialog_; }
    std::vector<std::shared_ptr<QRBKeyComboEventSource>> selectedKeyCombos() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) override;
    void keyComboDialogDidFinishEditing(ZZKeyComboDialog& dialog) override;
    void runDialog(const char* undoName);
    std::shared_ptr<QRBKeyEventManager> keyEventManager() const { return keyEventManager_.lock(); }
    // Adds the file's combinations under one undo step; alerts when a qkeys file does not read.
    bool importFile(const std::string& path);
    void alert(const std::string& message, const std::string& information);
    void refresh();

    std::weak_ptr<QRBKeyEventManager> keyEventManager_;
    QRBListContent content_;
    QRBArrayController combos_;
    QRBListTableModel* model_ = nullptr;
    QRBParametersTableView* tableView_ = nullptr;
    QRBListTableBinding* binding_ = nullptr;
    QToolButton* targetAppPopup_ = nullptr;
    QToolButton* importButton_ = nullptr;
    QMenu* importMenu_ = nullptr;
    ZZKeyComboDialog keyComboDialog_;
    std::optional<std::string> futureUndoActionName_;
    // The combination the running dialog made, while it runs.
    std::weak_ptr<QRBKeyComboEventSource> created_;
    // Whether the undo history has the creation of created_ yet.
    bool createdIsRegistered_ = false;
    bool multipleItemChangeOccured_ = false;
    std::vector<foundation::ObservationToken> observations_;
};
