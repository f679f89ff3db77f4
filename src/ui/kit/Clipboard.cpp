#include "ui/kit/Clipboard.h"

#include "foundation/Log.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cstdio>

namespace ui {
namespace {

// Text for a text field: more than this is not typed, and laying it out would hold the windows.
constexpr size_t kMostTextBytes = 1u << 20;

QClipboard* desktopClipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

QClipboard::Mode qtMode(Clipboard::Mode mode) {
    return mode == Clipboard::Mode::Selection ? QClipboard::Selection : QClipboard::Clipboard;
}

QLineEdit* lineEditOf(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) return spin->findChild<QLineEdit*>();
    return nullptr;
}

bool isEditable(QWidget* field) {
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) return !spin->isReadOnly();
    if (auto* line = qobject_cast<QLineEdit*>(field)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(field))
        return !text->isReadOnly() && (text->textInteractionFlags() & Qt::TextEditable);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        return !plain->isReadOnly() && (plain->textInteractionFlags() & Qt::TextEditable);
    return false;
}

// Puts `text` in as the field's own paste would, at `at` (the field's coordinates) when given.
void insertText(QWidget* field, const QString& text, std::optional<QPoint> at) {
    if (!isEditable(field)) return;
    if (QLineEdit* line = lineEditOf(field)) {
        if (at) line->setCursorPosition(line->cursorPositionAt(line->mapFrom(field, *at)));
        line->insert(text);
    } else if (auto* edit = qobject_cast<QTextEdit*>(field)) {
        if (at) edit->setTextCursor(edit->cursorForPosition(edit->viewport()->mapFrom(field, *at)));
        edit->insertPlainText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        if (at) plain->setTextCursor(plain->cursorForPosition(plain->viewport()->mapFrom(field, *at)));
        plain->insertPlainText(text);
    }
}

}  // namespace

Clipboard::Clipboard(QObject* parent) : QObject(parent) {}

Clipboard* Clipboard::shared() {
    static QPointer<Clipboard> shared;
    if (!shared) {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!application) return nullptr;
        shared = new Clipboard(application);
        application->installEventFilter(shared);
    }
    return shared;
}

ClipboardReader& Clipboard::reader() {
    if (!reader_) reader_ = std::make_unique<ClipboardReader>();
    return *reader_;
}

bool Clipboard::asksAnotherOwner(Mode mode) const {
    QClipboard* board = desktopClipboard();
    // Clipboards other than the X server's answer within the process.
    if (!board || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    // A question to the X server alone, which answers at once.
    return mode == Mode::Selection ? board->supportsSelection() && !board->ownsSelection() : !board->ownsClipboard();
}

void Clipboard::readData(const std::string& type, ClipboardReader::DataHandler done) {
    if (asksAnotherOwner()) return reader().readData(type, std::move(done));
    ClipboardData answer;
    answer.outcome = ClipboardData::Outcome::Refused;
    QClipboard* board = desktopClipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    const QString format = QString::fromStdString(type);
    if (mime && mime->hasFormat(format)) {
        const QByteArray bytes = mime->data(format);
        answer.outcome = ClipboardData::Outcome::Data;
        answer.bytes.assign(bytes.begin(), bytes.end());
    }
    done(std::move(answer));
}

void Clipboard::readFormats(std::vector<std::string> understood, ClipboardReader::FormatsHandler done) {
    if (asksAnotherOwner()) return reader().readFormats(std::move(understood), std::move(done));
    std::vector<std::string> offered;
    QClipboard* board = desktopClipboard();
    if (const QMimeData* mime = board ? board->mimeData() : nullptr)
        for (const std::string& type : understood)
            if (mime->hasFormat(QString::fromStdString(type))) offered.push_back(type);
    done(std::move(offered));
}

std::string Clipboard::problemText(const ClipboardData& answer) {
    switch (answer.outcome) {
    case ClipboardData::Outcome::Data:
    case ClipboardData::Outcome::Refused: return {};
    case ClipboardData::Outcome::NoAnswer: return kNoAnswerText;
    case ClipboardData::Outcome::TooLarge: break;
    }
    char text[256];
    std::snprintf(text, sizeof text, kTooLargeFormat, ClipboardReader::kMostBytes >> 20,
                  static_cast<long long>(ClipboardReader::kMostTransferTime.count() / 1000));
    return text;
}

void Clipboard::readText(TextHandler done, Mode mode, QWidget* field) {
    if (!asksAnotherOwner(mode)) {
        QClipboard* board = desktopClipboard();
        const QString text = board ? board->text(qtMode(mode)) : QString();
        done(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        return;
    }
    const bool primary = mode == Mode::Selection;
    // UTF-8 first; an owner that offers only Latin-1 text is asked for that.
    reader().readData(
        "UTF8_STRING",
        [this, done = std::move(done), primary, field = QPointer<QWidget>(field)](ClipboardData utf8) mutable {
            const auto finish = [this, field](const TextHandler& handler, const ClipboardData& answer, bool latin1) {
                if (!answer.ok() || answer.bytes.empty()) {
                    if (const std::string problem = problemText(answer); !problem.empty()) {
                        foundation::log("Paste: " + problem);
                        if (field && problemShower_) problemShower_(field, problem);
                    }
                    return handler(std::nullopt);
                }
                if (answer.bytes.size() > kMostTextBytes) {
                    foundation::logf("Paste: the clipboard's text is longer than %zu bytes: it was dropped.",
                                     kMostTextBytes);
                    return handler(std::nullopt);
                }
                const auto* bytes = reinterpret_cast<const char*>(answer.bytes.data());
                const auto size = static_cast<qsizetype>(answer.bytes.size());
                handler(latin1 ? QString::fromLatin1(bytes, size) : QString::fromUtf8(bytes, size));
            };
            if (utf8.outcome != ClipboardData::Outcome::Refused) return finish(done, utf8, false);
            reader().readData(
                "STRING", [done = std::move(done), finish](ClipboardData latin1) { finish(done, latin1, true); },
                primary);
        },
        primary);
}

void Clipboard::pasteInto(QLineEdit* field, Mode mode) { pasteIntoField(field, mode); }

void Clipboard::pasteIntoField(QWidget* field, Mode mode, std::optional<QPoint> at) {
    QPointer<QWidget> guard(field);
    readText(
        [guard, at](std::optional<QString> text) {
            if (guard && text) insertText(guard, *text, at);
        },
        mode, field);
}

QWidget* Clipboard::textFieldOf(QObject* watched, bool keys) {
    if (!watched || !watched->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(watched);
    // A text edit's clicks and menu go to its viewport.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
        if (qobject_cast<QTextEdit*>(area) || qobject_cast<QPlainTextEdit*>(area)) widget = area;
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QTextEdit*>(widget) &&
        !qobject_cast<QPlainTextEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget))
        return nullptr;
    if (keys && widget->property(kPastesItselfProperty).toBool()) return nullptr;
    if (!isEditable(widget)) return nullptr;
    return widget;
}

bool Clipboard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
        QWidget* field = textFieldOf(watched, true);
        if (!field) return false;
        pasteIntoField(field, Mode::Clipboard);
        return true;
    }
    case QEvent::ContextMenu: {
        QWidget* field = textFieldOf(watched, false);
        if (!field || field->contextMenuPolicy() != Qt::DefaultContextMenu) return false;
        showContextMenu(field, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton) return false;
        QClipboard* board = desktopClipboard();
        if (!board || !board->supportsSelection()) return false;
        QWidget* field = textFieldOf(watched, false);
        if (!field) return false;
        auto* widget = static_cast<QWidget*>(watched);
        pasteIntoField(field, Mode::Selection, widget->mapTo(field, mouse->position().toPoint()));
        return true;
    }
    default: return false;
    }
}

void Clipboard::showContextMenu(QWidget* field, const QPoint& globalPosition) {
    auto* menu = new QMenu(field);
    menu->setObjectName(QStringLiteral("textFieldMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [menu](const QString& title, QKeySequence::StandardKey key, bool enabled, auto run) {
        QString text = title;
        if (const QKeySequence sequence(key); !sequence.isEmpty())
            text += QLatin1Char('\t') + sequence.toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, run);
        return action;
    };
    QPointer<QWidget> guard(field);
    const bool editable = isEditable(field);
    if (QLineEdit* line = lineEditOf(field)) {
        const bool shown = line->echoMode() == QLineEdit::Normal;
        const bool selected = line->hasSelectedText();
        add(QLineEdit::tr("&Undo"), QKeySequence::Undo, editable && line->isUndoAvailable(), [line] { line->undo(); });
        add(QLineEdit::tr("&Redo"), QKeySequence::Redo, editable && line->isRedoAvailable(), [line] { line->redo(); });
        menu->addSeparator();
        add(QLineEdit::tr("Cu&t"), QKeySequence::Cut, editable && selected && shown, [line] { line->cut(); });
        add(QLineEdit::tr("&Copy"), QKeySequence::Copy, selected && shown, [line] { line->copy(); });
        // Whether there is text to paste is found out when Paste is chosen, not asked now.
        add(QLineEdit::tr("&Paste"), QKeySequence::Paste, editable,
            [this, guard] { pasteIntoField(guard, Mode::Clipboard); });
        add(QLineEdit::tr("Delete"), QKeySequence::UnknownKey, editable && selected, [line] { line->del(); });
        menu->addSeparator();
        add(QLineEdit::tr("Select All"), QKeySequence::SelectAll, !line->text().isEmpty(),
            [line] { line->selectAll(); });
    } else {
        auto* edit = qobject_cast<QTextEdit*>(field);
        auto* plain = qobject_cast<QPlainTextEdit*>(field);
        QTextDocument* document = edit ? edit->document() : plain->document();
        const QTextCursor cursor = edit ? edit->textCursor() : plain->textCursor();
        const bool selected = cursor.hasSelection();
        const auto call = [edit, plain](auto onEdit, auto onPlain) {
            return [edit, plain, onEdit, onPlain] { edit ? onEdit(edit) : onPlain(plain); };
        };
        add(QTextEdit::tr("&Undo"), QKeySequence::Undo, editable && document->isUndoAvailable(),
            call([](QTextEdit* e) { e->undo(); }, [](QPlainTextEdit* p) { p->undo(); }));
        add(QTextEdit::tr("&Redo"), QKeySequence::Redo, editable && document->isRedoAvailable(),
            call([](QTextEdit* e) { e->redo(); }, [](QPlainTextEdit* p) { p->redo(); }));
        menu->addSeparator();
        add(QTextEdit::tr("Cu&t"), QKeySequence::Cut, editable && selected,
            call([](QTextEdit* e) { e->cut(); }, [](QPlainTextEdit* p) { p->cut(); }));
        add(QTextEdit::tr("&Copy"), QKeySequence::Copy, selected,
            call([](QTextEdit* e) { e->copy(); }, [](QPlainTextEdit* p) { p->copy(); }));
        add(QTextEdit::tr("&Paste"), QKeySequence::Paste, editable,
            [this, guard] { pasteIntoField(guard, Mode::Clipboard); });
        add(QTextEdit::tr("Delete"), QKeySequence::UnknownKey, editable && selected,
            call([](QTextEdit* e) { e->textCursor().removeSelectedText(); },
                 [](QPlainTextEdit* p) { p->textCursor().removeSelectedText(); }));
        menu->addSeparator();
        add(QTextEdit::tr("Select All"), QKeySequence::SelectAll, !document->isEmpty(),
            call([](QTextEdit* e) { e->selectAll(); }, [](QPlainTextEdit* p) { p->selectAll(); }));
    }
    menu->popup(globalPosition);
}

}  // namespace ui
