#pragma once
// What the exchange files of the list panes (key combinations, routes) share: a keyed archive
// whose root is an array of one class of output, read as a whole or not at all, and written
// atomically.
//
// No Qt here. Main thread only.

#include "foundation/ArchiveLists.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Value.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exchange {

template <class T> foundation::Data fileData(const std::vector<std::shared_ptr<T>>& objects) {
    return foundation::KeyedArchiver::archivedDataWithRootObject(foundation::objectListValue(objects));
}

// The objects of an exchange file's bytes; none (with the reason) unless the root is an array of
// T only. `notAnArray` and `notAllOfClass` are the reasons for the two ways a readable archive
// fails.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> objectsWithFileData(const foundation::Data& data, const char* notAnArray,
                                                                   const char* notAllOfClass, std::string* error) {
    try {
        const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithData(data);
        const foundation::Array* list = root.arrayValue();
        if (!list) throw foundation::ArchiveError(notAnArray);
        std::vector<std::shared_ptr<T>> objects;
        for (const foundation::Value& entry : *list) {
            auto object = entry.object<T>();
            if (!object) throw foundation::ArchiveError(notAllOfClass);
            objects.push_back(std::move(object));
        }
        return objects;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

// Writes the file; false (with the reason) when it could not be written.
inline bool writeFile(const std::string& path, const foundation::Data& data, std::string* error) {
    try {
        foundation::writeFileAtomically(path, data);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// The extension without its dot, in lower case ("QKeys" and "qkeys" are the same).
inline std::string lowercaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace exchange
