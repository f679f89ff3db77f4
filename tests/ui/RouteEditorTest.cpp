// The route editor over a route and defaults of the test's own: typed text to tokens, the token
// menu and its undo steps, copy and paste of tokens, and the two layouts.
#include "UiTestSupport.h"

#include "document/QRBRouteEventSource.h"
#include "foundation/UndoManager.h"
#include "support/TestSupport.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/app/ZZAnimatingTabView.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using MenuItem = QRBRouteEditorController::MenuItem;

void typeKeys(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, c == ' ' ? Qt::Key_Space : 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

void pressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
}

class RouteEditor : public ::testing::Test {
public:
    void SetUp() override {
        defaults = std::make_unique<foundation::UserDefaults>(dir.file("Quorbital.plist"));
        undo = std::make_shared<foundation::UndoManager>();
        undo->setGroupsByEvent(false);
        route = std::make_shared<QRBRouteEventSource>();
        route->setUndoManager(undo);
        editor = std::make_unique<QRBRouteEditorController>(*defaults);
        editor->setContentObject(route);
    }

    void setTokens(const std::vector<std::string>& texts) {
        std::vector<QRBArgTokenPtr> tokens;
        for (const auto& text : texts) tokens.push_back(QRBArgToken::parseArgToken(text));
        undo->disableUndoRegistration();
        route->setRewriteTokens(tokens);
        undo->enableUndoRegistration();
        editor->refresh();
    }
    std::vector<std::string> shownTokens() {
        std::vector<std::string> shown;
        for (const auto& object : editor->rewriteArgumentsTokenField()->objectValue())
            shown.push_back(editor->displayStringForRepresentedObject(*editor->rewriteArgumentsTokenField(), object));
        return shown;
    }
    std::vector<std::string> routeTokens() {
        std::vector<std::string> shown;
        for (const auto& token : route->rewriteTokens()) shown.push_back(token->displayString());
        return shown;
    }
    QRBTokenField& field() { return *editor->rewriteArgumentsTokenField(); }

    testsupport::TempDir dir;
    std::unique_ptr<foundation::UserDefaults> defaults;
    std::shared_ptr<foundation::UndoManager> undo;
    QRBRouteEventSourcePtr route;
    std::unique_ptr<QRBRouteEditorController> editor;
};

TEST_F(RouteEditor, TypedTextBecomesTokensAndWhatIsNoTokenIsDropped) {
    struct Case {
        const char* name;
        QString typed;
        bool pressReturn;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"an argument reference ended by a blank", "$arg[2] ", false, {"arg[2]"}},
        {"only blanks", "   ", false, {}},
        {"no token", "(1,,2) ", false, {}},
        {"two literals", "5 hello ", false, {"5", "\"hello\""}},
        {"ended by Return", "$argf[1]", true, {"f:arg[1]"}},
        {"a good and a bad one", "$var[3] $arg[-1] ", false, {"var[3]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTokens({});
        typeKeys(field().entry(), c.typed);
        if (c.pressReturn) pressKey(field().entry(), Qt::Key_Return);
        EXPECT_EQ(shownTokens(), c.tokens);
        EXPECT_EQ(routeTokens(), c.tokens);
        EXPECT_EQ(field().entry()->text(), "");
    }
    // Typed tokens are one undo step of the route's.
    EXPECT_EQ(undo->undoActionName(), QRBRouteEventSource::kEditArgumentsActionName);
}

TEST_F(RouteEditor, TextsShowAsTheTokenTheyReadAsOrAsInvalid) {
    const std::pair<foundation::Value, std::string> cases[] = {
        {foundation::Value(QRBArgToken::parseArgToken("$argi[4]")), "i:arg[4]"},
        {foundation::Value(std::string("$var[2]")), "var[2]"},
        {foundation::Value(std::string("(1,,2)")), QRBRouteEditorController::kInvalidToken},
        {foundation::Value(std::string("")), QRBRouteEditorController::kInvalidToken},
    };
    for (const auto& [object, shown] : cases)
        EXPECT_EQ(editor->displayStringForRepresentedObject(field(), object), shown);
    // The delegate adds nothing to any other field.
    QRBTokenField other;
    EXPECT_TRUE(editor->shouldAddObjects(other, {foundation::Value(std::string("5"))}, 0).empty());
}

// The menu as "title*" for a checked item, "(title)" for a disabled one; the Index submenu as
// its count and checked entry.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::Separator) {
            out.push_back("-");
        } else if (item.kind == MenuItem::Kind::Submenu) {
            std::string checked = "none";
            for (size_t i = 0; i < item.submenu.size(); ++i) {
                EXPECT_EQ(item.submenu[i].title, std::to_string(i));
                EXPECT_EQ(item.submenu[i].tag, static_cast<int64_t>(i));
                if (item.submenu[i].checked) checked = item.submenu[i].title;
            }
            out.push_back(item.title + " " + std::to_string(item.submenu.size()) + " " + checked);
        } else {
            std::string title = item.enabled ? item.title : "(" + item.title + ")";
            out.push_back(title + (item.checked ? "*" : ""));
        }
    }
    return out;
}

TEST_F(RouteEditor, OnlyNumericTokensHaveAMenuAndItShowsTheirTypeAndIndex) {
    struct Case {
        const char* text;
        bool hasMenu;
        std::vector<std::string> menu;
    };
    const Case cases[] = {
        {"hello", false, {}},
        {"$args", false, {}},
        {"(1,2)", false, {}},
        {"5", true, {"preserve source type*", "as integer", "as float", "as string"}},
        {"$argf[3]", true, {"Index 128 3", "-", "preserve source type", "as integer", "as float*", "as string"}},
        {"$vari[127]", true, {"Index 128 127", "-", "preserve source type", "as integer*", "as float", "as string"}},
        {"$var[200]", true, {"Index 128 none", "-", "preserve source type*", "as integer", "as float", "as string"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setTokens({c.text});
        const foundation::Value object = field().objectValue().at(0);
        EXPECT_EQ(editor->hasMenuForRepresentedObject(field(), object), c.hasMenu);
        std::unique_ptr<QMenu> menu(field().menuForChip(0));
        EXPECT_EQ(menu != nullptr, c.hasMenu);
        if (c.hasMenu) {
            EXPECT_EQ(describe(QRBRouteEditorController::tokenMenuItems(*object.object<QRBArgToken>())), c.menu);
        }
    }
    // A string literal offers no numeric types, should its menu be asked for.
    EXPECT_EQ(describe(QRBRouteEditorController::tokenMenuItems(*QRBArgToken::parseArgToken("hello"))),
              (std::vector<std::string>{"preserve source type*", "(as integer)", "(as float)", "as string"}));
}

QAction* findAction(QMenu& menu, const QString& title) {
    for (QAction* action : menu.findChildren<QAction*>())
        if (action->text() == title) return action;
    return nullptr;
}

TEST_F(RouteEditor, ChoosingATypeOrIndexShowsAtOnceAndIsOneUndoStep) {
    struct Case {
        const char* title;
        const char* actionName;
        const char* after;
    };
    const Case cases[] = {
        {"as float", QRBRouteEditorController::kSetTokenTypeActionName, "f:arg[2]"},
        {"as string", QRBRouteEditorController::kSetTokenTypeActionName, "s:arg[2]"},
        {"7", QRBRouteEditorController::kSetTokenIndexActionName, "arg[7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        setTokens({"5", "$arg[2]"});
        undo->removeAllActions();
        std::unique_ptr<QMenu> menu(field().menuForChip(1));
        ASSERT_TRUE(menu);
        QAction* action = findAction(*menu, c.title);
        ASSERT_TRUE(action);
        action->trigger();
        EXPECT_EQ(shownTokens(), (std::vector<std::string>{"5", c.after}));
        EXPECT_EQ(routeTokens(), (std::vector<std::string>{"5", c.after}));
        EXPECT_EQ(undo->undoActionName(), c.actionName);
        undo->undo();
        editor->refresh();
        EXPECT_EQ(shownTokens(), (std::vector<std::string>{"5", "arg[2]"}));
        EXPECT_FALSE(undo->canUndo());
    }
}

TEST_F(RouteEditor, CopiedTokensPasteBackAsTheSameTokens) {
    const std::vector<std::string> texts = {"$arg s[1]", "(a, b)", "1 2", "$var[3]", "$argf[0]", "$$", "$args"};
    setTokens(texts);
    std::vector<size_t> all(texts.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    field().setSelectedIndexes(all);
    pressKey(field().entry(), Qt::Key_C, Qt::ControlModifier);
    const std::vector<QRBArgTokenPtr> original = route->rewriteTokens();

    auto other = std::make_shared<QRBRouteEventSource>();
    other->setUndoManager(undo);
    undo->disableUndoRegistration();
    other->setRewriteTokens(std::vector<QRBArgTokenPtr>{});  // a new route sends $args
    undo->enableUndoRegistration();
    editor->setContentObject(other);
    pressKey(field().entry(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(other->rewriteTokens().size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_TRUE(other->rewriteTokens()[i]->isEqualToArgToken(*original[i]));
        EXPECT_NE(other->rewriteTokens()[i], original[i]);
    }

    // Pasting over a selection replaces it; lines that are no token are dropped.
    route = other;
    QApplication::clipboard()->setText("$arg[9]\n\n(1,,2)\r\n7");
    field().setSelectedIndexes({1, 2});
    field().paste();
    EXPECT_EQ(routeTokens(),
              (std::vector<std::string>{"s:arg[1]", "arg[9]", "7", "var[3]", "f:arg[0]", "\"$\"", "<all args>"}));
    // Cut takes the selection away and onto the clipboard.
    field().setSelectedIndexes({0});
    field().cutSelection();
    EXPECT_EQ(QApplication::clipboard()->text(), "$arg s[1]");
    EXPECT_EQ(other->rewriteTokens().size(), 6u);
}

TEST_F(RouteEditor, TheShortLayoutIsLowerWithItsTopInPlaceAndIsRestoredWithoutAnimation) {
    editor->show();
    ASSERT_TRUE(uitest::spinUntil([&] { return editor->isVisible(); }, 5));
    EXPECT_EQ(editor->argsTokensTabView()->indexOfSelectedTabViewItem(), QRBRouteEditorController::kTallLayout);
    EXPECT_TRUE(editor->disclosureButton()->isChecked());
    const QRect tall = editor->geometry();

    editor->disclosureButton()->click();
    EXPECT_EQ(editor->argsTokensTabView()->indexOfSelectedTabViewItem(), QRBRouteEditorController::kShortLayout);
    EXPECT_TRUE(editor->argsTokensTabView()->isAnimating());
    EXPECT_FALSE(editor->disclosureButton()->isChecked());
    EXPECT_EQ(editor->geometry().height(), tall.height() - QRBRouteEditorController::kLayoutHeightDifference);
    EXPECT_EQ(editor->geometry().top(), tall.top());
    EXPECT_EQ(defaults->integerForKey(QRBRouteEditorController::kDisclosureStateKey), 1);

    defaults->setBool(true, QRBRouteEditorController::kWindowIsVisibleKey);
    editor->closeEditor();
    EXPECT_FALSE(defaults->boolForKey(QRBRouteEditorController::kWindowIsVisibleKey));

    QRBRouteEditorController reopened(*defaults);
    EXPECT_EQ(reopened.argsTokensTabView()->indexOfSelectedTabViewItem(), QRBRouteEditorController::kShortLayout);
    EXPECT_FALSE(reopened.argsTokensTabView()->isAnimating());
    EXPECT_FALSE(reopened.disclosureButton()->isChecked());
    EXPECT_EQ(reopened.height(), tall.height() - QRBRouteEditorController::kLayoutHeightDifference);

    // Back to the tall layout, and a stored value naming no layout gives the tall one.
    reopened.selectNextTabViewItem();
    EXPECT_EQ(reopened.height(), tall.height());
    defaults->setInteger(5, QRBRouteEditorController::kDisclosureStateKey);
    QRBRouteEditorController odd(*defaults);
    EXPECT_EQ(odd.argsTokensTabView()->indexOfSelectedTabViewItem(), QRBRouteEditorController::kTallLayout);
    EXPECT_TRUE(odd.disclosureButton()->isChecked());
}

}  // namespace
