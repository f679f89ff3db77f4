#include "ui/app/QRBRouteEditorController.h"

#include "foundation/Exception.h"
#include "foundation/UndoManager.h"
#include "ui/app/ZZAnimatingTabView.h"
#include "ui/kit/UndoScope.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

using MenuItem = QRBRouteEditorController::MenuItem;

// What the tall layout explains.
constexpr const char* kLanguageSummary =
    "Each token adds values to the message sent:\n"
    "  $args\t\tevery argument received\n"
    "  $arg[N]\t\targument N (from 0)\n"
    "  $var[N]\t\tthe document's variable N\n"
    "  $argf[N] $argi[N]\targument N as a float or an integer\n"
    "  (a,b,c)\t\tone of them, by where the action's value lies\n"
    "  $$\t\ta dollar sign\n"
    "  5  0.25  text\ta value as it stands\n\n"
    "A blank ends a token. Right-click a numeric token to choose\nits type or index.";

QRBArgTokenPtr tokenOf(const foundation::Value& object) { return object.object<QRBArgToken>(); }

}  // namespace

std::vector<MenuItem> QRBRouteEditorController::tokenMenuItems(const QRBArgToken& token) {
    std::vector<MenuItem> items;
    if (auto indexed = dynamic_cast<const QRBArgTokenIndexValue*>(&token)) {
        MenuItem index{MenuItem::Kind::Submenu, "Index", 0, true, false, {}};
        for (int64_t i = 0; i <= kHighestMenuIndex; ++i)
            index.submenu.push_back(
                {MenuItem::Kind::Index, std::to_string(i), i, true, indexed->index() == static_cast<uint64_t>(i), {}});
        items.push_back(std::move(index));
        items.push_back({MenuItem::Kind::Separator, "", 0, true, false, {}});
    }
    const bool numeric = token.canCoerceToNumber();
    const std::pair<const char*, int32_t> types[] = {
        {"preserve source type", '='}, {"as integer", 'i'}, {"as float", 'f'}, {"as string", 's'}};
    for (const auto& [title, tag] : types) {
        const bool enabled = (tag == 'i' || tag == 'f') ? numeric : true;
        items.push_back({MenuItem::Kind::Type, title, tag, enabled, token.type() == tag, {}});
    }
    return items;
}

QRBRouteEditorController::QRBRouteEditorController() : QRBRouteEditorController(foundation::UserDefaults::standard()) {}

QRBRouteEditorController::QRBRouteEditorController(foundation::UserDefaults& defaults)
    : QWidget(nullptr, Qt::Tool), defaults_(defaults) {
    setObjectName("QRBRouteEditor");
    setWindowTitle("Route Editor");
    build();
    // The window is made in its tall layout; the stored one is then shown without animation.
    const int64_t stored = defaults_.integerForKey(kDisclosureStateKey);
    tokenField_->setTokenizingCharacters(" ");
    if (stored == kShortLayout) selectTabViewItemWithIndex(kShortLayout, false);
    // A stored value naming no layout leaves the tall one, and the button says so.
    disclosure_->setChecked(tabView_->indexOfSelectedTabViewItem() == kTallLayout);
    setContentObject(nullptr);
}

QRBRouteEditorController::~QRBRouteEditorController() {
    // The field outlives this object's members while the window's children go: it must not call
    // back into them.
    tokenField_->setChangeHandler({});
    tokenField_->setDelegate(nullptr);
}

void QRBRouteEditorController::build() {
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    addressField_ = new QLineEdit;
    addressField_->setPlaceholderText("the action's own address");
    form->addRow("Address:", addressField_);
    outer->addLayout(form);
    QObject::connect(addressField_, &QLineEdit::editingFinished, this, [this] {
        if (!contentObject_) return;
        const std::string text = addressField_->text().toStdString();
        const std::optional<std::string> address = text.empty() ? std::nullopt : std::optional(text);
        if (address == contentObject_->rewriteAddress()) return;
        auto scope = commandScope(QRBRouteEventSource::kEditRewriteAddressActionName);
        contentObject_->setRewriteAddress(address);
    });

    auto* argumentsRow = new QHBoxLayout;
    disclosure_ = new QToolButton;
    disclosure_->setObjectName("disclosureButton");
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    // The arrow alone tells the state: no pressed-in look when on.
    disclosure_->setStyleSheet("QToolButton { border: none; }");
    disclosure_->setArrowType(Qt::DownArrow);
    QObject::connect(disclosure_, &QToolButton::toggled, this,
                     [this](bool on) { disclosure_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow); });
    QObject::connect(disclosure_, &QToolButton::clicked, this, [this] { selectNextTabViewItem(); });
    argumentsRow->addWidget(disclosure_);
    argumentsRow->addWidget(new QLabel("Arguments:"));
    argumentsRow->addStretch(1);
    outer->addLayout(argumentsRow);

    tokenField_ = new QRBTokenField;
    tokenField_->setObjectName("rewriteArgumentsTokenField");
    tokenField_->setDelegate(this);
    tokenField_->setChangeHandler([this](const std::vector<foundation::Value>& objects) {
        if (contentObject_) {
            auto scope = commandScope(QRBRouteEventSource::kEditArgumentsActionName);
            contentObject_->setRewriteTokens(foundation::Value(foundation::Array(objects)));
        }
        refresh();
    });
    outer->addWidget(tokenField_);

    tabView_ = new ZZAnimatingTabView;
    auto* tall = new QLabel(kLanguageSummary);
    tall->setObjectName("languageSummary");
    tall->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tall->setMargin(6);
    tall->setForegroundRole(QPalette::PlaceholderText);
    // The window's height, not the pages', sets the layouts apart.
    tall->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* shortPage = new QWidget;
    shortPage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    tabView_->addTabViewItem(tall, tokenField_);
    tabView_->addTabViewItem(shortPage, tokenField_);
    tabView_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    outer->addWidget(tabView_, 1);

    const int shortHeight = outer->minimumSize().height() + 8;
    const int tallHeight = shortHeight + kLayoutHeightDifference;
    setFixedHeight(tallHeight);
    resize(460, tallHeight);
}

void QRBRouteEditorController::setContentObject(QRBRouteEventSourcePtr route) {
    contentObject_ = std::move(route);
    addressField_->setEnabled(contentObject_ != nullptr);
    tokenField_->setEnabled(contentObject_ != nullptr);
    refresh();
}

void QRBRouteEditorController::refresh() {
    if (!contentObject_) {
        addressField_->clear();
        tokenField_->setObjectValue({});
        return;
    }
    addressField_->setText(QString::fromStdString(contentObject_->rewriteAddress().value_or("")));
    std::vector<foundation::Value> objects;
    for (const auto& token : contentObject_->rewriteTokens()) objects.emplace_back(token);
    tokenField_->setObjectValue(std::move(objects));
}

void QRBRouteEditorController::reassignTokens() {
    std::vector<foundation::Value> objects = tokenField_->objectValue();
    if (contentObject_) contentObject_->setRewriteTokens(foundation::Value(foundation::Array(objects)));
    tokenField_->setObjectValue(std::move(objects));
}

std::unique_ptr<ui::UndoScope> QRBRouteEditorController::commandScope(const char* actionName) const {
    return ui::scopeFor(contentObject_ ? contentObject_->undoManager() : nullptr, actionName);
}

// ---- layouts -----------------------------------------------------------------------------------

void QRBRouteEditorController::selectNextTabViewItem() {
    selectTabViewItemWithIndex(tabView_->indexOfSelectedTabViewItem() == kShortLayout ? kTallLayout : kShortLayout,
                               true);
}

void QRBRouteEditorController::selectTabViewItemWithIndex(int index, bool animate) {
    if (!tabView_) FND_INTERNAL_ERROR("argsTokensTabView != nil");
    if (index < 0 || index >= tabView_->numberOfTabViewItems() || index == tabView_->indexOfSelectedTabViewItem())
        return;
    // The top edge stays where it is: only the height changes.
    const int height = this->height() + (index == kShortLayout ? -kLayoutHeightDifference : kLayoutHeightDifference);
    setFixedHeight(height);
    tabView_->setTransitionStyle(animate ? ZZAnimatingTabView::kDissolveTransition : ZZAnimatingTabView::kNoTransition);
    tabView_->selectTabViewItemAtIndex(index);
    disclosure_->setChecked(index == kTallLayout);
    defaults_.setInteger(index, kDisclosureStateKey);
}

void QRBRouteEditorController::closeEditor() { close(); }

void QRBRouteEditorController::closeEvent(QCloseEvent* event) {
    defaults_.setBool(false, kWindowIsVisibleKey);
    QWidget::closeEvent(event);
}

void QRBRouteEditorController::changeEvent(QEvent* event) {
    // Coming back to the window shows what undo or redo did meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
    QWidget::changeEvent(event);
}

// ---- token menu --------------------------------------------------------------------------------

void QRBRouteEditorController::chooseTokenType(const QRBArgTokenPtr& token, int32_t type) {
    if (!token) return;
    auto scope = commandScope(kSetTokenTypeActionName);
    token->setType(type);
    reassignTokens();
}

void QRBRouteEditorController::chooseTokenIndex(const QRBArgTokenPtr& token, uint64_t index) {
    auto indexed = std::dynamic_pointer_cast<QRBArgTokenIndexValue>(token);
    if (!indexed) return;
    auto scope = commandScope(kSetTokenIndexActionName);
    indexed->setIndex(index);
    reassignTokens();
}

// ---- token field delegate ----------------------------------------------------------------------

foundation::Value QRBRouteEditorController::representedObjectForEditingString(const std::string& text) {
    if (auto token = QRBArgToken::parseArgToken(text)) return foundation::Value(token);
    return {};
}

std::vector<foundation::Value> QRBRouteEditorController::shouldAddObjects(QRBTokenField& field,
                                                                          const std::vector<foundation::Value>& objects,
                                                                          size_t) {
    std::vector<foundation::Value> kept;
    if (&field != tokenField_) return kept;
    for (const foundation::Value& object : objects) {
        if (tokenOf(object)) {
            kept.push_back(object);
        } else if (const std::string* text = object.stringValue()) {
            if (text->empty() || *text == " ") continue;
            foundation::Value token = representedObjectForEditingString(*text);
            if (!token.isNull()) kept.push_back(std::move(token));
        }
    }
    return kept;
}

std::string QRBRouteEditorController::displayStringForRepresentedObject(QRBTokenField&,
                                                                        const foundation::Value& object) {
    if (auto token = tokenOf(object)) return token->displayString();
    if (const std::string* text = object.stringValue()) {
        // A text that reads as a token shows as that token; the field keeps only tokens, so such
        // a text is never stored.
        if (auto token = QRBArgToken::parseArgToken(*text)) return token->displayString();
        return kInvalidToken;
    }
    return "";
}

std::optional<std::string> QRBRouteEditorController::editingStringForRepresentedObject(
    const foundation::Value& object) {
    if (auto token = tokenOf(object)) return token->editingString();
    if (const std::string* text = object.stringValue()) return *text;
    return std::nullopt;
}

bool QRBRouteEditorController::hasMenuForRepresentedObject(QRBTokenField& field, const foundation::Value& object) {
    if (&field != tokenField_) return false;
    auto token = tokenOf(object);
    return token && token->canCoerceToNumber();
}

QMenu* QRBRouteEditorController::menuForRepresentedObject(QRBTokenField&, const foundation::Value& object) {
    QRBArgTokenPtr token = tokenOf(object);
    if (!token) return nullptr;
    auto* menu = new QMenu(this);
    std::function<void(QMenu*, const std::vector<MenuItem>&)> fill = [&](QMenu* into,
                                                                         const std::vector<MenuItem>& items) {
        for (const MenuItem& item : items) {
            switch (item.kind) {
            case MenuItem::Kind::Separator: into->addSeparator(); break;
            case MenuItem::Kind::Submenu: fill(into->addMenu(QString::fromStdString(item.title)), item.submenu); break;
            case MenuItem::Kind::Type:
            case MenuItem::Kind::Index: {
                QAction* action = into->addAction(QString::fromStdString(item.title));
                action->setCheckable(true);
                action->setChecked(item.checked);
                action->setEnabled(item.enabled);
                action->setData(QVariant::fromValue<qlonglong>(item.tag));
                const bool isType = item.kind == MenuItem::Kind::Type;
                const int64_t tag = item.tag;
                QObject::connect(action, &QAction::triggered, this, [this, token, isType, tag] {
                    if (isType)
                        chooseTokenType(token, static_cast<int32_t>(tag));
                    else
                        chooseTokenIndex(token, static_cast<uint64_t>(tag));
                });
                break;
            }
            }
        }
    };
    fill(menu, tokenMenuItems(*token));
    return menu;
}

std::string QRBRouteEditorController::writeRepresentedObjects(QRBTokenField&,
                                                              const std::vector<foundation::Value>& objects) {
    // One token a line. Written one after another the tokens could not be read back apart (the
    // text "$arg[0]$arg[1]" is no token), and a blank cannot part them either: editing strings
    // hold blanks ("$arg s[1]"). Line breaks never occur in one, and paste splits at them.
    std::string text;
    bool first = true;
    for (const foundation::Value& object : objects) {
        // A token that cannot be written as text (a reference to another action) is left out.
        std::optional<std::string> editing = editingStringForRepresentedObject(object);
        if (!editing) continue;
        if (!first) text += '\n';
        text += *editing;
        first = false;
    }
    return text;
}

std::vector<foundation::Value> QRBRouteEditorController::readFromPasteboard(QRBTokenField&, const std::string& text) {
    std::vector<foundation::Value> objects;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty()) objects.emplace_back(std::move(line));
        start = end + 1;
    }
    return objects;
}
