// A touch-layout file entering the import: any input gives routes or none, never a crash, a hang
// or unbounded memory, and never two routes with one address or an address past the cap.
// An input that is not a zip archive already (it does not begin "PK") is packed as the layout's
// one XML entry first, so that most runs reach the XML reading rather than stopping at the
// archive's header; inputs that are archives exercise the archive reading and the entries'
// concatenation. Everything stays in memory: a file per input would make the file system, not
// the reading, what each run costs.
#include "features/TouchOSCFileDecoder.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// The input as the one entry of an archive, stored (not compressed).
std::vector<uint8_t> packAsLayout(const uint8_t* data, size_t size) {
    std::vector<uint8_t> packed;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (buffer) zip_source_free(buffer);
        return packed;
    }
    zip_source_keep(buffer);  // past zip_close, which writes into it
    zip_source_t* entry = zip_source_buffer(archive, data, size, 0);
    const zip_int64_t index = entry ? zip_file_add(archive, "index.xml", entry, 0) : -1;
    if (index < 0) {
        if (entry) zip_source_free(entry);
        zip_discard(archive);
        zip_source_free(buffer);
        return packed;
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return packed;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0) {
        packed.resize(static_cast<size_t>(stat.size));
        if (zip_source_read(buffer, packed.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) packed.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return packed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> archive;
    if (size >= 2 && data[0] == 'P' && data[1] == 'K')
        archive.assign(data, data + size);
    else
        archive = packAsLayout(data, size);
    if (archive.empty()) return 0;
    TouchOSCFileDecoder decoder("fuzz.touchosc", std::move(archive));
    std::set<std::string> seen;
    for (const auto& route : decoder.decodeRoutes()) {
        const std::string address = route->rewriteAddress().value_or("");
        if (address.empty() || address.size() > TouchOSCFileDecoder::kMaximumAddressLength) std::abort();
        if (!seen.insert(address).second) std::abort();
    }
    return 0;
}
