#include "ui/kit/FileChooser.h"

#include "ui/kit/ModalPresenter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>

namespace ui {
namespace {

QString nameFilter(const std::vector<std::string>& types) {
    if (types.empty()) return QString();
    QStringList patterns;
    for (const std::string& type : types) patterns << "*." + QString::fromStdString(type);
    return QFileDialog::tr("Files (%1)").arg(patterns.join(' '));
}

void configure(QFileDialog& dialog, const FileChooserOptions& options) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!options.title.empty()) dialog.setWindowTitle(QString::fromStdString(options.title));
    if (!options.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
    if (!options.directory.empty()) dialog.setDirectory(QString::fromStdString(options.directory));
    if (!options.allowedFileTypes.empty()) dialog.setNameFilter(nameFilter(options.allowedFileTypes));
}

}  // namespace

bool hasAllowedFileType(const std::string& path, const std::vector<std::string>& types) {
    if (types.empty()) return true;
    const QString suffix = QFileInfo(QString::fromStdString(path)).suffix();
    if (suffix.isEmpty()) return false;
    for (const std::string& type : types)
        if (suffix.compare(QString::fromStdString(type), Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::string pathWithAllowedFileType(const std::string& path, const std::vector<std::string>& types) {
    if (types.empty() || hasAllowedFileType(path, types)) return path;
    return path + "." + types.front();
}

std::optional<std::vector<std::string>> runOpenPanel(const FileChooserOptions& options, QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setObjectName(kOpenPanelName);
    configure(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (ModalPresenter::current().runModal(dialog) != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> chosen;
    for (const QString& file : dialog.selectedFiles()) {
        const std::string path = file.toStdString();
        std::error_code error;
        // A name typed into the field may be anything: only existing files of an allowed type.
        if (!std::filesystem::is_regular_file(path, error) || !hasAllowedFileType(path, options.allowedFileTypes))
            continue;
        chosen.push_back(path);
        if (!options.allowsMultipleSelection) break;
    }
    if (chosen.empty()) return std::nullopt;
    return chosen;
}

std::optional<std::string> runSavePanel(const FileChooserOptions& options, QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setObjectName(kSavePanelName);
    configure(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!options.nameFieldStringValue.empty()) dialog.selectFile(QString::fromStdString(options.nameFieldStringValue));
    if (ModalPresenter::current().runModal(dialog) != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return pathWithAllowedFileType(files.front().toStdString(), options.allowedFileTypes);
}

}  // namespace ui
