#include "ui/kit/ZZDragDropTableView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

constexpr const char* kUriList = "text/uri-list";

}  // namespace

ZZDragDropTableView::ZZDragDropTableView(QWidget* parent) : QTableView(parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
}

std::vector<std::string> ZZDragDropTableView::filePaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        // file://host/path names a file of another machine: it cannot be opened here.
        if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == "localhost")) continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

bool ZZDragDropTableView::offerPaths(const std::vector<std::string>& paths) {
    if (!dropDelegate_) return false;
    bool accepted = false;
    for (const std::string& path : paths) accepted = dropDelegate_->acceptFilenameDrag(path) || accepted;
    return accepted;
}

bool ZZDragDropTableView::acceptsDrag(const QMimeData* data) const { return dropDelegate_ && !filePaths(data).empty(); }

void ZZDragDropTableView::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void ZZDragDropTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZZDragDropTableView::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = filePaths(event->mimeData());
    if (!paths.empty() && offerPaths(paths)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

std::vector<std::string> ZZDragDropTableView::foreignDropFormats(const QMimeData& drag) const {
    // Whether the addresses are of local files is known only once they are read.
    if (!dropDelegate_ || !drag.hasFormat(QLatin1String(kUriList))) return {};
    return {kUriList};
}

void ZZDragDropTableView::foreignDragMoved(QObject*, QDragMoveEvent& event) {
    event.setDropAction(Qt::CopyAction);
    event.accept();
}

bool ZZDragDropTableView::takeForeignDrop(const QByteArray& bytes, const std::string&, QPoint) {
    QMimeData data;
    data.setData(QLatin1String(kUriList), bytes);
    const std::vector<std::string> paths = filePaths(&data);
    return !paths.empty() && offerPaths(paths);
}
