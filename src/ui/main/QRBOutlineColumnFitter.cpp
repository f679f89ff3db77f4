#include "ui/main/QRBOutlineColumnFitter.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <cmath>

std::vector<int> QRBOutlineColumnFitter::fit(const std::vector<Column>& columns, int stretch, int available,
                                             int stretchMinimum, int floor) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    for (const Column& column : columns) widths.push_back(std::max(column.preferred, 0));
    if (stretch < 0 || stretch >= static_cast<int>(columns.size())) return widths;
    const auto others = [&] {
        int sum = 0;
        for (size_t i = 0; i < widths.size(); ++i)
            if (static_cast<int>(i) != stretch) sum += widths[i];
        return sum;
    };
    const int room = available - others();
    if (room < stretchMinimum) {
        // The shrinkable columns give up width in proportion to what they have above the floor.
        const int need = stretchMinimum - room;
        long long give = 0;
        for (size_t i = 0; i < columns.size(); ++i)
            if (static_cast<int>(i) != stretch && columns[i].shrinkable) give += std::max(widths[i] - floor, 0);
        if (give > 0) {
            const long long take = std::min<long long>(need, give);
            for (size_t i = 0; i < columns.size(); ++i) {
                if (static_cast<int>(i) == stretch || !columns[i].shrinkable) continue;
                const int above = std::max(widths[i] - floor, 0);
                widths[i] -=
                    static_cast<int>(std::llround(static_cast<double>(take) * above / static_cast<double>(give)));
            }
        }
    }
    // The address: what is left, but not less than its minimum (the view then scrolls sideways).
    widths[stretch] = std::max(available - others(), stretchMinimum);
    return widths;
}

QRBOutlineColumnFitter::QRBOutlineColumnFitter(QTreeView& view, std::vector<Column> columns, int stretch)
    : QObject(&view), view_(view), columns_(std::move(columns)), stretch_(stretch) {
    setObjectName("outlineColumnFitter");
    QHeaderView* header = view.header();
    header->setStretchLastSection(false);
    // The address's width is this fitter's to set; the others are the user's to drag.
    for (int c = 0; c < static_cast<int>(columns_.size()); ++c)
        header->setSectionResizeMode(c, c == stretch_ ? QHeaderView::Fixed : QHeaderView::Interactive);
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (fitting_ || logical == stretch_ || logical < 0 || logical >= static_cast<int>(columns_.size())) return;
        // The user's width: kept, and the address takes the difference.
        columns_[logical].preferred = size;
        refit();
    });
    viewport_ = view.viewport();
    viewport_->installEventFilter(this);
    refit();
}

std::map<std::string, double> QRBOutlineColumnFitter::preferredWidths() const {
    std::map<std::string, double> widths;
    for (int c = 0; c < static_cast<int>(columns_.size()); ++c)
        widths[columns_[c].identifier] =
            c == stretch_ ? static_cast<double>(view_.header()->sectionSize(c)) : columns_[c].preferred;
    return widths;
}

void QRBOutlineColumnFitter::setPreferredWidths(const std::map<std::string, double>& widths) {
    for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
        if (c == stretch_) continue;
        auto found = widths.find(columns_[c].identifier);
        // Widths come from documents: only sensible ones are taken.
        if (found == widths.end() || !std::isfinite(found->second) || found->second < 16 || found->second > 4000)
            continue;
        columns_[c].preferred = static_cast<int>(std::lround(found->second));
    }
    refit();
}

void QRBOutlineColumnFitter::refit() {
    if (fitting_) return;
    fitting_ = true;
    const std::vector<int> widths = fit(columns_, stretch_, view_.viewport()->width(), kAddressMinimum, kShrinkFloor);
    QHeaderView* header = view_.header();
    for (int c = 0; c < static_cast<int>(widths.size()) && c < header->count(); ++c)
        if (header->sectionSize(c) != widths[c]) header->resizeSection(c, widths[c]);
    fitting_ = false;
}

bool QRBOutlineColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the viewport's last events come while the view is being destroyed.
    if (event->type() == QEvent::Resize && watched == viewport_) refit();
    return QObject::eventFilter(watched, event);
}
