#pragma once
// A document's notes window: one rich-text view over the document's notes record. Every edit
// stores the whole text in the record at once and marks the document edited, so a save right
// after a keystroke keeps it; moving the window stores its frame; closing it clears the record's
// shown flag (the text stays). Giving it a record shows that record's frame and text.
//
// The frame is stored as "x y w h" of the window followed by "x y w h" of its screen's
// available area, in the desktop's coordinates. A frame that does not read as four numbers, or
// gives no area, leaves the window where it is.
//
// Main thread only.

#include "core/monitor/QRBMainWindowServices.h"

#include <QRect>
#include <QWidget>

#include <optional>
#include <string>

class QRBDocument;
class QTextEdit;

class QRBNotesWindow : public QWidget, public QRBNotesController {
public:
    static constexpr const char* kTitleFormat = "%1 (Notepad)";

    // The document must outlive the window (the document's interface closes it first).
    explicit QRBNotesWindow(QRBDocument& document);
    ~QRBNotesWindow() override;

    void setInfos(const QRBNotesInfosPtr& infos) override;
    QRBNotesInfosPtr infos() const override { return infos_; }

    // "<name> (Notepad)".
    static QString windowTitleForDocumentDisplayName(const std::string& displayName);
    // The saved-frame text of a window geometry on a screen area, and the geometry read back.
    static std::string frameString(const QRect& frame, const QRect& screen);
    static std::optional<QRect> frameFromString(const std::string& text);

    QTextEdit* textView() const { return text_; }
    QRBDocument& document() const { return document_; }
    // Reads the document's name into the title again.
    void updateTitle();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void textStorageDidProcessEditing();

    QRBDocument& document_;
    QRBNotesInfosPtr infos_;
    QTextEdit* text_;
    bool loading_ = false;
};
