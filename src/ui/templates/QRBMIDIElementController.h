#pragma once
// The detail editor of one node of a document's MIDI template tree, shown beside the tree by the
// templates pane. It holds the node it edits and answers that node's undo manager.
//
// Main thread only.

#include "midi/templates/QRBMIDIElement.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace foundation {
class UndoManager;
}

namespace ui {

class QRBMIDIElementController : public QWidget {
public:
    static constexpr const char* kNilElementError = "Cannot init controller with nil QRBMIDIElement";

    // A null element is a programming error.
    explicit QRBMIDIElementController(QRBMIDIElementPtr element, QWidget* parent = nullptr);

    const QRBMIDIElementPtr& element() const { return element_; }
    std::shared_ptr<foundation::UndoManager> undoManager() const;
    QObject* parentController() const { return parentController_; }
    void setParentController(QObject* controller) { parentController_ = controller; }

private:
    QRBMIDIElementPtr element_;
    QPointer<QObject> parentController_;
};

}  // namespace ui
