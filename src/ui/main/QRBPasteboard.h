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

#include <map>
#include <memory>
#include <optional>
#include <string>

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
};

// The desktop's clipboard (the general pasteboard). Needs a running QGuiApplication.
//
// Whether a type is there is asked on every change of the selection or the focus (the Edit menu's
// enabling): the answer is kept until the clipboard changes, so that a slow program owning the
// clipboard does not make each of them wait on the display server.
class QRBGeneralPasteboard : public QRBPasteboard {
public:
    QRBGeneralPasteboard();
    ~QRBGeneralPasteboard() override;
    void write(const std::string& type, const foundation::Data& data, const std::optional<std::string>& text) override;
    std::optional<foundation::Data> dataForType(const std::string& type) const override;
    bool hasType(const std::string& type) const override;
    std::optional<std::string> string() const override;

private:
    mutable std::map<std::string, bool> hasTypeCache_;
    // The context of the clipboard connection: it ends with the pasteboard.
    std::unique_ptr<QObject> guard_;
};
