#pragma once
// The key combinations exchange file (extension "qkeys"): a keyed archive whose root is the array
// of key combination outputs, each archived by the output itself, in the order the table showed
// them. The application ships a folder of such files ("KeyCombo Sets") that the import menu
// offers.
//
// Files are untrusted: a damaged one gives an error text and no combinations, never a part of
// them.
//
// No Qt here. Main thread only.

#include "controllers/QRBKeyComboEventSource.h"
#include "foundation/Value.h"

#include <optional>
#include <string>
#include <vector>

class QRBKeyCombosExchange {
public:
    static constexpr const char* kExtension = "qkeys";
    static constexpr const char* kSetsFolderName = "KeyCombo Sets";
    static constexpr const char* kUnreadableFormat =
        "The file \u201c%s\u201d does not hold key combos that can be read.";

    static foundation::Data keyCombosFileData(const std::vector<QRBKeyComboEventSourcePtr>& combos);
    // The combinations of an exchange file's bytes; none (with the reason) when they are not such
    // a file.
    static std::optional<std::vector<QRBKeyComboEventSourcePtr>> keyCombosWithFileData(const foundation::Data& data,
                                                                                       std::string* error = nullptr);
    // The combinations of the file at `path`, whatever its extension; none (with an error text
    // naming the file) when it cannot be read or is not such a file.
    static std::optional<std::vector<QRBKeyComboEventSourcePtr>> keyCombosFromFile(const std::string& path,
                                                                                   std::string* error = nullptr);
    static bool hasExchangeExtension(const std::string& path);
    // Writes the file; false (with the reason) when it could not be written.
    static bool writeKeyCombosFile(const std::vector<QRBKeyComboEventSourcePtr>& combos, const std::string& path,
                                   std::string* error = nullptr);

    // A ready-made set: its title (the file name without extension) and its path.
    struct SetFile {
        std::string title;
        std::string path;
    };
    // Every file under `folder`, searched recursively, sorted by path; none when there is no
    // such folder.
    static std::vector<SetFile> setFilesInFolder(const std::string& folder);
    // The sets of the application's resources.
    static std::vector<SetFile> bundledSetFiles();
};
