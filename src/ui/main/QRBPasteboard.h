#pragma once
// The pasteboard the main window's edit commands write to and read from: data under named types
// (the types are MIME formats of the desktop clipboard, so another window of this program, in this
// process or another, reads them back), and the plain text beside them for other programs.
//
// What is read back came from anywhere: readers decode it as untrusted input.
//
// Main thread only.

#include "foundation/Value.h"

#include <QObject>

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
    // user is about to use the answer (the Edit menu opens, Paste runs). Nothing to do for a
    // pasteboard that always knows.
    virtual void learnTypes() {}
};

// The desktop's clipboard (the general pasteboard). Needs a running QGuiApplication.
//
// Whether a type is there is asked on every change of the selection, the focus and the
// clipboard's owner (the Edit menu's enabling), on the thread that routes. Asking another program
// that owns the clipboard means waiting for its answer, which a slow or hung program delays for
// seconds; so hasType() answers from what was last learned, and only learnTypes() asks another
// owner. What this process put on the clipboard is known without asking anyone. While nothing is
// known about another owner's data, a type counts as there: Paste stays usable (its shortcut
// too), and finds out when it runs.
class QRBGeneralPasteboard : public QRBPasteboard {
public:
    QRBGeneralPasteboard();
    ~QRBGeneralPasteboard() override;
    void write(const std::string& type, const foundation::Data& data, const std::optional<std::string>& text) override;
    std::optional<foundation::Data> dataForType(const std::string& type) const override;
    bool hasType(const std::string& type) const override;
    std::optional<std::string> string() const override;
    void learnTypes() override;

private:
    // Reads the formats the clipboard's data offers now (waiting for another owner's answer).
    void readFormats() const;

    // The formats the clipboard offered when last asked, while its data stays the same; none
    // when nothing was learned since it changed.
    mutable std::optional<std::vector<std::string>> formats_;
    // The context of the clipboard connection: it ends with the pasteboard.
    std::unique_ptr<QObject> guard_;
};
