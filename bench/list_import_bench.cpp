// What importing a key combinations file into the parameters window's pane costs, through the
// pane itself (the exchange file read, the combinations added to the document, the table
// following), in one run:
//
//   list_import_bench [--quick]
//
// sizes     files of 10,000 and of 100,000 distinct combinations, each into a new document: the
//           seconds for each and the cost per combination at 100,000 over the cost at 10,000
//           (1: linear; adding copied the whole list for every combination added, which made it
//           grow with the count).
// repeats   a file that references one combination 1,000,000 times: the seconds, and the
//           combinations the document gains (1).
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints "value" lines,
// then "ratio" lines.

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "document/EngineClasses.h"
#include "document/QRBManager.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "platform/PlatformBackends.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBKeyCombosExchange.h"
#include "ui/parameters/QRBParametersController.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "list_import_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string writeFile(const std::filesystem::path& folder, const std::string& name,
                      const std::vector<QRBKeyComboEventSourcePtr>& combos) {
    const std::string path = (folder / name).string();
    std::string error;
    if (!QRBKeyCombosExchange::writeKeyCombosFile(combos, path, &error)) fail("cannot write " + path + ": " + error);
    return path;
}

// Distinct combinations: every key code with every modifier mix, then further applications.
std::vector<QRBKeyComboEventSourcePtr> distinctCombos(size_t count) {
    std::vector<QRBKeyComboEventSourcePtr> combos;
    combos.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        combo->setKeyCombo({0x100000u, uint16_t(i % 120)});
        combo->setTargetApp("App " + std::to_string(i / 120));
        combos.push_back(std::move(combo));
    }
    return combos;
}

struct Import {
    double seconds = 0;
    size_t gained = 0;
};

// Imports the file through a new document's key combinations pane.
Import importThroughPane(const std::string& path, const std::filesystem::path& folder) {
    foundation::UserDefaults defaults((folder / "Quorbital.plist").string());
    defaults.setString(KeyCombosViewController::kIdentifier, QRBParametersController::kDisplayedIdentifierKey);
    auto manager = QRBManager::create();
    auto undo = std::make_shared<foundation::UndoManager>();
    undo->setGroupsByEvent(false);
    manager->setUndoManager(undo);
    QRBParametersController parameters(defaults);
    parameters.setOscManager(manager);
    parameters.showWindow();
    auto* pane = dynamic_cast<KeyCombosViewController*>(parameters.displayedController());
    if (!pane) fail("the key combinations pane is not shown");
    const auto start = Clock::now();
    pane->acceptFilenameDrag(path);
    QApplication::processEvents();
    Import result;
    result.seconds = seconds(Clock::now() - start);
    result.gained = manager->keyEventManager()->countOfKeyCombos();
    parameters.close();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: list_import_bench [--quick]\n");
            return 2;
        }
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    registerEngineClasses();
    platform::registerPlatformBackends();
    int qtArgc = 1;
    char name[] = "list_import_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("list_import_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    const size_t few = quick ? 2000 : 10000;
    const size_t many = quick ? 20000 : 100000;
    const size_t references = quick ? 100000 : 1000000;
    const std::string fewFile = writeFile(folder, "few.qkeys", distinctCombos(few));
    const std::string manyFile = writeFile(folder, "many.qkeys", distinctCombos(many));
    const auto one = distinctCombos(1);
    const std::string repeatFile =
        writeFile(folder, "repeats.qkeys", std::vector<QRBKeyComboEventSourcePtr>(references, one.front()));

    // Each figure as soon as it is measured: the old quadratic import took minutes.
    const Import fewImport = importThroughPane(fewFile, folder);
    std::printf("%zu combinations: %.3f s\n", few, fewImport.seconds);
    const Import manyImport = importThroughPane(manyFile, folder);
    std::printf("%zu combinations: %.3f s\n", many, manyImport.seconds);
    const Import repeatImport = importThroughPane(repeatFile, folder);
    std::filesystem::remove_all(folder);
    if (fewImport.gained != few || manyImport.gained != many) fail("an import lost combinations");

    std::printf("sizes: %zu combinations in %.3f s, %zu in %.3f s\n", few, fewImport.seconds, many, manyImport.seconds);
    std::printf("repeats: %zu references to one combination in %.3f s, %zu combination(s) added\n", references,
                repeatImport.seconds, repeatImport.gained);
    std::printf("value import_seconds_%zu %.3g\n", few, fewImport.seconds);
    std::printf("value import_seconds_%zu %.3g\n", many, manyImport.seconds);
    std::printf("value import_seconds_%zu_references_to_one %.3g\n", references, repeatImport.seconds);
    std::printf("value combinations_added_from_references_to_one %zu\n", repeatImport.gained);
    std::printf("ratio import_cost_per_combination_%zu_over_%zu %.2f\n", many, few,
                (manyImport.seconds / double(many)) / (fewImport.seconds / double(few)));
    return 0;
}
