#pragma once
// The pasteboard the main window's edit commands write to and read from: data under named types
// (the types are MIME formats of the desktop clipboard, so another window of this program, in this
// process or another, reads them back), and the plain text beside them for other programs.
//
// What is read back came from anywhere: readers decode it as untrusted input.
//
// Main thread only.

#include "foundation/Value.h"
#include "ui/kit/ClipboardReader.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRBPasteboard {
public:
    virtual ~QRBPasteboard() = default;
    // Replaces everything the pasteboard held with `data` under `type`, and `text` as plain text
    // when given.
    virtual void write(const std::string& type, const foundation::Data& data,
                       const std::optional<std::string>& text) = 0;
    // The data under `type`, or none.
    virtual std::optional<foundation::Data> dataForType(const std::string& type) const = 0;
    virtual bool hasType(const std::string& type) const = 0;
    // The plain text, or none.
    virtual std::optional<std::string> string() const = 0;
    // Asks the pasteboard what it holds now, so that hasType() answers from that: for when the
    // user is about to use the answer (the Edit menu opens). A pasteboard that has to wait for
    // another program's answer does not wait: hasType() answers from what it knew until then, and
    // `learned` runs when the answer came (not at all when none came). Nothing to do for a
    // pasteboard that always knows.
    virtual void learnTypes(std::function<void()> learned = {}) { (void)learned; }
    // The data under `type`, handed to `done`: at once when it is at hand, else when another
    // program's answer came (or did not in time, or was too large to keep). Main thread; `done`
    // is not called once the pasteboard is gone.
    virtual void readDataForType(const std::string& type, std::function<void(ui::ClipboardData)> done) {
        ui::ClipboardData answer;
        if (std::optional<foundation::Data> data = dataForType(type)) {
            answer.outcome = ui::ClipboardData::Outcome::Data;
            answer.bytes = std::move(*data);
        } else {
            answer.outcome = ui::ClipboardData::Outcome::Refused;
        }
        done(std::move(answer));
    }
};

// The desktop's clipboard (the general pasteboard). Needs a running QGuiApplication.
//
// Whether a type is there is asked on every change of the selection, the focus and the
// clipboard's owner (the Edit menu's enabling), on the thread that routes. Asking another program
// that owns the clipboard means waiting for its answer, which a slow or hung program delays for
// seconds; so hasType() answers from what was last learned, and learnTypes() and
// readDataForType() ask another owner through the program's clipboard reader (ui::Clipboard: an
// X connection on a thread of its own, with short time-outs), whose answer comes back through the
// run loop. learnTypes() asks only about the types hasType() was asked about. What this
// process put on the clipboard is known without asking anyone. While nothing is known about
// another owner's data, a type counts as there: Paste stays usable (its shortcut too), and finds
// out when it runs.
class QRBGeneralPasteboard : public QRBPasteboard {
public:
    QRBGeneralPasteboard();
    ~QRBGeneralPasteboard() override;
    void write(const std::string& type, const foundation::Data& data, const std::optional<std::string>& text) override;
    std::optional<foundation::Data> dataForType(const std::string& type) const override;
    bool hasType(const std::string& type) const override;
    std::optional<std::string> string() const override;
    void learnTypes(std::function<void()> learned = {}) override;
    void readDataForType(const std::string& type, std::function<void(ui::ClipboardData)> done) override;

private:
    // Reads the formats of data this process holds (or of a clipboard that answers at once).
    void readFormats() const;
    // Whether another program's data is asked through the reader: it owns the clipboard of an X
    // display.
    bool asksAnotherOwner() const;

    // The formats the clipboard offered when last asked, while its data stays the same; none
    // when nothing was learned since it changed.
    mutable std::optional<std::vector<std::string>> formats_;
    // Whether formats_ came from another owner (and so names only types of understood_).
    mutable bool formatsFromOwner_ = false;
    // Counts the clipboard's changes: an answer about data that changed since is dropped.
    uint64_t generation_ = 0;
    // The change whose formats are being asked now, if any.
    std::optional<uint64_t> asking_;
    std::vector<std::function<void()>> learnedHandlers_;
    // The types hasType() was asked about: what learnTypes() asks the owner about.
    mutable std::vector<std::string> understood_;
    // Lets an answer that comes after the pasteboard is gone know it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The context of the clipboard connection: it ends with the pasteboard.
    std::unique_ptr<QObject> guard_;
};
