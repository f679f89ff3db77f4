// Pictures of the preferences window, a notes window and the route editor in both layouts, under
// the build folder (screenshots/), for a person to look at; each must show something.
#include "UiTestSupport.h"

#include "core/QRBPreferences.h"
#include "document/QRBDocument.h"
#include "document/QRBNotesInfos.h"
#include "document/QRBRouteEventSource.h"
#include "support/TestSupport.h"
#include "ui/app/NotesRichText.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/app/QRBPrefsController.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/app/ZZAnimatingTabView.h"

#include <QImage>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

void saveAndCheck(QWidget& window, const std::string& name) {
    window.show();
    uitest::spinUntil([&] { return window.isVisible(); }, 5);
    uitest::spinFor(0.1);
    std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
    const std::string path = std::string(QUORBITAL_SCREENSHOTS) + "/" + name + ".png";
    ASSERT_TRUE(window.grab().save(QString::fromStdString(path))) << path;
    QImage image(QString::fromStdString(path));
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 2u) << path << " looks blank";
}

TEST(AppWindowScreenshots, PreferencesNotesAndRouteEditor) {
    testsupport::TempDir dir;
    foundation::UserDefaults defaults(dir.file("Quorbital.plist"));
    QRBPreferences::setupDefaults(defaults, QRBPreferences::runningVersion());
    QRBPreferences preferences(defaults);
    preferences.setGlobalMapPath(std::string("/home/user/maps/controllers.map"));
    {
        QRBPrefsController window(defaults, preferences);
        saveAndCheck(window, "preferences");
    }
    {
        QRBDocument document;
        document.setFileURL(dir.file("Live Set.qrb3"));
        QRBNotesWindow window(document);
        auto infos = std::make_shared<QRBNotesInfos>();
        const std::string rich = notes::writeRichText({{"Live set, part 2\n", true},
                                                       {"Fader 1 drives the filter cutoff; "},
                                                       {"keep it below 0.8", false, true},
                                                       {".\nPad 3 starts the loop \xe2\x80\x94 "},
                                                       {"check the MIDI channel", false, false, true},
                                                       {" first.\n"}});
        infos->setRtfData(foundation::Data(rich.begin(), rich.end()));
        window.setInfos(infos);
        saveAndCheck(window, "notes");
    }
    {
        auto route = std::make_shared<QRBRouteEventSource>();
        route->setRewriteAddress(std::string("/synth/<address>"));
        std::vector<QRBArgTokenPtr> tokens;
        for (const char* text : {"$arg[0]", "$argf[1]", "$var[3]", "(0,64,127)", "0.25", "hello"})
            tokens.push_back(QRBArgToken::parseArgToken(std::string(text)));
        route->setRewriteTokens(tokens);
        defaults.setInteger(QRBRouteEditorController::kTallLayout, QRBRouteEditorController::kDisclosureStateKey);
        QRBRouteEditorController editor(defaults);
        editor.setContentObject(route);
        editor.rewriteArgumentsTokenField()->setSelectedIndexes({1});
        saveAndCheck(editor, "route-editor-tall");
        editor.selectTabViewItemWithIndex(QRBRouteEditorController::kShortLayout, false);
        saveAndCheck(editor, "route-editor-short");
    }
}

}  // namespace
