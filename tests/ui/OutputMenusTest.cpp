// The two delegates of an action's menus over the menu builder, and a built item list in a real
// QMenu: its texts, what can be chosen, what a choice hands back, and the alternates that replace
// their items while Control is held.
#include "core/mapping/QRBConcreteAction.h"
#include "core/outputs/QRBEventSource.h"
#include "features/NSLogEventSource.h"
#include "features/QRBDelayEventSource.h"
#include "foundation/Resources.h"
#include "ui/kit/MenuFiller.h"
#include "ui/kit/QRBTypesMenuDelegate.h"
#include "ui/kit/QRBValuesMenuDelegate.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

// Outputs of the test whose type is one people can create (it shows under the delay's entry), or
// one they cannot (the console log's); either may refuse editing.
class CreatableOutput : public QRBEventSource {
    QRB_EVENT_SOURCE_CLASS("UiTestCreatableOutput", QRBEventSource)
public:
    static const QRBEventSourceClass* classType() { return &QRBDelayEventSource::staticClass(); }
    bool canBeEditedByUser() const override { return editable; }
    bool editable = true;
};
class FixedOutput : public QRBEventSource {
    QRB_EVENT_SOURCE_CLASS("UiTestFixedOutput", QRBEventSource)
public:
    static const QRBEventSourceClass* classType() { return &NSLogEventSource::staticClass(); }
};
QRB_DEFINE_EVENT_SOURCE_CLASS(CreatableOutput)
QRB_DEFINE_EVENT_SOURCE_CLASS(FixedOutput)

template <class T> std::shared_ptr<T> output(const std::string& name, std::optional<std::string> alternate = {}) {
    auto made = std::make_shared<T>();
    made->setName(name);
    made->setAlternateName(alternate);
    return made;
}

// One item as a line: indentation, title, action, what it stands for, flags.
std::string describe(const QRBMenuItem& item, const QRBEventSourcePtr& current = nullptr) {
    std::string line(item.indentationLevel * 2, ' ');
    if (item.kind == QRBMenuItem::Kind::Separator) return line + "---";
    line += item.title;
    if (!item.action.empty()) line += " -> " + item.action;
    if (const std::string* name = item.representedObject.stringValue()) line += " [" + *name + "]";
    if (auto source = item.representedObject.object<QRBEventSource>()) {
        line += source == current ? " [the current output]" : " [" + source->eventSourceClass().name() + "]";
    }
    if (!item.enabled) line += " (disabled)";
    if (item.alternate) line += " (alternate)";
    return line;
}

std::vector<std::string> describeAll(const std::vector<QRBMenuItem>& items, const QRBEventSourcePtr& current) {
    std::vector<std::string> lines;
    for (const QRBMenuItem& item : items) lines.push_back(describe(item, current));
    return lines;
}

TEST(TypesMenuDelegate, TitlesFromTheLabelsAndItemsStandForTheRegisteredClass) {
    QRBTypesMenuDelegate delegate(Dictionary{{"Delay", "Wait a While"}});
    QRBMenuBuilder builder;
    builder.setDelegate(&delegate);
    builder.setSeparatorMarker(QRBEventSource::menuSeparatorMarker());
    builder.setMenuItemAction("selectItemType:");
    const auto items =
        builder.newMenuForCollection(Array{QRBEventSource::notAvailableString(), QRBEventSource::menuSeparatorMarker(),
                                           "Delay", Dictionary{{"Logging", Array{"Console Log"}}}});

    EXPECT_EQ(describeAll(items, nullptr), (std::vector<std::string>{
                                               "‒ -> selectItemType:",
                                               "---",
                                               "Wait a While -> selectItemType: [QRBDelayEventSource]",
                                               "Logging (disabled)",
                                               "  Console Log -> selectItemType: [NSLogEventSource]",
                                           }));
    EXPECT_EQ(QRBTypesMenuDelegate::typeForMenuItem(items[0]), nullptr);
    EXPECT_EQ(QRBTypesMenuDelegate::typeForMenuItem(items[2]), &QRBDelayEventSource::staticClass());
    // The shipped table is a readable dictionary (a damaged one would only be logged).
    const auto shipped = foundation::Resources::pathForResource(QRBTypesMenuDelegate::kLabelsTable, "plist");
    ASSERT_TRUE(shipped);
    EXPECT_TRUE(foundation::propertyListFromData(foundation::readFile(*shipped)).dictionaryValue());
}

TEST(ValuesMenuDelegate, TheOutputMenuShowsTheOutputInUseAndEndsWithNewAndEdit) {
    const struct {
        const char* name;
        std::function<QRBEventSourcePtr()> current;  // the action's output (null: a type only)
        std::vector<std::string> lines;
    } cases[] = {
        {"offered output in use: the very object the action uses",
         [] { return output<CreatableOutput>("B"); },
         {"‒ -> selectItemEventSource:", "---", "A -> selectItemEventSource: [UiTestCreatableOutput]",
          // The output in use replaced the offer: its own names are shown (it has no alternate).
          "B -> selectItemEventSource: [the current output]", "---",
          "  New... -> insertEventSource: [QRBDelayEventSource]",
          "  Edit... -> editEventSource: [the current output]"}},
        {"output in use not offered: added before New and Edit",
         [] { return output<CreatableOutput>("Z"); },
         {"‒ -> selectItemEventSource:", "---", "A -> selectItemEventSource: [UiTestCreatableOutput]",
          "B -> selectItemEventSource: [UiTestCreatableOutput]",
          "B (alt) -> selectItemEventSource: [UiTestCreatableOutput] (alternate)",
          "Z -> selectItemEventSource: [the current output]", "---",
          "  New... -> insertEventSource: [QRBDelayEventSource]",
          "  Edit... -> editEventSource: [the current output]"}},
        {"output in use that people may not edit",
         [] {
             auto z = output<CreatableOutput>("Z");
             z->editable = false;
             return z;
         },
         {"‒ -> selectItemEventSource:", "---", "A -> selectItemEventSource: [UiTestCreatableOutput]",
          "B -> selectItemEventSource: [UiTestCreatableOutput]",
          "B (alt) -> selectItemEventSource: [UiTestCreatableOutput] (alternate)",
          "Z -> selectItemEventSource: [the current output]", "---",
          "  New... -> insertEventSource: [QRBDelayEventSource]", "  Edit... -> editEventSource: (disabled)"}},
        {"no output in use: nothing added, Edit disabled",
         nullptr,
         {"‒ -> selectItemEventSource:", "---", "A -> selectItemEventSource: [UiTestCreatableOutput]",
          "B -> selectItemEventSource: [UiTestCreatableOutput]",
          "B (alt) -> selectItemEventSource: [UiTestCreatableOutput] (alternate)", "---",
          "  New... -> insertEventSource: [QRBDelayEventSource]", "  Edit... -> editEventSource: (disabled)"}},
        {"a type people cannot create: no New or Edit",
         [] { return output<FixedOutput>("Log"); },
         {"‒ -> selectItemEventSource:", "---", "A -> selectItemEventSource: [UiTestCreatableOutput]",
          "B -> selectItemEventSource: [UiTestCreatableOutput]",
          "B (alt) -> selectItemEventSource: [UiTestCreatableOutput] (alternate)",
          "Log -> selectItemEventSource: [the current output]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto action = std::make_shared<QRBConcreteAction>();
        const QRBEventSourcePtr current = c.current ? c.current() : nullptr;
        if (current)
            action->setEventSource(current);
        else
            action->setType(&QRBDelayEventSource::staticClass());
        // The offers are other objects than the one in use, equal to it by name only.
        const Value collection = Array{QRBEventSource::notAvailableString(), QRBEventSource::menuSeparatorMarker(),
                                       Array{output<CreatableOutput>("A"), output<CreatableOutput>("B", "B (alt)")}};
        QRBValuesMenuDelegate delegate(action);
        QRBMenuBuilder builder;
        builder.setDelegate(&delegate);
        builder.setSeparatorMarker(QRBEventSource::menuSeparatorMarker());
        builder.setMenuItemAction("selectItemEventSource:");
        EXPECT_EQ(describeAll(builder.newMenuForCollection(collection), current), c.lines);
    }
}

class MenuFillerTest : public ::testing::Test {
protected:
    std::vector<QRBMenuItem> items() {
        std::vector<QRBMenuItem> list(6);
        list[0].title = "Header";
        list[0].enabled = false;
        list[1].title = "Drums & Bass";
        list[1].action = "selectItemEventSource:";
        list[1].indentationLevel = 1;
        list[1].representedObject = Value("drums");
        list[2].title = "Drums & Bass (all channels)";
        list[2].action = "selectItemEventSource:";
        list[2].indentationLevel = 1;
        list[2].representedObject = Value("drums");
        list[2].alternate = true;
        list[3].kind = QRBMenuItem::Kind::Separator;
        list[4].title = "New...";
        list[4].action = "insertEventSource:";
        list[5].title = "Edit...";
        list[5].action = "editEventSource:";
        list[5].enabled = false;
        return list;
    }
    QMenu menu;
    std::vector<QRBMenuItem> chosen;
};

TEST_F(MenuFillerTest, ItemsBecomeActionsThatHandBackTheirItem) {
    const std::vector<QAction*> actions =
        ui::fillMenu(menu, items(), [&](const QRBMenuItem& item) { chosen.push_back(item); });
    ASSERT_EQ(actions.size(), 6u);
    const struct {
        QString text;
        bool enabled;
        bool visible;
    } expected[] = {
        {"Header", false, true},
        {"    Drums && Bass", true, true},  // '&' stays a character, not a mnemonic
        {"    Drums && Bass (all channels)", true, false},
        {"", true, true},
        {"New...", true, true},
        {"Edit...", false, true},
    };
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), expected[i].text);
        EXPECT_EQ(actions[i]->isVisible(), expected[i].visible);
        // Qt reports hidden actions as disabled.
        if (expected[i].visible) {
            EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
        }
    }
    EXPECT_TRUE(actions[3]->isSeparator());

    actions[1]->trigger();
    actions[4]->trigger();
    actions[5]->trigger();  // disabled: nothing
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].title, "Drums & Bass");
    EXPECT_EQ(*chosen[0].representedObject.stringValue(), "drums");
    EXPECT_EQ(chosen[1].action, "insertEventSource:");
}

TEST_F(MenuFillerTest, AnOpenMenuShowsTheAlternatesWhileControlIsHeld) {
    const std::vector<QAction*> actions =
        ui::fillMenu(menu, items(), [&](const QRBMenuItem& item) { chosen.push_back(item); });
    menu.popup(QPoint(20, 20));
    ASSERT_TRUE(menu.isVisible());
    menu.setActiveAction(actions[1]);

    auto key = [&](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_Control, type == QEvent::KeyPress ? Qt::ControlModifier : Qt::NoModifier);
        QApplication::sendEvent(&menu, &event);
    };
    key(QEvent::KeyPress);
    EXPECT_FALSE(actions[1]->isVisible());
    EXPECT_TRUE(actions[2]->isVisible());
    EXPECT_EQ(menu.activeAction(), actions[2]) << "the highlighted row keeps its place";
    EXPECT_TRUE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[4]->isVisible()) << "items without alternates stay";
    key(QEvent::KeyRelease);
    EXPECT_TRUE(actions[1]->isVisible());
    EXPECT_FALSE(actions[2]->isVisible());
    EXPECT_EQ(menu.activeAction(), actions[1]);
    key(QEvent::KeyPress);
    actions[2]->trigger();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].title, "Drums & Bass (all channels)");
    menu.hide();
}

}  // namespace
