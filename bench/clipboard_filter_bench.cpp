// What the clipboard's application-wide filters cost each event that is not theirs:
//
//   clipboard_filter_bench [--count N]
//
// Every Qt event of the windowed program passes the clipboard's event filter, and every X event
// its native filter, before anything handles it. Per kind of event that the windows see most
// while routing (timers, paints, update requests, mouse moves and releases, a key that is no
// paste) and an X event while no drag is over a field, N calls (2,000,000 unless given) of the
// filter with it, against N calls of an empty filter in the same run; the figures come as
// "value <kind> <ns a call, filter> <ns a call, empty filter>" lines. Run it on an X display (the
// X event filter is made there only) or with QT_QPA_PLATFORM=offscreen, from a release build.

#include "ui/kit/Clipboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTimerEvent>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

class EmptyFilter : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

// Nanoseconds a call of `call`, over `count` calls.
double perCall(size_t count, const std::function<bool()>& call) {
    const auto started = std::chrono::steady_clock::now();
    size_t taken = 0;
    for (size_t i = 0; i < count; ++i) taken += call();
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    if (taken) std::printf("# %zu of the calls took the event\n", taken);
    return elapsed / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 2000000;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::strtoull(argv[++i], nullptr, 10);
    QApplication application(argc, argv);
    ui::Clipboard* clipboard = ui::Clipboard::shared();
    EmptyFilter empty;
    QLineEdit field;
    QWidget plain;

    QTimerEvent timer(1);
    QPaintEvent paint(QRect(0, 0, 10, 10));
    QEvent update(QEvent::UpdateRequest);
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), QPointF(3, 3), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    const struct {
        const char* kind;
        QObject* to;
        QEvent* event;
    } kinds[] = {
        {"timer", &plain, &timer},     {"paint", &plain, &paint},           {"update-request", &plain, &update},
        {"mouse-move", &field, &move}, {"mouse-release", &field, &release}, {"key-press-in-field", &field, &key},
    };
    for (const auto& each : kinds) {
        const double filtered = perCall(count, [&] { return clipboard->eventFilter(each.to, each.event); });
        const double bare = perCall(count, [&] { return empty.eventFilter(each.to, each.event); });
        std::printf("value %s %.2f %.2f\n", each.kind, filtered, bare);
    }

    // An X event (a pointer motion) while no drag from another program is over a field.
    xcb_generic_event_t motion{};
    motion.response_type = XCB_MOTION_NOTIFY;
    const QByteArray type("xcb_generic_event_t");
    const double native = perCall(count, [&] { return clipboard->nativeEventFilter(type, &motion, nullptr); });
    std::printf("value x-event %.2f -\n", native);
    return 0;
}
