#pragma once
// The file choosers: an open panel (one or several existing files) and a save panel (one new
// path), both run through the modal presenter so that tests answer them. They are Qt's own file
// dialogs rather than the desktop's, so that they behave alike everywhere and can be scripted.
//
// The allowed types are file extensions without the dot, compared without regard to case. What
// the dialog hands back is checked again: an open panel drops files that do not exist or are of
// another type (nothing left counts as cancelled), and a save panel adds the first allowed
// extension to a name that has none of them.

#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace ui {

struct FileChooserOptions {
    std::string title;
    // The text of the confirming button ("Import", "Export"); the dialog's own when empty.
    std::string prompt;
    // Extensions without the dot; empty allows every file.
    std::vector<std::string> allowedFileTypes;
    // Open panels: several files at once.
    bool allowsMultipleSelection = false;
    // The folder shown first; the dialog's own choice when empty.
    std::string directory;
    // Save panels: the name proposed.
    std::string nameFieldStringValue;
};

// The chosen files, in the dialog's order; none when cancelled.
std::optional<std::vector<std::string>> runOpenPanel(const FileChooserOptions& options, QWidget* parent = nullptr);
// The chosen path; none when cancelled.
std::optional<std::string> runSavePanel(const FileChooserOptions& options, QWidget* parent = nullptr);

// Whether the file's extension is one of `types` (any file when `types` is empty).
bool hasAllowedFileType(const std::string& path, const std::vector<std::string>& types);
// The path a save panel answers for what was typed: with the first allowed extension added when
// it has none of them.
std::string pathWithAllowedFileType(const std::string& path, const std::vector<std::string>& types);

// The object name of the dialogs these functions make, so tests can find them.
inline constexpr const char* kOpenPanelName = "openPanel";
inline constexpr const char* kSavePanelName = "savePanel";

}  // namespace ui
