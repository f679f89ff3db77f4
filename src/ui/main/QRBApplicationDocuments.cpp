#include "ui/main/QRBApplicationDocuments.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/kit/AlertText.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>
#include <utility>

namespace {

void showError(const std::string& text, const std::string& informative) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quorbital"), QString::fromStdString(text), QMessageBox::Ok);
    box.setObjectName("alert");
    if (!informative.empty()) box.setInformativeText(ui::alertInformativeText(informative));
    ui::ModalPresenter::current().runModal(box);
}

}  // namespace

std::shared_ptr<QRBMainWindowInterface> QRBQtWindowControllerFactory::makeMainWindowController(QRBDocument& document) {
    return std::make_shared<MainWindowController>(document);
}

std::shared_ptr<QRBNotesController> QRBQtWindowControllerFactory::makeNotesController(QRBDocument& document) {
    auto notes = std::make_shared<QRBNotesWindow>(document);
    // The document's commands keep their keys while its notes are the active window: the main
    // window's own actions, as the parameters window and the plots have them.
    auto main = std::dynamic_pointer_cast<MainWindowController>(document.mainController());
    if (QRBDocumentWindow* window = main ? main->window() : nullptr)
        for (QAction* action : {window->saveAction(), window->saveAsAction(), window->quitAction()})
            notes->addAction(action);
    return notes;
}

void QRBQtWindowControllerFactory::showWindow(QRBNotesController& controller) {
    auto* window = dynamic_cast<QRBNotesWindow*>(&controller);
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
}

void QRBQtWindowControllerFactory::presentError(QRBDocument& document, const foundation::DocumentError& error) {
    showError(
        foundation::format("The document \u201c%s\u201d could not be opened or saved.", document.displayName().c_str()),
        error.reason());
}

QRBApplicationDocuments::QRBApplicationDocuments() {
    QRBDocument::setWindowControllerFactory(std::make_shared<QRBQtWindowControllerFactory>());
    MainWindowController::setApplicationCommands(this);
    lastClosed_ = [] { QCoreApplication::quit(); };
}

QRBApplicationDocuments::~QRBApplicationDocuments() {
    MainWindowController::setApplicationCommands(nullptr);
    // Copied: closing a document takes it out of the list.
    const std::vector<QRBDocumentPtr> open = documents_.documents();
    for (const QRBDocumentPtr& document : open) document->close();
    QRBDocument::setWindowControllerFactory(std::make_shared<QRBHeadlessWindowControllerFactory>());
}

std::shared_ptr<MainWindowController> QRBApplicationDocuments::mainWindowOf(const QRBDocumentPtr& document) {
    return document ? std::dynamic_pointer_cast<MainWindowController>(document->mainController()) : nullptr;
}

QRBDocumentPtr QRBApplicationDocuments::openPath(const std::string& path) {
    std::vector<Failure> failures;
    QRBDocumentPtr opened = openPath(path, failures);
    if (!failures.empty()) reportFailures(failures);
    return opened;
}

void QRBApplicationDocuments::reportFailures(const std::vector<Failure>& failures) {
    if (failures.size() == 1) {
        showError(foundation::format("The document \u201c%s\u201d could not be opened.", failures[0].name.c_str()),
                  failures[0].reason);
        return;
    }
    // Many at once (a later start may hand hundreds): one alert naming the first of them.
    constexpr size_t kNamed = 10;
    std::string names;
    for (size_t i = 0; i < failures.size() && i < kNamed; ++i)
        names += (i ? "\n" : "") + foundation::format("\u201c%s\u201d", failures[i].name.c_str());
    if (failures.size() > kNamed) names += foundation::format("\n\u2026 and %zu more.", failures.size() - kNamed);
    showError(foundation::format("%zu documents could not be opened.", failures.size()), names);
}

QRBDocumentPtr QRBApplicationDocuments::openPath(const std::string& path, std::vector<Failure>& failures) {
    QRBDocumentPtr opened;
    std::optional<foundation::DocumentError> failure;
    documents_.openDocumentWithContentsOfURL(
        path, true, [&](const QRBDocumentPtr& document, bool, const std::optional<foundation::DocumentError>& error) {
            opened = document;
            failure = error;
        });
    if (!opened) {
        failures.push_back(
            {std::filesystem::path(path).filename().string(), failure ? failure->reason() : std::string()});
        return nullptr;
    }
    // What came for the documents already open is routed before the window is set up: a large
    // document's reading and its window each take a while.
    foundation::RunLoop::betweenSlices();
    if (auto controller = mainWindowOf(opened)) controller->showWindow();
    return opened;
}

std::vector<QRBDocumentPtr> QRBApplicationDocuments::openPaths(const std::vector<std::string>& paths) {
    std::vector<QRBDocumentPtr> opened;
    std::vector<Failure> failures;
    for (const std::string& path : paths)
        if (QRBDocumentPtr document = openPath(path, failures)) opened.push_back(document);
    if (!failures.empty()) {
        if (reporting_) {
            failuresAfterAlert_.insert(failuresAfterAlert_.end(), failures.begin(), failures.end());
        } else {
            reporting_ = true;
            reportFailures(failures);
            while (!failuresAfterAlert_.empty()) reportFailures(std::exchange(failuresAfterAlert_, {}));
            reporting_ = false;
        }
    }
    if (documents_.documents().empty()) newDocument();
    return opened;
}

void QRBApplicationDocuments::newDocument() {
    QRBDocumentPtr document = documents_.openUntitledDocument();
    if (auto controller = mainWindowOf(document)) controller->showWindow();
}

void QRBApplicationDocuments::openDocument() {
    QFileDialog chooser(nullptr, QObject::tr("Open"));
    chooser.setObjectName("openChooser");
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFiles);
    chooser.setNameFilter(QString::fromUtf8(kOpenFilter));
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    if (ui::ModalPresenter::current().runModal(chooser) != QDialog::Accepted) return;
    for (const QString& file : chooser.selectedFiles()) openPath(file.toStdString());
}

void QRBApplicationDocuments::quit() {
    const std::vector<QRBDocumentPtr> open = documents_.documents();
    for (const QRBDocumentPtr& document : open) {
        auto controller = mainWindowOf(document);
        if (controller && !controller->performClose()) return;
        if (!controller) document->close();
    }
    if (documents_.documents().empty() && lastClosed_) lastClosed_();
}

void QRBApplicationDocuments::documentDidClose() {
    if (documents_.documents().empty() && lastClosed_) lastClosed_();
}

void QRBApplicationDocuments::logDocumentsLeftUnsaved() {
    for (const QRBDocumentPtr& document : documents_.documents())
        if (document->isDocumentEdited())
            foundation::logf(kLeftUnsavedFormat, document->fileURL().value_or(document->displayName()).c_str());
}
