#include "ui/kit/Clipboard.h"

#include "foundation/Log.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

// The text field `watched` stands for, editable or not (a text edit's events go to its viewport).
QWidget* textWidgetOf(QObject* watched) {
    if (!watched || !watched->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(watched);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
        if (qobject_cast<QTextEdit*>(area) || qobject_cast<QPlainTextEdit*>(area)) widget = area;
    if (!qobject_cast<QLineEdit*>(widget) && !qobject_cast<QTextEdit*>(widget) &&
        !qobject_cast<QPlainTextEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget))
        return nullptr;
    return widget;
}

// The formats a drag's source is asked for its text in, the best first, of those its drag names.
// Qt names the X string types (UTF-8, Latin-1, the locale's) all "text/plain"; which of them the
// source has is found out from its refusals, which come at once.
std::vector<std::string> dragTextFormats(const QMimeData& drag) {
    const QStringList offered = drag.formats();
    std::vector<std::string> formats;
    if (offered.contains(QStringLiteral("text/plain;charset=utf-8"))) formats.emplace_back("text/plain;charset=utf-8");
    if (offered.contains(QStringLiteral("text/plain")))
        formats.insert(formats.end(), {"UTF8_STRING", "text/plain", "STRING"});
    return formats;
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

// Takes a drag from another program for a text field: its text goes in where it is dropped.
class TextFieldTaker : public ForeignDropTaker {
public:
    // `standIn`: a text at hand, shown to the field in place of the drag's data.
    TextFieldTaker(QWidget* field, QMimeData& standIn) : field_(field), standIn_(standIn) {}

    std::vector<std::string> foreignDropFormats(const QMimeData& drag) const override {
        return field_ && isEditable(field_) ? dragTextFormats(drag) : std::vector<std::string>{};
    }

    void foreignDragMoved(QObject* watched, QDragMoveEvent& move) override {
        // The field shows where the text would go, and says whether it takes it, from the stand-in.
        const auto standInFor = [&](auto& standIn) {
            standIn.setDropAction(move.dropAction());
            standIn.setAccepted(move.isAccepted());
            QCoreApplication::sendEvent(watched, &standIn);
            move.setDropAction(standIn.dropAction());
            if (standIn.isAccepted())
                move.accept(standIn.answerRect());
            else
                move.ignore(standIn.answerRect());
        };
        const QPoint at = move.position().toPoint();
        if (move.type() == QEvent::DragEnter) {
            QDragEnterEvent standIn(at, move.possibleActions(), &standIn_, move.buttons(), move.modifiers());
            standInFor(standIn);
        } else {
            QDragMoveEvent standIn(at, move.possibleActions(), &standIn_, move.buttons(), move.modifiers());
            standInFor(standIn);
        }
    }

    bool takeForeignDrop(const QByteArray& bytes, const std::string& format, QPoint at) override {
        if (!field_ || !isEditable(field_) || bytes.isEmpty()) return false;
        if (static_cast<size_t>(bytes.size()) > kMostTextBytes) {
            foundation::logf("Drop: the dragged text is longer than %zu bytes: it was dropped.", kMostTextBytes);
            return false;
        }
        insertText(field_, format == "STRING" ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes), at);
        return true;
    }

private:
    QPointer<QWidget> field_;
    QMimeData& standIn_;
};

}  // namespace

Clipboard::Clipboard(QObject* parent) : QObject(parent) {
    standIn_.setText(QStringLiteral(" "));
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    xcb_connection_t* connection = x11->connection();
    const char* const names[] = {"XdndEnter",      "XdndDrop",       "XdndLeave",     "XdndFinished",
                                 "XdndActionCopy", "XdndActionMove", "XdndActionLink"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    uint32_t atoms[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i) {
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr)) {
            atoms[i] = reply->atom;
            std::free(reply);
        }
    }
    if (std::find(std::begin(atoms), std::end(atoms), 0u) != std::end(atoms)) return;
    dragAtoms_ = DragAtoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
}

Clipboard* Clipboard::shared() {
    static QPointer<Clipboard> shared;
    if (!shared) {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!application) return nullptr;
        shared = new Clipboard(application);
        application->installEventFilter(shared);
        if (shared->dragAtoms_) application->installNativeEventFilter(shared);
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
    QWidget* widget = textWidgetOf(watched);
    if (!widget) return nullptr;
    if (keys && widget->property(kPastesItselfProperty).toBool()) return nullptr;
    if (!isEditable(widget)) return nullptr;
    return widget;
}

bool Clipboard::isPasteKey(const QKeyEvent& key) {
    // The platform's paste keys, asked for once: the list is made anew at each question, which
    // costs microseconds, and every key press of the program passes here.
    if (!pasteKeys_) {
        pasteKeys_.emplace();
        for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::Paste))
            if (sequence.count() == 1) pasteKeys_->push_back(sequence[0].toCombined());
    }
    // As Qt compares keys: the keypad and the group switch make no difference.
    const int pressed = key.keyCombination().toCombined() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return std::find(pasteKeys_->begin(), pasteKeys_->end(), pressed) != pasteKeys_->end();
}

bool Clipboard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        if (!isPasteKey(*static_cast<QKeyEvent*>(event))) return false;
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
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop: return dragAtoms_ && filterForeignDrag(watched, event);
    default: return false;
    }
}

Clipboard::Taker Clipboard::takerOf(QObject* watched) {
    if (QWidget* field = textWidgetOf(watched)) return {field, std::make_shared<TextFieldTaker>(field, standIn_)};
    if (!watched || !watched->isWidgetType()) return {};
    auto* widget = static_cast<QWidget*>(watched);
    // A scroll area's drags go to its viewport.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
        if (dynamic_cast<ForeignDropTaker*>(area)) widget = area;
    auto* taker = dynamic_cast<ForeignDropTaker*>(widget);
    if (!taker) return {};
    // The widget is its own taker: shared without being owned, and asked only while it is there.
    return {widget, std::shared_ptr<ForeignDropTaker>(std::shared_ptr<ForeignDropTaker>(), taker)};
}

bool Clipboard::filterForeignDrag(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::DragLeave) {
        // Whichever widget the drag leaves, the one that would have taken it no longer does.
        dropTarget_.reset();
        return false;
    }
    auto* drag = static_cast<QDropEvent*>(event);
    // The program's own drags have their data at hand, and the widgets handle them as always.
    if (!foreignDragOver_ || drag->mimeData() == &standIn_ || drag->source()) return false;
    Taker found = takerOf(watched);
    if (!found.taker) {
        // The window's own drag events go on to its widgets.
        if (!watched->isWidgetType()) return false;
        // Any other widget that takes drops is Qt's own (a file dialog's side bar and list of
        // files), which asks the source for its data while the drag moves over it and waits
        // seconds for one that does not answer: it is not offered another program's drags.
        dropTarget_.reset();
        drag->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        // A drop on a widget that took the drag was taken before Qt delivers it; this one the
        // widget did not take, and no one is asked for its data.
        drag->ignore();
        return true;
    }
    auto* move = static_cast<QDragMoveEvent*>(event);
    std::vector<std::string> formats = found.taker->foreignDropFormats(*drag->mimeData());
    if (formats.empty()) {
        dropTarget_.reset();
        move->ignore();
        return true;
    }
    found.taker->foreignDragMoved(watched, *move);
    if (!move->isAccepted()) {
        dropTarget_.reset();
        return true;
    }
    const QPoint at = static_cast<QWidget*>(watched)->mapTo(found.widget, drag->position().toPoint());
    dropTarget_ = DropTarget{
        found.widget,       std::move(found.taker), at,
        move->dropAction(), std::move(formats),     static_cast<uint32_t>(found.widget->window()->effectiveWinId())};
    return true;
}

bool Clipboard::nativeEventFilter(const QByteArray&, void* message, qintptr*) {
    // Every X event comes here: only the messages of another program's drag are looked at.
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
    // Seen before Qt handles them, so the drag's events that follow are known to be its.
    if (client->type == dragAtoms_->enter) foreignDragOver_ = true;
    if (client->type == dragAtoms_->leave) foreignDragOver_ = false;
    if (!dropTarget_) return false;
    if (client->type != dragAtoms_->drop || client->format != 32 || client->window != dropTarget_->window) return false;
    const DropTarget target = std::move(*dropTarget_);
    dropTarget_.reset();
    // Qt would deliver the drop and ask the source for its data meanwhile, then say it is
    // finished. Told the drag left instead, Qt forgets it and the widget takes its marker away;
    // the data is read off this thread, and the source told the drop is finished when it came.
    client->type = dragAtoms_->leave;
    foreignDragOver_ = false;
    takeDrop(target, client->data.data32[0], client->data.data32[2]);
    return false;
}

std::string Clipboard::dropProblemText(const ClipboardData& answer) {
    switch (answer.outcome) {
    case ClipboardData::Outcome::Data:
    case ClipboardData::Outcome::Refused: return {};
    case ClipboardData::Outcome::NoAnswer: return kDropNoAnswerText;
    case ClipboardData::Outcome::TooLarge: break;
    }
    char text[256];
    std::snprintf(text, sizeof text, kDropTooLargeFormat, ClipboardReader::kMostBytes >> 20,
                  static_cast<long long>(ClipboardReader::kMostTransferTime.count() / 1000));
    return text;
}

void Clipboard::takeDrop(const DropTarget& target, uint32_t source, uint32_t time) {
    reader().readDropData(target.formats, time, [this, target, source](ClipboardData answer, std::string format) {
        bool taken = false;
        if (const std::string problem = dropProblemText(answer); !problem.empty()) {
            foundation::log("Drop: " + problem);
            if (target.widget && problemShower_) problemShower_(target.widget, problem);
        } else if (answer.ok() && !answer.bytes.empty() && target.widget) {
            const QByteArray bytes(reinterpret_cast<const char*>(answer.bytes.data()),
                                   static_cast<qsizetype>(answer.bytes.size()));
            taken = target.taker->takeForeignDrop(bytes, format, target.at);
        }
        finishDrop(source, target.window, taken ? target.action : Qt::IgnoreAction);
    });
}

void Clipboard::finishDrop(uint32_t source, uint32_t window, Qt::DropAction action) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !dragAtoms_) return;
    xcb_client_message_event_t finished{};
    finished.response_type = XCB_CLIENT_MESSAGE;
    finished.format = 32;
    finished.window = source;
    finished.type = dragAtoms_->finished;
    finished.data.data32[0] = window;
    finished.data.data32[1] = action != Qt::IgnoreAction;
    finished.data.data32[2] = action == Qt::MoveAction   ? dragAtoms_->move
                              : action == Qt::LinkAction ? dragAtoms_->link
                              : action == Qt::CopyAction ? dragAtoms_->copy
                                                         : uint32_t(XCB_NONE);
    // A request with no reply: the source is not waited for.
    xcb_send_event(x11->connection(), false, source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&finished));
    xcb_flush(x11->connection());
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
