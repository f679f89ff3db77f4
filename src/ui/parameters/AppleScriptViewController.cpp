#include "ui/parameters/AppleScriptViewController.h"

#include "controllers/QRBScriptEventSource.h"
#include "controllers/QRBScriptManager.h"
#include "document/QRBManager.h"
#include "foundation/UndoManager.h"
#include "ui/kit/UndoScope.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

using ui::scopeFor;

namespace {

std::shared_ptr<QRBScriptManager> scriptsOf(QRBParametersController& parameters) {
    auto manager = parameters.oscManager();
    return manager ? manager->scriptManager() : nullptr;
}

QRBListContent::Functions scriptsFunctions(std::weak_ptr<QRBScriptManager> weak) {
    QRBListContent::Functions f;
    f.objects = [weak] {
        std::vector<foundation::ObjectPtr> objects;
        if (auto manager = weak.lock())
            for (const auto& script : manager->appleScripts()) objects.push_back(script);
        return objects;
    };
    f.insert = [weak](const foundation::ObjectPtr& object, size_t index) {
        auto manager = weak.lock();
        auto script = std::dynamic_pointer_cast<QRBScriptEventSource>(object);
        if (manager && script) manager->insertObject(script, std::min(index, manager->countOfAppleScripts()));
    };
    f.remove = [weak](size_t index) {
        if (auto manager = weak.lock(); manager && index < manager->countOfAppleScripts())
            manager->removeObjectFromAppleScriptsAtIndex(index);
    };
    f.accepts = [](const foundation::Object& object) {
        return dynamic_cast<const QRBScriptEventSource*>(&object) != nullptr;
    };
    f.make = [] { return std::make_shared<QRBScriptEventSource>(); };
    f.sortValue = [](const foundation::Object& object, const std::string& key) -> foundation::Value {
        const auto* script = dynamic_cast<const QRBScriptEventSource*>(&object);
        if (script && key == "name" && script->name()) return foundation::Value(*script->name());
        return {};
    };
    return f;
}

}  // namespace

AppleScriptViewController::AppleScriptViewController(QRBParametersController& parameters, QWidget* parent)
    : ParametersArrayViewController(parameters, kIdentifier, parent),
      scriptManager_(scriptsOf(parameters)),
      content_(scriptsFunctions(scriptManager_)),
      scripts_(content_) {
    setObjectArrayController(&scripts_);
    scripts_.setSortDescriptors({foundation::SortDescriptor::create("name", true)});

    std::vector<QRBListTableModel::Column> columns;
    columns.push_back({kNameColumn, tr("Script"), "name",
                       [](const foundation::ObjectPtr& object, int role) -> QVariant {
                           if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
                           auto script = std::static_pointer_cast<QRBScriptEventSource>(object);
                           return QString::fromStdString(script->name().value_or(""));
                       },
                       [this](const foundation::ObjectPtr& object, const QVariant& value) {
                           auto script = std::static_pointer_cast<QRBScriptEventSource>(object);
                           const std::string text = value.toString().trimmed().toStdString();
                           // A script keeps a name: the menus list it by that.
                           if (text.empty()) return false;
                           auto scope = scopeFor(undoManager(), kRenameScript);
                           script->setName(text);
                           return true;
                       }});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("scriptsSplitView");
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);

    auto* listBox = new QWidget(split);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(0, 0, 0, 0);
    model_ = new QRBListTableModel(scripts_, std::move(columns), this);
    tableView_ = new QRBParametersTableView(listBox);
    setUpListTable(*tableView_, "scriptsTableView", model_);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->setMinimumWidth(160);
    listLayout->addWidget(tableView_, 1);
    auto* listButtons = new QHBoxLayout;
    listButtons->setSpacing(4);
    const auto [add, remove] = makeAddRemoveButtons(listBox, "newScriptButton", tr("New script"), "deleteScriptButton",
                                                    tr("Delete the selected scripts"));
    listButtons->addWidget(add);
    listButtons->addWidget(remove);
    listButtons->addStretch(1);
    listLayout->addLayout(listButtons);
    split->addWidget(listBox);

    auto* sourceBox = new QWidget(split);
    auto* sourceLayout = new QVBoxLayout(sourceBox);
    sourceLayout->setContentsMargins(0, 0, 0, 0);
    appleScriptField_ = new QPlainTextEdit(sourceBox);
    appleScriptField_->setObjectName("appleScriptField");
    // Plain text: what is typed is what the shell reads, quotes included.
    appleScriptField_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    appleScriptField_->setLineWrapMode(QPlainTextEdit::NoWrap);
    appleScriptField_->setTabChangesFocus(false);
    appleScriptField_->setPlaceholderText(tr("Shell commands run by /bin/sh, e.g.  notify-send \"Scene 2\""));
    sourceLayout->addWidget(appleScriptField_, 1);
    auto* sourceButtons = new QHBoxLayout;
    sourceButtons->setSpacing(4);
    compileButton_ = new QPushButton(tr("Check"), sourceBox);
    compileButton_->setObjectName("compileButton");
    compileButton_->setToolTip(tr("Let the shell read the script without running it"));
    connect(compileButton_, &QPushButton::clicked, this, [this] { compileAppleScript(); });
    runButton_ = new QPushButton(tr("Run"), sourceBox);
    runButton_->setObjectName("runButton");
    connect(runButton_, &QPushButton::clicked, this, [this] { runAppleScript(); });
    resultLabel_ = new QLabel(sourceBox);
    resultLabel_->setObjectName("scriptResultLabel");
    sourceButtons->addWidget(resultLabel_, 1);
    sourceButtons->addWidget(compileButton_);
    sourceButtons->addWidget(runButton_);
    sourceLayout->addLayout(sourceButtons);
    split->addWidget(sourceBox);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 400});

    connect(appleScriptField_, &QPlainTextEdit::textChanged, this, [this] {
        if (showing_) return;
        auto script = shown_.lock();
        if (!script) return;
        const std::string text = appleScriptField_->toPlainText().toStdString();
        script->setScriptSource(text.empty() ? std::nullopt : std::optional<std::string>(text));
        resultLabel_->clear();
    });

    binding_ = new QRBListTableBinding(
        *tableView_, *model_, scripts_, [this] { selectionChanged(); }, this);
    binding_->enableSorting();
    if (auto manager = scriptManager())
        observations_.push_back(
            manager->addObserver(QRBScriptManager::kAppleScriptsKey, [this](const foundation::KeyValueChange&) {
                followModelChange(&scripts_, [this] { scripts_.contentDidChange(); });
            }));
    selectionChanged();
}

AppleScriptViewController::~AppleScriptViewController() { observations_.clear(); }

std::shared_ptr<foundation::UndoManager> AppleScriptViewController::undoManager() const {
    auto manager = scriptManager();
    return manager ? manager->undoManager() : nullptr;
}

std::shared_ptr<QRBScriptEventSource> AppleScriptViewController::lastSelectedScript() const {
    const std::vector<foundation::ObjectPtr> selected = scripts_.selectedObjects();
    return selected.empty() ? nullptr : std::dynamic_pointer_cast<QRBScriptEventSource>(selected.back());
}

void AppleScriptViewController::selectionChanged() {
    const std::shared_ptr<QRBScriptEventSource> script =
        scripts_.selectedObjects().size() == 1 ? lastSelectedScript() : nullptr;
    const bool same = script == shown_.lock();
    shown_ = script;
    if (!same) {
        runObservation_ = {};
        if (script)
            runObservation_ = script->addObserver(QRBScriptEventSource::kRunStateKey,
                                                  [this](const foundation::KeyValueChange&) { showRunState(); });
    }
    appleScriptField_->setEnabled(script != nullptr);
    compileButton_->setEnabled(script != nullptr);
    runButton_->setEnabled(script != nullptr);
    if (same && script) return;
    showing_ = true;
    appleScriptField_->setPlainText(script ? QString::fromStdString(script->scriptSource().value_or("")) : QString());
    showing_ = false;
    resultLabel_->clear();
}

void AppleScriptViewController::insertEventSource(const foundation::ObjectPtr& object) {
    insertEventSourceAndEditIt(object, kCreateScript, *tableView_);
}

void AppleScriptViewController::newEventSource() {
    endEditingSavingCurrentResponder();
    ParametersArrayViewController::newEventSource();
    showing_ = true;
    appleScriptField_->setPlainText(QString());
    showing_ = false;
}

bool AppleScriptViewController::compileAppleScript() {
    auto script = lastSelectedScript();
    if (!script) return false;
    // The shell's answer comes through the run loop; until then the line says nothing stale.
    resultLabel_->clear();
    QPointer<AppleScriptViewController> self(this);
    std::weak_ptr<QRBScriptEventSource> weak = script;
    const bool asked = script->compile([self, weak](bool reads) {
        // Said only while the script it is about is still the one selected.
        if (self && self->lastSelectedScript() == weak.lock())
            self->resultLabel_->setText(tr(reads ? kCheckPassed : kCheckFailed));
    });
    if (!asked) resultLabel_->setText(tr(kCheckFailed));
    return asked;
}

void AppleScriptViewController::showRunState() {
    auto script = shown_.lock();
    if (!script) return;
    switch (script->runState()) {
    case QRBScriptEventSource::RunState::Running: resultLabel_->setText(tr(kRunStarted)); break;
    case QRBScriptEventSource::RunState::Succeeded: resultLabel_->setText(tr(kRunEnded)); break;
    case QRBScriptEventSource::RunState::Failed:
        resultLabel_->setText(tr(kRunEndedWithFailure).arg(QString::fromStdString(script->runFailure())));
        break;
    case QRBScriptEventSource::RunState::NotRun: break;
    }
}

bool AppleScriptViewController::runAppleScript() {
    auto script = lastSelectedScript();
    if (!script) return false;
    if (!script->appleScript() && script->scriptSource()) {
        // Not checked yet: the run follows the shell's answer, which comes through the run loop.
        resultLabel_->clear();
        QPointer<AppleScriptViewController> self(this);
        std::weak_ptr<QRBScriptEventSource> weak = script;
        return script->compile([self, weak](bool reads) {
            auto checked = weak.lock();
            if (!checked) return;
            // A text that does not read never runs; one that does runs also when the pane has
            // gone on to another script meanwhile.
            const bool started = reads && checked->execute();
            if (self && self->lastSelectedScript() == checked)
                self->resultLabel_->setText(tr(!reads ? kCheckFailed : started ? kRunStarted : kRunFailed));
        });
    }
    const bool started = script->execute();
    resultLabel_->setText(tr(started ? kRunStarted : kRunFailed));
    return started;
}

void AppleScriptViewController::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) tableView_->viewport()->update();
    ParametersArrayViewController::changeEvent(event);
}
