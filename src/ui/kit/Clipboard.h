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
// A widget whose paste keys do something of their own (a field of tokens) sets the property
// kPastesItselfProperty to true, and the filter leaves its keys alone (its context menu and
// middle button still paste text, through the reader).
//
// Main thread only; needs a running QGuiApplication.

#include "ui/kit/ClipboardReader.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QWidget;

namespace ui {

class Clipboard : public QObject {
public:
    static constexpr const char* kPastesItselfProperty = "quorbitalPastesItself";
    // What the status line or the log says of an answer that did not come or was dropped.
    static constexpr const char* kNoAnswerText = "The clipboard's owner did not answer.";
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
    // A sentence for an answer that brought no data (empty for an answer with data or a refusal).
    static std::string problemText(const ClipboardData& answer);
    // Where a text field's paste that brought nothing says why, besides the log: the windows set
    // it (a document window says it in its status line, as its outline's Paste does).
    using ProblemShower = std::function<void(QWidget* field, const std::string& problem)>;
    void setProblemShower(ProblemShower shower) { problemShower_ = std::move(shower); }

    // The reader, for tests; made on first use.
    ClipboardReader& reader();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit Clipboard(QObject* parent);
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
