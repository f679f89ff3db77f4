#include "ui/app/QRBAppDelegate.h"
#include "ui/kit/KeyComboNameWidth.h"

#include "controllers/devices/DeviceLayers.h"
#include "core/QRBPreferences.h"
#include "document/QuorbitalCore.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "ui/app/QRBDeviceWindows.h"
#include "ui/app/QRBPrefsController.h"
#include "ui/kit/QRBKeystrokePollerWindow.h"
#include "ui/kit/ValueTransformers.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <exception>

namespace {

bool askUpdate(const std::string& message, const std::string& informative) {
    ZZAlert alert;
    alert.setObjectName("joystickServiceUpdateAlert");
    alert.setAlertStyle(ZZAlert::Style::Informational);
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.addButtonWithTitle("OK");
    alert.addButtonWithTitle("Cancel");
    return alert.runModal() == ZZAlert::kFirstButtonReturn;
}

void showError(const std::string& message, const std::string& description) {
    ZZAlert alert;
    alert.setObjectName("joystickServiceErrorAlert");
    alert.setAlertStyle(ZZAlert::Style::Informational);
    alert.setMessageText(message);
    alert.setInformativeText(description);
    // Commands after the explanation (following a blank line) are shown as they are typed: in
    // full lines, never wrapped in the middle of a path, and selectable for copying.
    const QString text = QString::fromStdString(description);
    const qsizetype commands = text.indexOf(QStringLiteral("\n\n"));
    if (commands >= 0) {
        QLabel* label = alert.informativeLabel();
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<p>%1</p><pre>%2</pre>")
                           .arg(text.left(commands).toHtmlEscaped(), text.mid(commands + 2).toHtmlEscaped()));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    alert.addButtonWithTitle("OK");
    alert.runModal();
}

}  // namespace

void QRBAppDelegate::initialize() {
    // Windows name the transformers they show values through, so they exist before any window.
    static const bool registered = [] {
        registerValueTransformers();
        // Key combination names line their memos up in the font the menus show them in.
        installKeyComboNameWidthMeasure();
        return true;
    }();
    (void)registered;
}

QRBAppDelegate::QRBAppDelegate()
    : QRBAppDelegate(QRBPreferences::sharedPreferences(), devices::DeviceLayers::current().joysticks,
                     *devices::DeviceLayers::current().joysticks) {}

QRBAppDelegate::QRBAppDelegate(QRBPreferences& preferences, devices::JoystickDriver& joysticks)
    : QRBAppDelegate(preferences, nullptr, joysticks) {}

QRBAppDelegate::QRBAppDelegate(QRBPreferences& preferences, std::shared_ptr<devices::JoystickDriver> processJoysticks,
                               devices::JoystickDriver& joysticks)
    : preferences_(preferences),
      processJoysticks_(std::move(processJoysticks)),
      installer_(joysticks, preferences, {askUpdate, showError}),
      openURL_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    initialize();
}

QRBAppDelegate::~QRBAppDelegate() = default;

void QRBAppDelegate::applicationWillFinishLaunching() {
    // The documents' controller before any document, so that every document is one of its.
    if (!documents_) documents_ = std::make_unique<QRBApplicationDocuments>();
    // The MIDI client of the process, before a document asks for its endpoints.
    TarnMIDIManager::shared();
    startsMinimised_ = preferences_.hideAfterLaunch();
    installDeviceWindows();
}

void QRBAppDelegate::applicationDidFinishLaunching() {
    checkKernelExtensionVersion();
    // There is no accessibility permission to ask for on X11: posting events just works.
    (void)isProcessTrusted();
}

void QRBAppDelegate::applicationWillTerminate() { QuorbitalCore::sharedInstance().stopApplication(); }

QRBPrefsController& QRBAppDelegate::prefsWindowController() {
    if (!prefsWindowController_) {
        prefsWindowController_ = std::make_unique<QRBPrefsController>();
        prefsWindowController_->setJoystickService(
            {[this] { return isKernelExtensionInstalled(); }, [this](bool on) { installKernelExtension(on); }});
    }
    return *prefsWindowController_;
}

QRBKeystrokePollerWindow& QRBAppDelegate::keystrokePollerWindowController() {
    if (!keystrokePollerWindowController_)
        keystrokePollerWindowController_ = std::make_unique<QRBKeystrokePollerWindow>();
    return *keystrokePollerWindowController_;
}

void QRBAppDelegate::addApplicationMenus(QRBDocumentWindow& window) {
    window.editMenu()->addSeparator();
    QAction* preferences = window.editMenu()->addAction(QString::fromUtf8(kPreferencesTitle));
    preferences->setObjectName("showPreferences");
    preferences->setMenuRole(QAction::PreferencesRole);
    // The platform's key where it has one; X11 desktops have none, and their applications use
    // Ctrl+, for their settings.
    const QKeySequence platform(QKeySequence::Preferences);
    preferences->setShortcut(platform.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : platform);
    QObject::connect(preferences, &QAction::triggered, &window, [this] { showPreferences(); });

    QMenu* help = window.menuBar()->addMenu(QObject::tr(kHelpMenuTitle));
    help->setObjectName("helpMenu");
    const struct {
        const char* title;
        const char* name;
        void (QRBAppDelegate::*action)();
    } items[] = {
        {kDocumentationTitle, "navigateToDocumentation", &QRBAppDelegate::navigateToDocumentation},
        {kForumTitle, "navigateToForum", &QRBAppDelegate::navigateToForum},
        {kTwitterTitle, "navigateToTwitter", &QRBAppDelegate::navigateToTwitter},
        {kFeedbackTitle, "sendFeedbackEmail", &QRBAppDelegate::sendFeedbackEmail},
    };
    QAction* keyViewer = help->addAction(QString::fromUtf8(QRBKeystrokePollerWindow::kWindowTitle));
    keyViewer->setObjectName("showKeyCodeHelper");
    QObject::connect(keyViewer, &QAction::triggered, &window, [this] { showKeyCodeHelper(); });
    help->addSeparator();
    for (const auto& item : items) {
        if (item.action == &QRBAppDelegate::sendFeedbackEmail) help->addSeparator();
        QAction* action = help->addAction(QString::fromUtf8(item.title));
        action->setObjectName(item.name);
        QObject::connect(action, &QAction::triggered, &window, [this, method = item.action] { (this->*method)(); });
    }
}

void QRBAppDelegate::showPreferences() { prefsWindowController().showWindow(); }

void QRBAppDelegate::showKeyCodeHelper() {
    QRBKeystrokePollerWindow& window = keystrokePollerWindowController();
    window.show();
    window.raise();
    window.activateWindow();
}

const foundation::Dictionary& QRBAppDelegate::infoDictionary() {
    static const foundation::Dictionary info = [] {
        const auto path = foundation::Resources::pathForResource(kInfoResource, "plist");
        if (!path) return foundation::Dictionary();
        try {
            const foundation::Value value = foundation::propertyListFromData(foundation::readFile(*path));
            if (const foundation::Dictionary* dictionary = value.dictionaryValue()) return *dictionary;
        } catch (const std::exception&) {}
        foundation::logf("Warning: %s.plist is damaged; the help links do nothing", kInfoResource);
        return foundation::Dictionary();
    }();
    return info;
}

std::optional<std::string> QRBAppDelegate::feedbackURL(const foundation::Dictionary& info,
                                                       const std::string& shortVersion) {
    const auto address = info.find(kFeedbackEmailURLKey);
    if (address == info.end() || !address->second.stringValue()) return std::nullopt;
    const std::string text =
        *address->second.stringValue() + foundation::format(kFeedbackSubjectFormat, shortVersion.c_str());
    // What a URL query may hold as it is; everything else, blanks included, is encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(text), "!$&'()*+,/:;=?@");
    return encoded.toStdString();
}

void QRBAppDelegate::sendFeedbackEmail() {
    const auto url = feedbackURL(info_ ? *info_ : infoDictionary(), foundation::Resources::shortVersion());
    if (url) openURL_(QUrl::fromEncoded(QByteArray::fromStdString(*url)));
}

void QRBAppDelegate::navigateToURLUsingInfoKey(const std::string& key) {
    if (key.empty()) return;
    const foundation::Dictionary& info = info_ ? *info_ : infoDictionary();
    const auto found = info.find(key);
    if (found == info.end() || !found->second.stringValue()) return;
    openURL_(QUrl(QString::fromStdString(*found->second.stringValue())));
}
