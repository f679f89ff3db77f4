#pragma once
// The windowed application's documents: the window-controller factory that gives each document
// its main window, and the commands that are not one document's (New, Open, Quit). Each document
// named on the command line opens in its own main window; without any, an untitled one opens.
// The application ends when its last document closes.
//
// Main thread only.

#include "document/QRBDocument.h"
#include "document/QRBDocumentController.h"
#include "ui/main/MainWindowController.h"

#include <memory>
#include <string>
#include <vector>

class QRBQtWindowControllerFactory : public QRBWindowControllerFactory {
public:
    std::shared_ptr<QRBMainWindowInterface> makeMainWindowController(QRBDocument& document) override;
    // The document's notes window.
    std::shared_ptr<QRBNotesController> makeNotesController(QRBDocument& document) override;
    void showWindow(QRBNotesController& controller) override;
    // An alert (through the modal presenter) with the error's text.
    void presentError(QRBDocument& document, const foundation::DocumentError& error) override;
};

class QRBApplicationDocuments : public QRBApplicationCommands {
public:
    static constexpr const char* kOpenFilter = "Quorbital Document (*.qrb3 *.qrbd)";

    // Installs the Qt window-controller factory and itself as the windows' application commands;
    // the destructor closes what is open and puts the headless factory back.
    QRBApplicationDocuments();
    ~QRBApplicationDocuments() override;
    QRBApplicationDocuments(const QRBApplicationDocuments&) = delete;
    QRBApplicationDocuments& operator=(const QRBApplicationDocuments&) = delete;

    QRBDocumentController& documentController() { return documents_; }
    // The main window of an open document (null when it has none).
    static std::shared_ptr<MainWindowController> mainWindowOf(const QRBDocumentPtr& document);

    // Opens each path in its own window (those that cannot be opened are named in one alert, the
    // others open); an untitled document when no path opened and none is open. Answers the
    // documents opened.
    std::vector<QRBDocumentPtr> openPaths(const std::vector<std::string>& paths);
    QRBDocumentPtr openPath(const std::string& path);

    void newDocument() override;
    // The file chooser, then the file chosen.
    void openDocument() override;
    // Closes every document as the user would (an edited one asks first); a Cancel stops the
    // quit. The application ends when none is left.
    void quit() override;
    void documentDidClose() override;
    // At a quit that asks nothing (the quit command, a signal): one log line for each open
    // document whose changes are left unsaved; nothing is saved.
    static constexpr const char* kLeftUnsavedFormat = "Quitting without saving the changes to %s";
    void logDocumentsLeftUnsaved();

    // Called when the last document closed (the application quits by default).
    void setLastDocumentClosedHandler(std::function<void()> handler) { lastClosed_ = std::move(handler); }

private:
    // A document that could not be opened: its file name and why.
    struct Failure {
        std::string name;
        std::string reason;
    };
    QRBDocumentPtr openPath(const std::string& path, std::vector<Failure>& failures);
    // One alert for all of them.
    static void reportFailures(const std::vector<Failure>& failures);
    // An alert of failures is up: those of documents opened meanwhile (handed over under it) are
    // said after it, in one alert, not in one nested in it.
    bool reporting_ = false;
    std::vector<Failure> failuresAfterAlert_;
    QRBDocumentController documents_;
    std::function<void()> lastClosed_;
};
