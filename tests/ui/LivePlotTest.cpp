// The live plot: its ring driven by a test clock (a flat continuation while nothing arrives, a
// burst as one green point, abscissae that never increase going back, the label formats, a zero
// range drawing nothing, one frame per 0.03 s at most), its string textures in a real OpenGL
// context, its frames drawn on a thread that stops with its view, its window following the
// action's mapping and the document's archive, the text form without OpenGL, and a sine wave
// received over OSC drawn where the curve should be and shown so on the display (also at twice
// the scale).
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "core/monitor/QRBLivePlotController.h"
#include "document/QRBDocument.h"
#include "foundation/Clock.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "support/ArchiveWriterTestSupport.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/plot/GLString.h"
#include "ui/plot/OpenGLCheck.h"
#include "ui/plot/QRBLivePlotRing.h"
#include "ui/plot/QRBLivePlotView.h"
#include "ui/plot/QRBLivePlotWindowController.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using Ring = QRBLivePlotRing;

// Mesa loads its software renderer with dlopen and unloads it at exit, before the leak check,
// which then cannot name what the driver kept for the process's life. Held loaded, it is named
// (and its allocations suppressed in tests/lsan-suppressions.txt).
[[maybe_unused]] void* const keepGLDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);

// Frames every 0.04 s from t = 100.
struct Frames {
    Ring ring;
    double now = 100;
    void frame() {
        now += 0.04;
        ASSERT_TRUE(ring.frameStep(now));
    }
};

}  // namespace

TEST(LivePlotRing, NothingArrivingContinuesFlatAndTheLightGoesDim) {
    Frames f;
    f.ring.nextPlotValue(0.5, f.now);
    f.frame();
    EXPECT_TRUE(f.ring.textActivity());
    for (int i = 0; i < 10; ++i) f.frame();
    const auto& points = f.ring.points();
    ASSERT_EQ(points.size(), 11u);
    EXPECT_FALSE(points.front().fresh) << "carried over, drawn white";
    for (const auto& p : points) EXPECT_EQ(p.value, 0.5);
    EXPECT_TRUE(points.back().fresh) << "the value that arrived stays green";
    EXPECT_FALSE(f.ring.textActivity()) << "dim within about 0.1 s";
    EXPECT_EQ(f.ring.infoString(), "  0.5 ");

    // The text (and so its texture) is made again only when the value shown changes in its
    // hundredths, and at most every 0.1 s.
    const size_t generation = f.ring.infoStringGeneration();
    f.ring.nextPlotValue(0.503, f.now);
    for (int i = 0; i < 4; ++i) f.frame();
    EXPECT_EQ(f.ring.infoStringGeneration(), generation);
    f.ring.nextPlotValue(0.52, f.now);
    f.frame();
    f.ring.nextPlotValue(0.61, f.now);
    f.frame();
    EXPECT_EQ(f.ring.infoStringGeneration(), generation + 1) << "one rebuild within 0.1 s";
    for (int i = 0; i < 3; ++i) f.frame();
    EXPECT_EQ(f.ring.infoStringGeneration(), generation + 2);
    EXPECT_EQ(f.ring.infoString(), "  0.61");
}

TEST(LivePlotRing, ABurstWithinOneFrameIsOneGreenPointAtTheLastValue) {
    Frames f;
    f.frame();
    for (double v : {0.1, 0.7, 0.3}) f.ring.nextPlotValue(v, f.now + 0.01);
    f.frame();
    const auto& points = f.ring.points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.front().value, 0.3);
    EXPECT_TRUE(points.front().fresh);
    EXPECT_FALSE(points.back().fresh);
    EXPECT_EQ(f.ring.lastValue(), 0.3);

    // Non-finite values are dropped.
    EXPECT_FALSE(f.ring.nextPlotValue(std::nan(""), f.now));
    EXPECT_FALSE(f.ring.nextPlotValue(INFINITY, f.now));
    EXPECT_EQ(f.ring.lastValue(), 0.3);
}

TEST(LivePlotRing, AFloodOfNonFiniteValuesIsSummarised) {
    auto clock = std::make_shared<foundation::ManualClock>();
    foundation::setLogClock(clock);
    struct RestoreClock {
        ~RestoreClock() { foundation::setLogClock(nullptr); }
    } restore;
    foundation::LogCapture log;
    Frames f;
    for (int i = 0; i < 3000; ++i) EXPECT_FALSE(f.ring.nextPlotValue(i % 2 ? NAN : INFINITY, f.now));
    EXPECT_EQ(log.lines(), std::vector<std::string>{QRBLivePlotRing::kNonFiniteWarning});
    clock->advance(2 * foundation::kLogSummaryWindow);
    foundation::flushLogSummaries();
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[1].find("2,999 more"), std::string::npos) << log.lines()[1];
}

TEST(LivePlotRing, AbscissaeAdvanceWithTimeAndTheRingWrapsAfter345Frames) {
    Frames f;
    for (int i = 0; i < 400; ++i) {
        f.ring.nextPlotValue(std::sin(i * 0.1), f.now + 0.005);
        f.frame();
        const auto& points = f.ring.points();
        ASSERT_FALSE(points.empty());
        EXPECT_EQ(points.front().x, Ring::kNewestAbscissa);
        for (size_t k = 1; k < points.size(); ++k) ASSERT_LE(points[k].x, points[k - 1].x) << i << " " << k;
    }
    EXPECT_EQ(f.ring.points().size(), static_cast<size_t>(Ring::kSlotCount));
    // One unit a second: the oldest of 345 frames 0.04 s apart is 344 × 0.04 s old (to within the
    // arrival offset).
    EXPECT_NEAR(f.ring.points().back().x, 10 - 344 * 0.04 - 0.035, 1e-6);

    // Frames come at most every 0.03 s, however often they are asked for.
    const size_t frames = f.ring.frameCount();
    EXPECT_FALSE(f.ring.frameStep(f.now + 0.01));
    EXPECT_FALSE(f.ring.frameStep(f.now + 0.029));
    EXPECT_TRUE(f.ring.frameStep(f.now + 0.031));
    EXPECT_EQ(f.ring.frameCount(), frames + 1);

    f.ring.clearPlotting();
    EXPECT_EQ(f.ring.currentIndex(), 0);
    EXPECT_EQ(f.ring.slot(100).time, 0);
}

TEST(LivePlotRing, LabelsAndGrid) {
    struct Case {
        double value;
        const char* info;
        const char* min;
    };
    for (const Case& c : std::vector<Case>{{0, "  0.0 ", "min: 0.0"},
                                           {1, "  1.0 ", "min: 1.0"},
                                           {0.5, "  0.5 ", "min: 0.5"},
                                           {0.25, "  0.25", "min: 0.250"},
                                           {0.3, "  0.3 ", "min: 0.3"},
                                           {0.61, "  0.61", "min: 0.610"},
                                           {0.1234, "  0.12", "min: 0.123"},
                                           {-12.3456, " -12.35", "min: -12.346"},
                                           {127, " 127.0 ", "min: 127.0"}}) {
        EXPECT_EQ(Ring::infoStringForValue(c.value), c.info) << c.value;
        EXPECT_EQ(Ring::ordinateString("min:", c.value), c.min) << c.value;
    }
    Ring ring;
    ring.setMinOrdinate(0);
    ring.setMaxOrdinate(1);
    EXPECT_EQ(ring.minString(), "min: 0.0");
    EXPECT_EQ(ring.maxString(), "max: 1.0");
    Ring::Grid grid = ring.grid();
    ASSERT_TRUE(grid.drawn);
    ASSERT_EQ(grid.tenths.size(), 9u);
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(grid.tenths[k], 0.1 * (k + 1), 1e-12);

    // A range far below zero still gets its lines; reversed bounds are ordered.
    ring.setMinOrdinate(-100);
    ring.setMaxOrdinate(-200);
    grid = ring.grid();
    EXPECT_EQ(grid.lo, -200);
    EXPECT_EQ(grid.hi, -100);
    EXPECT_EQ(grid.tenths.size(), 9u);

    // Equal bounds: no grid and no curve.
    ring.setMinOrdinate(3);
    ring.setMaxOrdinate(3);
    EXPECT_FALSE(ring.grid().drawn);
    EXPECT_TRUE(ring.grid().tenths.empty());

    const Ring::Layout l = Ring::layout(200, 100, 2);
    EXPECT_EQ(l.graph.h, 166);
    EXPECT_EQ(l.text.y, 166);
    EXPECT_EQ(l.activity.x, 8);
    EXPECT_EQ(l.activity.y, 174);
    EXPECT_EQ(l.minY, 166);
}

// ---- string textures ---------------------------------------------------------------------------

namespace {

class GLContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QRBLivePlotPanel::openGLAvailable()) GTEST_SKIP() << "no OpenGL on this display";
        ASSERT_TRUE(context.create());
        surface.setFormat(context.format());
        surface.create();
        ASSERT_TRUE(context.makeCurrent(&surface));
    }
    void TearDown() override {
        if (context.isValid()) context.doneCurrent();
    }
    QOpenGLContext context;
    QOffscreenSurface surface;
};

GLString::Attributes mono(int pixels) {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(pixels);
    return {font};
}

}  // namespace

TEST_F(GLContextFixture, ATextureOfTheSameSizeIsReplacedInPlaceAnotherIsDefinedAnew) {
    GLString text("0.50", mono(12));
    text.genTexture();
    ASSERT_NE(text.texName(), 0u);
    EXPECT_FALSE(text.lastUploadReplaced());
    const unsigned name = text.texName();
    text.setString("0.75");  // same length in a fixed-width font
    EXPECT_TRUE(text.requiresUpdate());
    text.genTexture();
    EXPECT_TRUE(text.lastUploadReplaced());
    EXPECT_EQ(text.texName(), name);
    text.setString("12345.75");
    text.genTexture();
    EXPECT_FALSE(text.lastUploadReplaced());
    text.deleteTexture();
    EXPECT_EQ(text.texName(), 0u);
}

TEST_F(GLContextFixture, FramesStaticAndDynamicAndATransparentBoxDrawsOnlyTheText) {
    GLString label("max: 1.0", mono(12), Qt::white, QColor(77, 77, 77, 204), QColor(0, 0, 0, 0));
    const QSizeF natural = label.frameSize();
    EXPECT_EQ(label.marginSize(), QSizeF(3, 2));
    label.useStaticFrame(QSizeF(120, 30));
    label.setString("max: 100000.0");
    EXPECT_EQ(label.frameSize(), QSizeF(120, 30));
    label.useDynamicFrame();
    EXPECT_GT(label.frameSize().width(), natural.width());
    label.setString("max: 1.0");
    EXPECT_EQ(label.frameSize(), natural);
    // The box fills the corners' inside.
    const QImage boxed = label.renderImage();
    EXPECT_GT(qAlpha(boxed.pixel(boxed.width() / 2, 1)), 0);

    GLString plain("(no signal)", mono(12));
    EXPECT_EQ(plain.marginSize(), QSizeF(0, 0));
    const QImage image = plain.renderImage();
    ASSERT_FALSE(image.isNull());
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 0) {
                ++opaque;
                EXPECT_EQ(qRed(p), qAlpha(p)) << "only white text, premultiplied";
            }
        }
    EXPECT_GT(opaque, 20);
    EXPECT_LT(opaque, image.width() * image.height() / 2) << "no box behind the text";
}

TEST_F(GLContextFixture, ATextureIsFreedInItsOwnContextWhateverContextIsCurrent) {
    // A second context with a surface of its own: the plot's context after its window changed.
    QOpenGLContext other;
    ASSERT_TRUE(other.create());
    QOffscreenSurface otherSurface;
    otherSurface.setFormat(other.format());
    otherSurface.create();
    const auto aliveIn = [&](QOpenGLContext& owner, QOffscreenSurface& where, unsigned name) {
        EXPECT_TRUE(owner.makeCurrent(&where));
        return owner.functions()->glIsTexture(name) == GL_TRUE;
    };

    // Made again in another context: the first one's texture goes.
    auto moved = std::make_unique<GLString>("0.50", mono(12));
    moved->genTexture();
    const unsigned first = moved->texName();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(other.makeCurrent(&otherSurface));
    moved->setString("0.75");
    moved->genTexture();
    const unsigned second = moved->texName();
    ASSERT_NE(second, 0u);
    EXPECT_EQ(QOpenGLContext::currentContext(), &other) << "the current context stays current";
    EXPECT_FALSE(aliveIn(context, surface, first));

    // Gone while another context is current, and while none is.
    ASSERT_TRUE(context.makeCurrent(&surface));
    moved.reset();  // its texture lives in `other`
    EXPECT_EQ(QOpenGLContext::currentContext(), &context);
    EXPECT_FALSE(aliveIn(other, otherSurface, second));
    ASSERT_TRUE(context.makeCurrent(&surface));
    auto orphan = std::make_unique<GLString>("1.00", mono(12));
    orphan->genTexture();
    const unsigned name = orphan->texName();
    ASSERT_NE(name, 0u);
    context.doneCurrent();
    orphan.reset();
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    EXPECT_FALSE(aliveIn(context, surface, name));
}

TEST(GLString, WithoutAContextNothingIsMadeAndDrawingDoesNothing) {
    GLString text("x", mono(12));
    if (QOpenGLContext::currentContext()) QOpenGLContext::currentContext()->doneCurrent();
    text.genTexture();
    EXPECT_EQ(text.texName(), 0u);
    EXPECT_FALSE(text.requiresUpdate());
    text.drawAtPoint(0, 0);
    EXPECT_EQ(text.texName(), 0u);
}

// ---- learning whether OpenGL works -------------------------------------------------------------

TEST(OpenGLCheck, TheHelpersStatusIsTheAnswerBoundedInTimeAndAMissingHelperIsNone) {
    testsupport::TempDir dir;
    const std::string hanging = dir.file("hangs");
    {
        std::ofstream script(hanging);
        script << "#!/bin/sh\nexec sleep 30\n";
    }
    std::filesystem::permissions(hanging, std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::string program;
        std::optional<bool> answer;
    };
    const Case cases[] = {
        {"works", "/bin/true", true},
        {"fails", "/bin/false", false},
        {"takes too long", hanging, false},
        {"missing", dir.file("missing"), std::nullopt},
        {"not a program", dir.path(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(plot::OpenGLCheck::run(c.program, 0.5), c.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "killed at its time";
    }
}

TEST(OpenGLCheck, TheHelperAnswersAsAContextMadeHereDoes) {
    QOpenGLContext context;
    const bool here = QOpenGLContext::supportsThreadedOpenGL() && context.create();
    EXPECT_EQ(plot::OpenGLCheck::run(QUORBITAL_GLCHECK), here);
}

TEST(OpenGLCheck, TheAnswerReachesAPlotMadeWhileItWasLearnedAndANoGivesTheTextForm) {
    struct Case {
        const char* program;
        bool drawsInOpenGL;
    };
    for (const Case& c : {Case{"/bin/false", false}, Case{"/bin/true", true}}) {
        SCOPED_TRACE(c.program);
        QRBLivePlotPanel::setOpenGLCheckProgram(c.program);
        auto panel = std::make_unique<QRBLivePlotPanel>();
        ASSERT_TRUE(uitest::spinUntil([] { return QRBLivePlotPanel::openGLKnown().has_value(); }, 5.0));
        EXPECT_EQ(*QRBLivePlotPanel::openGLKnown(), c.drawsInOpenGL);
        EXPECT_TRUE(uitest::spinUntil([&] { return (panel->glView() != nullptr) == c.drawsInOpenGL; }, 2.0));
        EXPECT_EQ(panel->textView() == nullptr, c.drawsInOpenGL);
    }
    QRBLivePlotPanel::setOpenGLCheckProgram(QUORBITAL_GLCHECK);
}

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs Qt's loop until `done` holds or `seconds` pass; asleep while nothing happens, so that the
// waiting costs the thread no processor time.
bool sleepUntil(const std::function<bool()>& done, double seconds) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    look.start(20);
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

}  // namespace

// The first plot of a process (its suite runs alone in its process): the OpenGL driver sets
// itself up (tens of milliseconds of processor time and more) on a thread of its own, while the
// interface's thread, which routes, shows the window and its text until the first image comes.
// Nothing that thread does meanwhile holds it that long. Processor time, not waiting: a loaded
// machine does not make it longer.
TEST(LivePlotFirstDraw, TheDriverSetsItselfUpOffTheInterfacesThread) {
    if (!QRBLivePlotPanel::openGLAvailable()) GTEST_SKIP() << "no OpenGL on this display";
    {
        // What the program's own window did before any plot: a window shown, texts drawn in the
        // plot's font (the fonts' first set-up is not the plot's).
        QLabel label(QStringLiteral("0.50 min: 0.0 max: 1.0"));
        label.setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
        label.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
        label.grab();
    }
    // The processor time the thread spends between two ticks of a timer that fires as often as it
    // can: what any one piece of work on it holds it.
    double last = threadSeconds(), longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = threadSeconds();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    // Opened in a turn of the loop, as a person's click opens it.
    std::unique_ptr<QRBLivePlotPanel> panel;
    QTimer::singleShot(0, [&] {
        panel = std::make_unique<QRBLivePlotPanel>();
        panel->resize(240, 110);
        panel->setOrdinates(0, 1);
        panel->nextPlotValue(0.5);
        panel->show();
    });
    ASSERT_TRUE(sleepUntil([&] { return panel && panel->glView() && panel->glView()->shownImages() > 0; }, 60.0));
    tick.stop();
    EXPECT_LT(longest, 0.05) << "a turn of the interface's thread took " << longest << " s of processor time";
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    panel->grab().save(QString::fromStdString(folder + "/live-plot-first-image.png"));
}

// ---- the plot window over a document -----------------------------------------------------------

namespace {

class LivePlotWindow : public uitest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // Known before the plots are made, as the program learns it at its start: a plot made
        // while it is being learned shows text until it is known.
        QRBLivePlotPanel::openGLAvailable();
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        QRBLivePlotPanel::setForceTextFallback(false);
    }
    std::shared_ptr<MainWindowController> open() { return showController(); }
    std::shared_ptr<QRBLivePlotWindowController> plotOf(const QRBActionPtr& action) {
        return QRBMainWindowToolbar::plotOf(action);
    }
};

}  // namespace

TEST_F(LivePlotWindow, AClickInThePlotMakesItTheActiveWindowSoTheArrowKeysStepThePlot) {
    receive("/a", 0.5f);
    receive("/b", 0.25f);
    const QRBContextPtr a = preset()->contextWithName("/a");
    auto c = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    c->mainToolbar()->showLiveMonitorForItem(plot, a, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot->window()));
    // The person goes back to the main window, then clicks in the plot.
    c->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
    const QPoint middle = plot->window()->rect().center();
    QWidget* clicked = plot->window()->childAt(middle);
    if (!clicked) clicked = plot->window();
    QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->mapFrom(plot->window(), middle));
    ASSERT_TRUE(QTest::qWaitForWindowActive(plot->window()));

    // The key goes where the keyboard focus is, as a key of the keyboard does.
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_TRUE(focused);
    QTest::keyClick(focused, Qt::Key_Down);
    EXPECT_NE(plot->action(), a) << "the plot steps to the next row";
    if (QRBLivePlotView* view = plot->window()->panel()->glView()) {
        uitest::spinUntil([&] { return view->shownImages() >= 2; }, 5.0);
    }
    // From the screen: the plot is drawn by its renderer, which a grab of the widget misses.
    const QRect shown = plot->window()->frameGeometry();
    uitest::saveScreenshot(
        QApplication::primaryScreen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()),
        "live-plot-clicked-active");
    plot->window()->close();
}

TEST_F(LivePlotWindow, ThePlotSurvivesLeavingAndComingBackToItsMapping) {
    receive("/fader", 0.5f);
    QRBContextPtr fader = preset()->contextWithName("/fader");
    open();
    controller->mainToolbar()->showLiveMonitorForItem(std::make_shared<QRBLivePlotWindowController>(), fader, false);
    auto plot = plotOf(fader);
    ASSERT_TRUE(plot);
    EXPECT_TRUE(plot->isWindowVisible());
    EXPECT_EQ(plot->window()->windowTitle().toStdString(), fader->fullDisplayName());
    EXPECT_EQ(plot->window()->panel()->ring().lastValue(), 0.5);

    const QRBPresetManagerPtr& presets = manager()->presetManager();
    QRBPresetPtr first = presets->currentPreset();
    QRBPresetPtr second = presets->createPreset();
    presets->addPresetsObject(second);
    presets->setCurrentPreset(second);
    EXPECT_FALSE(plot->isWindowVisible());
    EXPECT_EQ(fader->logger(), plot);
    presets->setCurrentPreset(first);
    EXPECT_TRUE(plot->isWindowVisible());
    EXPECT_EQ(fader->logger(), plot);
    EXPECT_EQ(plot->action(), fader);

    // It follows the main window's "keep on top".
    EXPECT_TRUE(plot->hidesOnDeactivate());
    controller->setKeepWindowsOnTop(true);
    EXPECT_FALSE(plot->hidesOnDeactivate());
    EXPECT_TRUE(plot->window()->windowFlags() & Qt::WindowStaysOnTopHint);
    controller->setKeepWindowsOnTop(false);
    EXPECT_TRUE(plot->hidesOnDeactivate());

    // Values reach it; closing the window lets go of the action.
    receive("/fader", 0.75f);
    EXPECT_EQ(plot->window()->panel()->ring().lastValue(), 0.75);
    plot->window()->close();
    EXPECT_EQ(fader->logger(), nullptr);
    EXPECT_EQ(plot->action(), nullptr);
}

TEST_F(LivePlotWindow, TheFirstPlotOpensBesideItsWindowAndTheDocumentsKeysWorkThere) {
    foundation::UserDefaults::standard().removeObjectForKey(QRBLivePlotWindowController::kFrameAutosaveKey);
    receive("/fader", 0.5f);
    const QRBContextPtr fader = preset()->contextWithName("/fader");
    auto c = open();
    c->window()->move(120, 90);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    c->mainToolbar()->showLiveMonitorForItem(plot, fader, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot->window()));
    const QRect main = c->window()->frameGeometry();
    const QRect shown = plot->window()->frameGeometry();
    EXPECT_TRUE(shown.intersects(main.adjusted(-24, 0, 24, 0))) << "beside or on its window, not far away";
    EXPECT_GE(shown.top(), main.top());
    EXPECT_NE(shown.topLeft(), QPoint(0, 0));
    // The picture with the plot's first frames in it (they come from the render thread).
    if (QRBLivePlotView* view = plot->window()->panel()->glView()) {
        uitest::spinUntil([&] { return view->shownImages() >= 2; }, 5.0);
    }
    // A second plot opened meanwhile comes to the same place: it steps aside, so both are seen.
    receive("/other", 0.25f);
    auto second = std::make_shared<QRBLivePlotWindowController>();
    c->mainToolbar()->showLiveMonitorForItem(second, preset()->contextWithName("/other"), false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second->window()));
    const QRect stepped = second->window()->frameGeometry();
    EXPECT_NE(stepped.topLeft(), shown.topLeft());
    EXPECT_GE(stepped.left(), shown.left());
    EXPECT_GE(stepped.top(), shown.top());
    EXPECT_TRUE(QApplication::primaryScreen()->availableGeometry().contains(stepped.topLeft()));
    if (QRBLivePlotView* view = second->window()->panel()->glView()) {
        uitest::spinUntil([&] { return view->shownImages() >= 2; }, 5.0);
    }
    uitest::saveScreenshot(QApplication::primaryScreen()->grabWindow(0, 0, 0, stepped.right() + 40,
                                                                     std::max(main.bottom(), stepped.bottom()) + 20),
                           "live-plot-beside-window");
    second->window()->close();

    // Save and Close from the plot: the document asks where to save; the plot closes.
    int asked = 0;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        ++asked;
        dialog.reject();
    });
    ui::ModalPresenter::install(&presenter);
    plot->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(plot->window()));
    QTest::keyClick(plot->window(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(asked, 1) << "Save from the plot";
    QTest::keyClick(plot->window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(plot->isWindowVisible());
    EXPECT_FALSE(fader->logger());
    EXPECT_TRUE(c->window()->isVisible()) << "only the plot closed";

    // The parameters window too.
    c->setParametersWindowVisible(true);
    QWidget* parameters = c->parametersController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters));
    parameters->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(parameters));
    QTest::keyClick(parameters, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(asked, 2) << "Save from the parameters window";
    QTest::keyClick(parameters, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(c->isParametersWindowVisible());
    EXPECT_TRUE(c->window()->isVisible());
    ui::ModalPresenter::install(nullptr);
}

TEST_F(LivePlotWindow, APlotHidesWhileAnotherApplicationIsActiveUnlessWindowsStayOnTop) {
    receive("/fader", 0.5f);
    const QRBContextPtr fader = preset()->contextWithName("/fader");
    auto c = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    c->mainToolbar()->showLiveMonitorForItem(plot, fader, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot->window()));
    c->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));

    // Another program, a client of the same display, takes the keyboard focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 80, 80, 0, 0, 0);
    XMapWindow(other, window);
    XSync(other, False);
    const auto focusOther = [&] {
        XSetInputFocus(other, window, RevertToParent, CurrentTime);
        XSync(other, False);
    };
    // The display is shared with tests running beside this one, whose windows may take the focus
    // meanwhile: each wait gives it again where it should be until the state shows.
    const auto activateThis = [&] {
        // Given back as a window manager gives it (a request of the window's own would carry an
        // older time than the other client's and be ignored).
        if (!QTest::qWaitForWindowExposed(c->window())) return false;
        return uitest::spinUntil(
            [&] {
                XSetInputFocus(other, static_cast<Window>(c->window()->winId()), RevertToParent, CurrentTime);
                XSync(other, False);
                return uitest::spinUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                                         0.5);
            },
            5.0);
    };
    EXPECT_TRUE(uitest::spinUntil(
        [&] {
            focusOther();
            return uitest::spinUntil([&] { return !plot->isWindowVisible(); }, 0.5);
        },
        5.0))
        << "hidden while inactive";
    ASSERT_TRUE(activateThis());
    EXPECT_TRUE(uitest::spinUntil([&] { return plot->isWindowVisible(); }, 5.0)) << "back with this program";
    EXPECT_TRUE(fader->logger()) << "still the action's plot";

    // Kept on top: it stays.
    c->setKeepWindowsOnTop(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    EXPECT_TRUE(uitest::spinUntil(
        [&] {
            focusOther();
            return uitest::spinUntil([&] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 0.5);
        },
        5.0));
    uitest::spinFor(0.2);
    EXPECT_TRUE(plot->isWindowVisible());
    c->setKeepWindowsOnTop(false);
    XDestroyWindow(other, window);
    XCloseDisplay(other);
}

TEST_F(LivePlotWindow, PlotsAreArchivedWithTheirActionAndComeBackWhenTheDocumentOpens) {
    receive("/knob", 0.25f);
    QRBContextPtr knob = preset()->contextWithName("/knob");
    // As a document read from a file holds it: the plot of the archive, with its frame.
    auto archived = std::make_shared<QRBHeadlessLivePlotController>();
    archived->setSavedStringFrame("40 50 300 140");
    archived->setAction(knob);
    open();
    auto plot = plotOf(knob);
    ASSERT_TRUE(plot) << "the window's plot took the archived one's place";
    EXPECT_TRUE(plot->isWindowVisible());
    EXPECT_EQ(plot->window()->size(), QSize(300, 140));

    // It is written back under the same class and key.
    const foundation::Data data = foundation::KeyedArchiver::archivedDataWithRootObject(
        foundation::Value(std::static_pointer_cast<foundation::Object>(plot)));
    auto decoded = std::dynamic_pointer_cast<QRBHeadlessLivePlotController>(
        foundation::KeyedUnarchiver::unarchiveObjectWithData(data).objectValue());
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->savedStringFrame());
    EXPECT_EQ(QRBLivePlotWindowController::frameFromString(*decoded->savedStringFrame())->size(), QSize(300, 140));

    // Frames from files are checked.
    for (const char* bad : {"", "nonsense", "1 2 3", "0 0 nan 100", "0 0 1e300 100"})
        EXPECT_FALSE(QRBLivePlotWindowController::frameFromString(bad)) << bad;
    EXPECT_EQ(QRBLivePlotWindowController::frameFromString("{{10, 20}, {200, 100}}"), QRect(10, 20, 200, 100));
}

TEST_F(LivePlotWindow, APlotOfASeparateWritersArchiveComesBackAndIsSavedWithExactlyItsKeys) {
    const testsupport::ArchiveWriter writer("write_live_plot.py");
    testsupport::TempDir dir;
    const std::string written = dir.file("plot.plist");
    auto result = writer("write '" + written + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    auto archived = std::dynamic_pointer_cast<QRBHeadlessLivePlotController>(
        foundation::KeyedUnarchiver::unarchiveObjectWithData(foundation::readFile(written)).objectValue());
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->savedStringFrame(), "40 50 300 140 0 0 1280 800");

    receive("/knob", 0.25f);
    QRBContextPtr knob = preset()->contextWithName("/knob");
    archived->setAction(knob);
    open();
    auto plot = plotOf(knob);
    ASSERT_TRUE(plot);
    EXPECT_EQ(plot->window()->size(), QSize(300, 140));

    const std::string saved = dir.file("saved.plist");
    foundation::writeFileAtomically(saved, foundation::KeyedArchiver::archivedDataWithRootObject(
                                               foundation::Value(std::static_pointer_cast<foundation::Object>(plot))));
    result = writer("check '" + saved + "'");
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(LivePlotWindow, WithoutOpenGLThePlotShowsItsValuesAsText) {
    QRBLivePlotPanel::setForceTextFallback(true);
    receive("/slider", 0.5f);
    open();
    QRBContextPtr slider = preset()->contextWithName("/slider");
    controller->mainToolbar()->showLiveMonitorForItem(std::make_shared<QRBLivePlotWindowController>(), slider, false);
    auto plot = plotOf(slider);
    ASSERT_TRUE(plot);
    QRBLivePlotPanel* panel = plot->window()->panel();
    EXPECT_EQ(panel->glView(), nullptr);
    ASSERT_NE(panel->textView(), nullptr);
    receive("/slider", 0.1234f);
    ASSERT_TRUE(uitest::spinUntil([&] { return panel->textView()->text().contains("0.12"); }, 3.0))
        << panel->textView()->text().toStdString();
    EXPECT_TRUE(panel->textView()->text().contains("min: 0.0"));
    EXPECT_TRUE(panel->textView()->text().contains("max: 1.0"));
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    plot->window()->grab().save(QString::fromStdString(folder + "/live-plot-text.png"));
}

TEST_F(LivePlotWindow, APlotClosedWhileItsFramesAreDrawnStopsAndTheNextOneDraws) {
    // Plots are closed and opened again, and moved to another row (cleared, another range),
    // while their frames are being drawn on the render thread.
    for (int round = 0; round < 4; ++round) {
        auto panel = std::make_unique<QRBLivePlotPanel>();
        QRBLivePlotView* view = panel->glView();
        if (!view) GTEST_SKIP() << "no OpenGL on this display";
        panel->resize(240, 110);
        panel->setOrdinates(0, 1);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        const auto frames = [&](size_t count) {
            const size_t from = view->drawnFrames();
            return uitest::spinUntil(
                [&] {
                    panel->nextPlotValue(0.25 + 0.5 * (view->drawnFrames() % 2));
                    return view->drawnFrames() >= from + count;
                },
                10.0);
        };
        ASSERT_TRUE(frames(3)) << "round " << round;
        // The render thread makes its context while the first frames are paced.
        ASSERT_TRUE(uitest::spinUntil([&] { return panel->glView() && panel->glView()->hasContext(); }, 10.0))
            << "round " << round;
        if (round % 2 == 1) {
            panel->clearPlotting();
            panel->setOrdinates(-1, 1);
            ASSERT_TRUE(frames(2)) << "round " << round;
        }
        // Frames paced while the context was made carry the last value on, not a new one: one
        // more with a value just come, which is the newest point's.
        ASSERT_TRUE(frames(1)) << "round " << round;
        // The newest point is drawn green at the right edge.
        const QImage image = view->grabFramebuffer();
        ASSERT_FALSE(image.isNull()) << "round " << round;
        bool green = false;
        for (int y = 0; y < image.height() && !green; ++y)
            for (int x = image.width() * 9 / 10; x < image.width() && !green; ++x) {
                const QColor c = image.pixelColor(x, y);
                green = c.green() > 200 && c.red() < 80;
            }
        EXPECT_TRUE(green) << "round " << round;
        // Gone with a frame handed over and not yet drawn.
        panel->nextPlotValue(0.9);
        view->redraw();
        panel.reset();
    }
}

namespace {

// Sends a sine wave (0.5 + 0.5 sin) to the port for two seconds at 100 messages a second while
// the window draws, then grabs the plot and checks the curve's pixels along the points the plot
// holds. Writes the picture under `name`.
void plotSineWave(LivePlotWindow& test, const std::shared_ptr<MainWindowController>& controller,
                  const QRBPresetPtr& preset, const std::string& name) {
    const long port = controller->serverPort();
    std::unique_ptr<std::remove_pointer_t<lo_address>, void (*)(lo_address)> target(
        lo_address_new("127.0.0.1", std::to_string(port).c_str()), lo_address_free);
    ASSERT_TRUE(controller->oscManager()->isRunning());
    // The first message makes the context; then the plot is opened on it.
    lo_send(target.get(), "/sine", "f", 0.5f);
    ASSERT_TRUE(uitest::spinUntil([&] { return preset->contextWithName("/sine") != nullptr; }, 5.0));
    QRBContextPtr sine = preset->contextWithName("/sine");
    auto plot = std::make_shared<QRBLivePlotWindowController>();
    controller->mainToolbar()->showLiveMonitorForItem(plot, sine, false);
    QRBLivePlotPanel* panel = plot->window()->panel();
    if (!panel->glView()) GTEST_SKIP() << "no OpenGL on this display";
    plot->window()->resize(320, 160);
    // Wholly on the screen (beside a main window at twice the scale it would reach past the
    // screen's edge), so that what the display shows of it can be read back.
    plot->window()->move(plot->window()->screen()->availableGeometry().topLeft());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        lo_send(target.get(), "/sine", "f", static_cast<float>(0.5 + 0.5 * std::sin(i * 2 * M_PI / 100.0)));
        const auto due = start + std::chrono::milliseconds(10 * (i + 1));
        while (std::chrono::steady_clock::now() < due) QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    uitest::spinFor(0.1);
    ASSERT_TRUE(uitest::spinUntil([&] { return panel->glView() && panel->glView()->hasContext(); }, 10.0));
    QRBLivePlotView* view = panel->glView();
    EXPECT_GT(view->drawnFrames(), 20u);
    // At most one frame per 0.03 s over the time it ran.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 0.5;
    EXPECT_LE(view->drawnFrames(), static_cast<size_t>(seconds / QRBLivePlotRing::kFrameInterval) + 2);

    // Hold the frames still while the picture is taken and checked.
    const QImage image = view->grabFramebuffer();
    ASSERT_FALSE(image.isNull()) << "the frame of the current state was drawn";
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString(folder + "/" + name + ".png"));

    // What another client of the display reads from the window is that frame, pixel for pixel
    // (the frames are drawn on another thread: the window must show them as drawn).
    view->repaint();
    const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
    const QImage screen = view->screen()
                              ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    screen.save(QString::fromStdString(folder + "/" + name + "-display.png"));
    ASSERT_EQ(screen.size(), image.size());
    const QImage drawn = image.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) differing += screen.pixel(x, y) != drawn.pixel(x, y);
    EXPECT_EQ(differing, 0) << "pixels of the window that are not the frame's";
    const QRBLivePlotRing& ring = panel->ring();
    const auto& points = ring.points();
    ASSERT_GT(points.size(), 30u);
    const double scale = view->devicePixelRatioF();
    const QRBLivePlotRing::Layout layout = QRBLivePlotRing::layout(view->width(), view->height(), scale);
    ASSERT_EQ(image.width(), static_cast<int>(view->width() * scale));
    const double lo = 0, hi = 1, range = 1;
    const auto curvePixelNear = [&](double px, double py) {
        const int radius = static_cast<int>(std::ceil(2 * scale));
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const int x = static_cast<int>(std::lround(px)) + dx;
                const int y = static_cast<int>(std::lround(py)) + dy;
                if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
                const QColor c = image.pixelColor(x, y);
                // White at 0.8 or green, over the dark background.
                if (c.green() > 150 && (c.red() > 150 || c.red() < 80)) return true;
            }
        return false;
    };
    int checked = 0, found = 0;
    double ylo = 1e9, yhi = -1e9;
    // Every point of the last two seconds: on a loaded machine the sender's pacing stretches and
    // fewer of them fall there.
    for (size_t k = 0; k < points.size(); ++k) {
        const auto& p = points[k];
        if (p.x < 8.2) break;  // the wave covers the last two seconds
        const double px = (p.x + 0.2) / 10.4 * layout.graph.w;
        const double gy = (p.value - (lo - 0.06 * range)) / (1.12 * range) * layout.graph.h;
        const double py = image.height() - gy;  // rows from the top
        ++checked;
        if (curvePixelNear(px, py)) ++found;
        ylo = std::min(ylo, p.value);
        yhi = std::max(yhi, p.value);
    }
    EXPECT_GT(checked, 15);
    EXPECT_GE(found, checked * 9 / 10) << found << " of " << checked << " curve points drawn where expected";
    EXPECT_LT(ylo, 0.1) << "the wave's troughs were plotted";
    EXPECT_GT(yhi, 0.9) << "and its crests";
    (void)test;
    (void)hi;
}

}  // namespace

TEST_F(LivePlotWindow, ASineWaveReceivedOverOSCIsDrawnWhereTheCurveShouldBe) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    open();
    plotSineWave(*this, controller, preset(), "live-plot-sine");
}

// The same at twice the scale, in a process of its own (the scale factor is read at start).
TEST(LivePlotScale, ASineWaveAtScaleFactorTwo) {
    if (std::getenv("QUORBITAL_TEST_SCALE_FACTOR")) GTEST_SKIP() << "the child runs the scaled test itself";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORBITAL_TEST_SCALE_FACTOR", "2");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromLocal8Bit(std::filesystem::read_symlink("/proc/self/exe").c_str()),
                {"--gtest_filter=LivePlotScaled.*"});
    const bool finished = child.waitForFinished(90000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    // The child is killed when `child` goes.
    ASSERT_TRUE(finished) << "the scaled run did not finish within 90 s:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test") || output.contains("SKIPPED")) << output.toStdString();
}

namespace {
class LivePlotScaled : public LivePlotWindow {};
}  // namespace

TEST_F(LivePlotScaled, SineAtTwiceTheScale) {
    if (!std::getenv("QUORBITAL_TEST_SCALE_FACTOR")) GTEST_SKIP() << "run by LivePlotScale in a scaled process";
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    open();
    ASSERT_DOUBLE_EQ(controller->window()->devicePixelRatioF(), 2.0);
    plotSineWave(*this, controller, preset(), "live-plot-sine-scale2");
}
