#include "ui/parameters/QRBRoutesExchange.h"

#include "features/TouchOSCFileDecoder.h"
#include "foundation/ArchiveLists.h"
#include "foundation/Format.h"
#include "foundation/KeyedArchiver.h"

#include <algorithm>
#include <filesystem>

namespace {

std::string extensionOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

foundation::Data QRBRoutesExchange::routesFileData(const std::vector<QRBRouteEventSourcePtr>& routes) {
    return foundation::KeyedArchiver::archivedDataWithRootObject(foundation::objectListValue(routes));
}

std::optional<std::vector<QRBRouteEventSourcePtr>> QRBRoutesExchange::routesWithFileData(const foundation::Data& data,
                                                                                         std::string* error) {
    try {
        const foundation::Value root = foundation::KeyedUnarchiver::unarchiveObjectWithData(data);
        const foundation::Array* list = root.arrayValue();
        if (!list) throw foundation::ArchiveError("the root of a routes file is not an array");
        std::vector<QRBRouteEventSourcePtr> routes;
        for (const foundation::Value& entry : *list) {
            auto route = entry.object<QRBRouteEventSource>();
            if (!route) throw foundation::ArchiveError("a routes file holds something other than routes");
            routes.push_back(std::move(route));
        }
        return routes;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::vector<QRBRouteEventSourcePtr> QRBRoutesExchange::routesFromFile(const std::string& path, std::string* error) {
    const std::string extension = extensionOf(path);
    if (extension == kLayoutExtension) return TouchOSCFileDecoder(path).decodeRoutes();
    if (extension != kRoutesExtension) return {};
    std::string reason;
    std::optional<std::vector<QRBRouteEventSourcePtr>> routes;
    try {
        routes = routesWithFileData(foundation::readFile(path), &reason);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (routes) return *routes;
    if (error) *error = foundation::format(kUnreadableFormat, std::filesystem::path(path).filename().string().c_str());
    return {};
}

bool QRBRoutesExchange::writeRoutesFile(const std::vector<QRBRouteEventSourcePtr>& routes, const std::string& path,
                                        std::string* error) {
    try {
        foundation::writeFileAtomically(path, routesFileData(routes));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}
