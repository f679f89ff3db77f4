#pragma once
// The routes exchange file (extension "qroutes"): a keyed archive whose root is the array of
// routes, each archived by the route itself. Targets are not in it: an imported route sends to
// whatever target holds its identifier in the receiving document. Layout files ("touchosc") are
// read into routes by the layout decoder.
//
// Files are untrusted: a damaged one gives an error text and no routes, never a part of them.
//
// No Qt here. Main thread only.

#include "document/QRBRouteEventSource.h"
#include "foundation/Value.h"

#include <optional>
#include <string>
#include <vector>

class QRBRoutesExchange {
public:
    static constexpr const char* kRoutesExtension = "qroutes";
    static constexpr const char* kLayoutExtension = "touchosc";
    static constexpr const char* kUnreadableFormat =
        "The file \u201c%s\u201d does not hold OSC routings that can be read.";

    static foundation::Data routesFileData(const std::vector<QRBRouteEventSourcePtr>& routes);
    // The routes of an exchange file's bytes; an error text when they are not such a file.
    static std::optional<std::vector<QRBRouteEventSourcePtr>> routesWithFileData(const foundation::Data& data,
                                                                                 std::string* error = nullptr);
    static constexpr const char* kLeftOutFormat =
        "The layout \u201c%s\u201d has more controls than the %zu routes an import makes: %zu of them were "
        "left out.";
    // The routes a file gives by its extension: an exchange file's, a layout's (possibly none),
    // none for another extension. An exchange file that does not read gives none and the error; a
    // layout with more controls than an import makes routes gives the first ones, and in `notice`
    // how many were left out.
    static std::vector<QRBRouteEventSourcePtr> routesFromFile(const std::string& path, std::string* error = nullptr,
                                                              std::string* notice = nullptr);
    // Writes the file; false (with the reason) when it could not be written.
    static bool writeRoutesFile(const std::vector<QRBRouteEventSourcePtr>& routes, const std::string& path,
                                std::string* error = nullptr);
};
