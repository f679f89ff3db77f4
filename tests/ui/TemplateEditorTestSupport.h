#pragma once
// Keys and mouse clicks sent straight to a widget, as the window system would deliver them, and
// the pictures the template editor's tests write for a person to look at.

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <string>

namespace templatesui {

inline void key(QWidget& widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&widget, &release);
}

// Every character as its own key press: "F0 43" is F, 0, space, 4, 3.
inline void type(QWidget& widget, const QString& text) {
    for (QChar c : text) {
        const int code = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A')
                                      : (c.isDigit() ? Qt::Key_0 + (c.unicode() - '0') : Qt::Key_Space);
        key(widget, code, Qt::NoModifier, QString(c));
    }
}

inline void mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF local(at);
    const QPointF global(widget.mapToGlobal(at));
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(&widget, &event);
}

inline void click(QWidget& widget, QPoint at) {
    mouse(widget, QEvent::MouseButtonPress, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
}

// The events a double click gives: press, release, double click, release.
inline void doubleClick(QWidget& widget, QPoint at) {
    click(widget, at);
    mouse(widget, QEvent::MouseButtonDblClick, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
}

// Writes the widget's picture under the build folder; the path written.
inline std::string screenshot(QWidget& widget, const std::string& name) {
    QDir().mkpath(QUORBITAL_SCREENSHOTS);
    const std::string path = std::string(QUORBITAL_SCREENSHOTS) + "/" + name + ".png";
    widget.grab().save(QString::fromStdString(path));
    return path;
}

}  // namespace templatesui
