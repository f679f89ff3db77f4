#include "ui/parameters/QRBKeyCombosExchange.h"
#include "foundation/FileAccess.h"

#include "foundation/Format.h"
#include "foundation/Resources.h"
#include "ui/parameters/ExchangeFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

foundation::Data QRBKeyCombosExchange::keyCombosFileData(const std::vector<QRBKeyComboEventSourcePtr>& combos) {
    return exchange::fileData(combos);
}

std::optional<std::vector<QRBKeyComboEventSourcePtr>> QRBKeyCombosExchange::keyCombosWithFileData(
    const foundation::Data& data, std::string* error) {
    return exchange::objectsWithFileData<QRBKeyComboEventSource>(
        data, "the root of a key combos file is not an array",
        "a key combos file holds something other than key combos", error);
}

std::optional<std::vector<QRBKeyComboEventSourcePtr>> QRBKeyCombosExchange::keyCombosFromFile(const std::string& path,
                                                                                              std::string* error) {
    std::optional<std::vector<QRBKeyComboEventSourcePtr>> combos;
    try {
        combos = keyCombosWithFileData(foundation::FileAccess::readFile(path));
    } catch (const foundation::FileTimeout& e) {
        if (error) *error = e.reason();
        return std::nullopt;
    } catch (const std::exception&) {}
    if (!combos && error) *error = foundation::format(kUnreadableFormat, fs::path(path).filename().string().c_str());
    return combos;
}

bool QRBKeyCombosExchange::hasExchangeExtension(const std::string& path) {
    return exchange::lowercaseExtension(path) == kExtension;
}

bool QRBKeyCombosExchange::writeKeyCombosFile(const std::vector<QRBKeyComboEventSourcePtr>& combos,
                                              const std::string& path, std::string* error) {
    return exchange::writeFile(path, keyCombosFileData(combos), error);
}

std::vector<QRBKeyCombosExchange::SetFile> QRBKeyCombosExchange::setFilesInFolder(const std::string& folder) {
    std::vector<SetFile> files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return files;
    // A folder that cannot be read to the end offers what was found before.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path& path = it->path();
        // Hidden files (a file manager's leftovers) are no sets.
        if (path.filename().string().starts_with(".")) continue;
        files.push_back({path.stem().string(), path.string()});
    }
    std::sort(files.begin(), files.end(), [](const SetFile& a, const SetFile& b) { return a.path < b.path; });
    return files;
}

std::vector<QRBKeyCombosExchange::SetFile> QRBKeyCombosExchange::bundledSetFiles() {
    return setFilesInFolder((fs::path(foundation::Resources::resourceDirectory()) / kSetsFolderName).string());
}
