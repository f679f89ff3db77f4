#pragma once
// The floating window in which the route chosen in the routes pane is edited: its rewrite
// address and its argument tokens. Typed text becomes tokens of the route's rewriting language
// (a blank ends a token; text that is no token is dropped); a numeric token's menu sets its
// output type and, for an argument or variable reference, its index, each one undo step. The
// disclosure button switches between a tall layout, with the language's summary, and a short one
// 265 pixels lower, keeping the window's top edge in place; the layout shown is remembered.
//
// Copying tokens puts their editing texts on the clipboard one per line, and pasting reads each
// line as a token: texts of tokens may hold blanks and one token's text may begin another's, so a
// line break is what keeps several copied tokens apart.
//
// Main thread only.

#include "document/QRBRouteEventSource.h"
#include "foundation/UserDefaults.h"
#include "ui/app/QRBTokenField.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;
class QToolButton;
class ZZAnimatingTabView;
namespace ui {
class UndoScope;
}

class QRBRouteEditorController : public QWidget, public QRBTokenFieldDelegate {
public:
    static constexpr const char* kDisclosureStateKey = "QRBEditWindowDisclosureState";
    static constexpr const char* kWindowIsVisibleKey = "QRBRoutesEditWindowIsVisible";
    static constexpr const char* kSetTokenTypeActionName = "Set Argument Token Type";
    static constexpr const char* kSetTokenIndexActionName = "Set Argument Token Index";
    static constexpr const char* kInvalidToken = "<invalid token>";
    static constexpr int kTallLayout = 0;
    static constexpr int kShortLayout = 1;
    // How much taller the tall layout is.
    static constexpr int kLayoutHeightDifference = 265;
    static constexpr int kHighestMenuIndex = 127;

    // One entry of a token's menu: a type (tag = the type letter) or an index (tag = the index);
    // an index item holds the "Index" submenu's entries; a separator has neither.
    struct MenuItem {
        enum class Kind { Type, Index, Submenu, Separator };
        Kind kind;
        std::string title;
        int64_t tag = 0;
        bool enabled = true;
        bool checked = false;
        std::vector<MenuItem> submenu;
    };
    // The menu of a token, as its items.
    static std::vector<MenuItem> tokenMenuItems(const QRBArgToken& token);

    // Over the process's defaults unless others are given (tests).
    QRBRouteEditorController();
    explicit QRBRouteEditorController(foundation::UserDefaults& defaults);
    ~QRBRouteEditorController() override;

    // The route edited; null shows nothing.
    const QRBRouteEventSourcePtr& contentObject() const { return contentObject_; }
    void setContentObject(QRBRouteEventSourcePtr route);
    // Shows the route's values again (after an undo or redo elsewhere).
    void refresh();

    QRBTokenField* rewriteArgumentsTokenField() const { return tokenField_; }
    ZZAnimatingTabView* argsTokensTabView() const { return tabView_; }
    QToolButton* disclosureButton() const { return disclosure_; }
    QLineEdit* rewriteAddressField() const { return addressField_; }

    // The disclosure button's action: the other layout, animated.
    void selectNextTabViewItem();
    void selectTabViewItemWithIndex(int index, bool animate);
    // Closes the window and remembers that it is closed.
    void closeEditor();
    void chooseTokenType(const QRBArgTokenPtr& token, int32_t type);
    void chooseTokenIndex(const QRBArgTokenPtr& token, uint64_t index);

    // ---- the token field's delegate
    static foundation::Value representedObjectForEditingString(const std::string& text);
    std::vector<foundation::Value> shouldAddObjects(QRBTokenField& field, const std::vector<foundation::Value>& objects,
                                                    size_t index) override;
    std::string displayStringForRepresentedObject(QRBTokenField& field, const foundation::Value& object) override;
    static std::optional<std::string> editingStringForRepresentedObject(const foundation::Value& object);
    bool hasMenuForRepresentedObject(QRBTokenField& field, const foundation::Value& object) override;
    QMenu* menuForRepresentedObject(QRBTokenField& field, const foundation::Value& object) override;
    std::string writeRepresentedObjects(QRBTokenField& field, const std::vector<foundation::Value>& objects) override;
    std::vector<foundation::Value> readFromPasteboard(QRBTokenField& field, const std::string& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    // Shows the route's tokens again, the same objects, so that a change of one shows and the
    // route hears of it.
    void reassignTokens();
    // One undo step of the route's undo manager for a user command (none without a manager).
    std::unique_ptr<ui::UndoScope> commandScope(const char* actionName) const;

    foundation::UserDefaults& defaults_;
    QRBRouteEventSourcePtr contentObject_;
    QLineEdit* addressField_ = nullptr;
    QRBTokenField* tokenField_ = nullptr;
    ZZAnimatingTabView* tabView_ = nullptr;
    QToolButton* disclosure_ = nullptr;
};
