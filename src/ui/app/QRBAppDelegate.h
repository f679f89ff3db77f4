#pragma once
// The windowed application's own object: it registers the value transformers before any window
// exists, prepares the process-wide objects before the first document (the document controller,
// the MIDI client), starts the windows minimised when the user asked for that, checks at launch
// whether a joystick service left running by an older release should make way for this one's,
// and stops the core when the application ends. It owns the preferences window (made on first
// use) and opens the help links in the desktop's browser or mail program.
//
// Installing and uninstalling the joystick service go through it; no step runs with administrator
// rights: the "Error" alert names the commands to run where they are needed.
//
// Main thread only.

#include "controllers/QRBJoystickServiceInstaller.h"
#include "foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

class QRBKeystrokePollerWindow;
class QRBApplicationDocuments;
class QRBDocumentWindow;
class QRBPreferences;
class QRBPrefsController;
class QUrl;

namespace devices {
class JoystickDriver;
}

class QRBAppDelegate {
public:
    // Keys of the application's information dictionary (resources/Info.plist).
    static constexpr const char* kInfoResource = "Info";
    static constexpr const char* kFeedbackEmailURLKey = "QRBFeedbackEmailURL";
    static constexpr const char* kForumURLKey = "QRBForumURL";
    static constexpr const char* kDocumentationURLKey = "QRBDocumentationURL";
    static constexpr const char* kTwitterURLKey = "QRBTwitterURL";
    static constexpr const char* kFeedbackSubjectFormat = "?subject=Quorbital Feedback (version %s)";

    // Registers the value transformers under their names, once per process.
    static void initialize();

    // Over the process's preferences and joystick driver unless others are given (tests).
    QRBAppDelegate();
    QRBAppDelegate(QRBPreferences& preferences, devices::JoystickDriver& joysticks);

    ~QRBAppDelegate();
    QRBAppDelegate(const QRBAppDelegate&) = delete;
    QRBAppDelegate& operator=(const QRBAppDelegate&) = delete;

    // In this order: the document controller (the windowed application's documents), the MIDI
    // client, and whether the windows start minimised.
    void applicationWillFinishLaunching();
    // The joystick service check (it may ask, and replace the service, before anything else);
    // the accessibility question, which the X session has no counterpart of.
    void applicationDidFinishLaunching();
    // The core stops: the heartbeat ends, the joysticks are released, the Flame discovery stops.
    void applicationWillTerminate();

    QRBApplicationDocuments* documents() const { return documents_.get(); }
    // The user's "HideAfterLaunch": the document windows of the launch open minimised.
    bool startsMinimised() const { return startsMinimised_; }
    // Event posting needs no permission on X11: always yes.
    static bool isProcessTrusted() { return true; }

    // ---- menu actions
    static constexpr const char* kPreferencesTitle = "Preferences\u2026";
    static constexpr const char* kHelpMenuTitle = "&Help";
    static constexpr const char* kDocumentationTitle = "Quorbital Documentation";
    static constexpr const char* kForumTitle = "Quorbital Forum";
    static constexpr const char* kTwitterTitle = "Quorbital News";
    static constexpr const char* kFeedbackTitle = "Send Feedback\u2026";
    // Adds Preferences to the window's Edit menu and the Help menu with the links.
    void addApplicationMenus(QRBDocumentWindow& window);
    void showPreferences();
    void showKeyCodeHelper();
    void sendFeedbackEmail();
    void navigateToForum() { navigateToURLUsingInfoKey(kForumURLKey); }
    void navigateToDocumentation() { navigateToURLUsingInfoKey(kDocumentationURLKey); }
    void navigateToTwitter() { navigateToURLUsingInfoKey(kTwitterURLKey); }
    // Opens the information dictionary's text under `key` as it is; nothing for an empty key or
    // one without a text.
    void navigateToURLUsingInfoKey(const std::string& key);

    // The feedback address with its subject (carrying `shortVersion`), percent-encoded as a URL
    // query is; none without an address.
    static std::optional<std::string> feedbackURL(const foundation::Dictionary& info, const std::string& shortVersion);
    // What resources/Info.plist holds (empty when it is missing or damaged).
    static const foundation::Dictionary& infoDictionary();
    // The information dictionary the links come from; the resource unless set (tests).
    void setInfoDictionary(foundation::Dictionary info) { info_ = std::move(info); }
    // What opens a link; QDesktopServices unless set (tests).
    void setURLOpener(std::function<bool(const QUrl&)> opener) { openURL_ = std::move(opener); }

    // ---- the joystick service
    bool isKernelExtensionInstalled() const { return installer_.isKernelExtensionInstalled(); }
    void installKernelExtension(bool install) { installer_.installKernelExtension(install); }
    void checkKernelExtensionVersion() { installer_.checkKernelExtensionVersion(); }
    // The service is being asked, stopped or started, on the installer's thread.
    bool isJoystickServiceBusy() const { return installer_.isBusy(); }

    // The preferences window, made on first use and kept.
    QRBPrefsController& prefsWindowController();
    // The key viewer, made on first use and kept.
    QRBKeystrokePollerWindow& keystrokePollerWindowController();

private:
    QRBAppDelegate(QRBPreferences& preferences, std::shared_ptr<devices::JoystickDriver> processJoysticks,
                   devices::JoystickDriver& joysticks);

    QRBPreferences& preferences_;
    // The process's driver, kept for the installer's life (none when given one).
    std::shared_ptr<devices::JoystickDriver> processJoysticks_;
    QRBJoystickServiceInstaller installer_;
    std::unique_ptr<QRBApplicationDocuments> documents_;
    std::unique_ptr<QRBPrefsController> prefsWindowController_;
    std::unique_ptr<QRBKeystrokePollerWindow> keystrokePollerWindowController_;
    std::optional<foundation::Dictionary> info_;
    std::function<bool(const QUrl&)> openURL_;
    bool startsMinimised_ = false;
};
