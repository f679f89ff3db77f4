// What importing a touch layout of a few controls costs, three ways, in one run:
//
//   touchlayout_import_bench [imports]
//
// file-per-input  the layout zipped into a new temporary file, imported from it, the file removed
//                 (what each run of the layout fuzz target did)
// from-file       the import of a layout file that is there already (the routes pane's import)
// in-memory       the layout zipped in memory and imported from those bytes (the fuzz target now)
//
// Prints the microseconds per import of each, then "ratio" lines against in-memory.

#include "features/TouchOSCFileDecoder.h"

#include <zip.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kLayout =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><layout version=\"8\" mode=\"0\" orientation=\"vertical\">"
    "<tabpage name=\"1\"><control name=\"push1\" type=\"push\"/><control name=\"fader1\" type=\"faderv\" "
    "osc_cs=\"/mix/volume\"/><control name=\"toggle1\" type=\"toggle\"/><control name=\"rotary1\" "
    "type=\"rotaryh\"/><control name=\"xy1\" type=\"xy\" osc_cs=\"/pad\"/></tabpage></layout>";

bool writeArchive(const std::string& path, const std::string& xml) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    zip_source_t* source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    if (!source || zip_file_add(archive, "index.xml", source, ZIP_FL_OVERWRITE) < 0) {
        if (source) zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

std::vector<uint8_t> packInMemory(const std::string& xml) {
    std::vector<uint8_t> packed;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) return packed;
    zip_source_keep(buffer);
    zip_source_t* entry = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    const zip_int64_t index = entry ? zip_file_add(archive, "index.xml", entry, 0) : -1;
    if (index >= 0) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (index < 0 || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return packed;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        packed.resize(static_cast<size_t>(stat.size));
        zip_source_read(buffer, packed.data(), stat.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return packed;
}

double microsecondsPer(int count, const std::function<size_t()>& import) {
    size_t routes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) routes += import();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (routes != size_t(count) * 5) {
        std::fprintf(stderr, "expected 5 routes per import, got %zu in all\n", routes);
        std::exit(1);
    }
    return seconds * 1e6 / count;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    const std::string path = folder + "/touchlayout_import_bench." + std::to_string(getpid()) + ".touchosc";

    const double perFile = microsecondsPer(count, [&] {
        writeArchive(path, kLayout);
        TouchOSCFileDecoder decoder(path);
        const size_t n = decoder.decodeRoutes().size();
        unlink(path.c_str());
        return n;
    });
    writeArchive(path, kLayout);
    const double fromFile = microsecondsPer(count, [&] { return TouchOSCFileDecoder(path).decodeRoutes().size(); });
    unlink(path.c_str());
    const double inMemory = microsecondsPer(count, [&] {
        TouchOSCFileDecoder decoder("bench.touchosc", packInMemory(kLayout));
        return decoder.decodeRoutes().size();
    });

    std::printf("value file-per-input %.1f us per import\n", perFile);
    std::printf("value from-file %.1f us per import\n", fromFile);
    std::printf("value in-memory %.1f us per import\n", inMemory);
    std::printf("ratio file-per-input/in-memory %.2f\n", perFile / inMemory);
    std::printf("ratio from-file/in-memory %.2f\n", fromFile / inMemory);
    return 0;
}
