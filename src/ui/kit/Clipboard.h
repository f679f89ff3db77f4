#pragma once
// The desktop's clipboard as every window of the program reads it.
//
// What this process put on the clipboard is at hand. What another program holds is a question to
// that program, which a busy or hung one answers late or never: every read of it goes through one
// ClipboardReader (an X connection and a thread of its own, bounded in what it keeps), and its
// answer comes back through the run loop, so that the thread that routes never waits for another
// program. Qt's text fields read the clipboard themselves, on the calling thread, when they paste
// (the paste keys, the middle button's paste of the selection) and when their context menu opens;
// the filter this installs on the application takes those over for every line edit, text edit and
// spin box the program makes: the text goes in when the answer comes, and the context menu is
// one of our own that does not ask before Paste is chosen.
//
// Data dragged in from another program is the same question to another program: Qt's widgets ask
// the drag's source for the data when it is dropped (some already while the drag moves over them),
// and wait seconds for a source that does not answer. The filter takes these drags over too, for
// the text fields and for every widget that is a ForeignDropTaker: whether it may drop is told
// from the list of formats the drag brought along (no question to the source), and a drop is read
// through the reader, its data handed to the widget it was dropped on when it comes. Only then is
// the source told that the drop is finished, and whether it was taken, as a source keeps its data
// until then. Every other widget that takes drops is Qt's own (a file dialog's side bar and list of
// files, which ask the source for its files while the drag moves over them): another program's
// drags are refused there before anything is asked. Drags from within the program are left to the
// widgets.
//
// A widget whose paste keys do something of their own (a field of tokens) sets the property
// kPastesItselfProperty to true, and the filter leaves its keys alone (its context menu and
// middle button still paste text, through the reader).
//
// Main thread only; needs a running QGuiApplication.

#include "ui/kit/ClipboardReader.h"

#include <QAbstractNativeEventFilter>
#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLineEdit;
class QWidget;

namespace ui {

// A widget that takes drops of data dragged in from another program without asking the program
// while the drag moves (a widget of its own; the filter speaks for the text fields itself). Its
// drag events from other programs go to the Clipboard's filter in place of the widget.
class ForeignDropTaker {
public:
    virtual ~ForeignDropTaker() = default;
    // The formats the drop's data would be read in, the best first, told from the names `drag`
    // brought along alone (its data is not to be read); none when this drag is not taken.
    virtual std::vector<std::string> foreignDropFormats(const QMimeData& drag) const = 0;
    // The drag moves over `watched` (the widget or its viewport), which would take it: sets the
    // event's action and accepts it, or ignores it. The event's data is not to be read.
    virtual void foreignDragMoved(QObject* watched, QDragMoveEvent& event) = 0;
    // The drop's data came, in `format`, dropped at `at` (the widget's coordinates): answers
    // whether it was taken.
    virtual bool takeForeignDrop(const QByteArray& bytes, const std::string& format, QPoint at) = 0;
};

class Clipboard : public QObject, public QAbstractNativeEventFilter {
public:
    static constexpr const char* kPastesItselfProperty = "quorbitalPastesItself";
    // What the status line or the log says of an answer that did not come or was dropped.
    static constexpr const char* kNoAnswerText = "The clipboard's owner did not answer.";
    static constexpr const char* kDropNoAnswerText = "The program the drop came from did not answer.";
    static constexpr const char* kDropTooLargeFormat =
        "What was dropped is larger than %zu MB or took longer than %lld seconds to arrive: it was left out.";
    static constexpr const char* kTooLargeFormat =
        "What the clipboard holds is larger than %zu MB or took longer than %lld seconds to arrive: it was dropped.";

    // Which of the two X selections is read.
    enum class Mode { Clipboard, Selection };
    using TextHandler = std::function<void(std::optional<QString>)>;

    // The program's one clipboard, made (with the application's filter installed) on first use;
    // none without a QGuiApplication. It goes with the application.
    static Clipboard* shared();

    // Whether a read of `mode` asks another program (it owns that selection of an X display).
    bool asksAnotherOwner(Mode mode = Mode::Clipboard) const;
    // The data under `type`: at once when it is at hand, else when the owner answered.
    void readData(const std::string& type, ClipboardReader::DataHandler done);
    // Which of `understood` the clipboard offers (none when the owner did not answer).
    void readFormats(std::vector<std::string> understood, ClipboardReader::FormatsHandler done);
    // The plain text: at once when it is at hand, else when the owner answered; none when there
    // is none or no answer came. When the text is for `field`, why none came is shown there too.
    void readText(TextHandler done, Mode mode = Mode::Clipboard, QWidget* field = nullptr);
    // The text pasted into `field` when it comes, as its own paste would (nothing when the field
    // went or became read-only meanwhile).
    void pasteInto(QLineEdit* field, Mode mode = Mode::Clipboard);
    // A sentence for an answer that brought no data (empty for an answer with data or a refusal),
    // to a paste and to a drop from another program.
    static std::string problemText(const ClipboardData& answer);
    static std::string dropProblemText(const ClipboardData& answer);
    // Where a text field's paste, or a drop from another program, that brought nothing says why,
    // besides the log: the windows set it (a document window says it in its status line, as its
    // outline's Paste does).
    using ProblemShower = std::function<void(QWidget* field, const std::string& problem)>;
    void setProblemShower(ProblemShower shower) { problemShower_ = std::move(shower); }

    // The reader, for tests; made on first use.
    ClipboardReader& reader();

    bool eventFilter(QObject* watched, QEvent* event) override;
    // Takes the drop of a drag from another program over a text field or a ForeignDropTaker.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    explicit Clipboard(QObject* parent);
    // Whether the key is one of the platform's paste keys.
    bool isPasteKey(const QKeyEvent& key);
    // A drag from another program entering, moving over, leaving or dropping on `watched`.
    bool filterForeignDrag(QObject* watched, QEvent* event);
    // The widget `watched` stands for that would take drags from other programs, and what takes
    // them for it (none: the widget is left alone).
    struct Taker {
        QWidget* widget = nullptr;
        std::shared_ptr<ForeignDropTaker> taker;  // the widget itself (not owned), or a text field's
    };
    Taker takerOf(QObject* watched);
    // Where a drag from another program would drop now: a widget that said it takes it.
    struct DropTarget {
        QPointer<QWidget> widget;
        std::shared_ptr<ForeignDropTaker> taker;  // used only while `widget` is there
        QPoint at;                                // in the widget's coordinates
        Qt::DropAction action = Qt::IgnoreAction;
        std::vector<std::string> formats;  // the formats the data is read in, the best first
        uint32_t window = 0;               // the X window the widget is in
    };
    // Reads the drop's data and hands it over; then tells the drag's source the drop is finished.
    void takeDrop(const DropTarget& target, uint32_t source, uint32_t time);
    void finishDrop(uint32_t source, uint32_t window, Qt::DropAction action);

    // The paste keys, each as one key with its modifiers; asked for on the first key press.
    std::optional<std::vector<int>> pasteKeys_;
    // The X atoms of the drag and drop messages; none away from an X display.
    struct DragAtoms {
        uint32_t enter = 0, drop = 0, leave = 0, finished = 0, copy = 0, move = 0, link = 0;
    };
    std::optional<DragAtoms> dragAtoms_;
    // Whether another program's drag is over one of the windows (from its entering to its
    // leaving): only such a drag has data that is a question to another program. A drag event
    // made within the process has its data at hand, and the widgets handle it as always.
    bool foreignDragOver_ = false;
    std::optional<DropTarget> dropTarget_;
    // What the fields are shown of a drag from another program while it moves over them, in place
    // of its data: a text at hand, so that they tell where it would go without asking the source.
    QMimeData standIn_;

    // The text field `watched` stands for, if the filter takes its pasting (by `keys`, or by the
    // menu and the mouse) over.
    static QWidget* textFieldOf(QObject* watched, bool keys);
    // Pastes into the field (a line edit, text edit or spin box) when the text comes.
    void pasteIntoField(QWidget* field, Mode mode, std::optional<QPoint> at = std::nullopt);
    void showContextMenu(QWidget* field, const QPoint& globalPosition);

    std::unique_ptr<ClipboardReader> reader_;
    ProblemShower problemShower_;
};

}  // namespace ui
