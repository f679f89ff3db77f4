#pragma once
// A table that accepts files dragged from a file manager and hands each file's path to its
// delegate. Only local files count: a drop of text, of web addresses or of files on another
// machine offers nothing. Every path of a drop is offered, in the order of the drop, even after
// one was accepted; the drop succeeds when at least one was.
//
// A drag from another program is judged while it moves by whether it names a list of addresses
// (its source is asked nothing then, see ui::Clipboard); the list is read on the drop, off the
// thread that routes, and its paths are offered when it came.

#include "ui/kit/Clipboard.h"

#include <QTableView>

#include <string>
#include <vector>

class QMimeData;

class ZZDragDropTableViewDelegate {
public:
    virtual ~ZZDragDropTableViewDelegate() = default;
    // Whether the file at `path` was taken.
    virtual bool acceptFilenameDrag(const std::string& path) = 0;
};

class ZZDragDropTableView : public QTableView, public ui::ForeignDropTaker {
public:
    explicit ZZDragDropTableView(QWidget* parent = nullptr);

    ZZDragDropTableViewDelegate* dropDelegate() const { return dropDelegate_; }
    // Not owned; null refuses every drop.
    void setDropDelegate(ZZDragDropTableViewDelegate* delegate) { dropDelegate_ = delegate; }

    // The local file paths a drag carries, in its order.
    static std::vector<std::string> filePaths(const QMimeData* data);
    // Offers each path to the delegate; answers whether any was accepted.
    bool offerPaths(const std::vector<std::string>& paths);

    // A drag from another program: copied when it names a list of addresses and there is a
    // delegate; its paths offered when the list came.
    std::vector<std::string> foreignDropFormats(const QMimeData& drag) const override;
    void foreignDragMoved(QObject* watched, QDragMoveEvent& event) override;
    bool takeForeignDrop(const QByteArray& bytes, const std::string& format, QPoint at) override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The copy operation when there is a delegate and the drag carries local files.
    bool acceptsDrag(const QMimeData* data) const;

    ZZDragDropTableViewDelegate* dropDelegate_ = nullptr;
};
