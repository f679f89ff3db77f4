#include "ui/parameters/QRBRoutesExchange.h"
#include "foundation/FileAccess.h"

#include "features/TouchOSCFileDecoder.h"
#include "foundation/Format.h"
#include "ui/parameters/ExchangeFiles.h"

#include <filesystem>

foundation::Data QRBRoutesExchange::routesFileData(const std::vector<QRBRouteEventSourcePtr>& routes) {
    return exchange::fileData(routes);
}

std::optional<std::vector<QRBRouteEventSourcePtr>> QRBRoutesExchange::routesWithFileData(const foundation::Data& data,
                                                                                         std::string* error) {
    return exchange::objectsWithFileData<QRBRouteEventSource>(data, "the root of a routes file is not an array",
                                                              "a routes file holds something other than routes", error);
}

std::vector<QRBRouteEventSourcePtr> QRBRoutesExchange::routesFromFile(const std::string& path, std::string* error,
                                                                      std::string* notice) {
    const std::string extension = exchange::lowercaseExtension(path);
    if (extension == kLayoutExtension) {
        // The layout's bytes come off the window's thread, within the read deadline.
        foundation::Data archive;
        try {
            archive = foundation::FileAccess::readFile(path);
        } catch (const foundation::FileTimeout& e) {
            if (error) *error = e.reason();
            return {};
        } catch (const foundation::Exception&) {
            // Unreadable: said as a layout that is not one, below.
        }
        TouchOSCFileDecoder decoder(path, std::move(archive));
        std::vector<QRBRouteEventSourcePtr> routes = decoder.decodeRoutes();
        if (notice && decoder.leftOutControls() > 0)
            *notice = foundation::format(kLeftOutFormat, std::filesystem::path(path).filename().string().c_str(),
                                         TouchOSCFileDecoder::kMaximumRoutes, decoder.leftOutControls());
        return routes;
    }
    if (extension != kRoutesExtension) return {};
    std::string reason;
    std::optional<std::vector<QRBRouteEventSourcePtr>> routes;
    try {
        routes = routesWithFileData(foundation::FileAccess::readFile(path), &reason);
    } catch (const foundation::FileTimeout& e) {
        if (error) *error = e.reason();
        return {};
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (routes) return *routes;
    if (error) *error = foundation::format(kUnreadableFormat, std::filesystem::path(path).filename().string().c_str());
    return {};
}

bool QRBRoutesExchange::writeRoutesFile(const std::vector<QRBRouteEventSourcePtr>& routes, const std::string& path,
                                        std::string* error) {
    return exchange::writeFile(path, routesFileData(routes), error);
}
