#pragma once
// The widths of an outline page's columns. The address column takes whatever width the others
// leave; the others keep the width the user gave them (or their default), except that, where the
// window is too narrow for the address to stay readable, the shrinkable ones (the pop-ups) give
// up width first, down to a floor, before the address does. The widths the user sets are kept
// as the columns' preferred widths, which is what the window saves.
//
// Main thread only. A child of the view it fits.

#include <QObject>

#include <map>
#include <string>
#include <vector>

class QTreeView;

class QRBOutlineColumnFitter : public QObject {
public:
    // The least width of the address before other columns give way.
    static constexpr int kAddressMinimum = 200;
    // The least width a shrinkable column gives way to.
    static constexpr int kShrinkFloor = 84;

    struct Column {
        std::string identifier;
        int preferred = 0;
        bool shrinkable = false;
    };

    // The widths of the columns for `available` pixels of width; the one at `stretch` gets what is
    // left (at least `stretchMinimum` when the others can give enough). Pure arithmetic.
    static std::vector<int> fit(const std::vector<Column>& columns, int stretch, int available, int stretchMinimum,
                                int floor);

    // `columns` in the model's order; `stretch` is the address column.
    QRBOutlineColumnFitter(QTreeView& view, std::vector<Column> columns, int stretch);

    // The width each column (but the address) would have with room enough: its default, or what
    // the user or the document set.
    std::map<std::string, double> preferredWidths() const;
    void setPreferredWidths(const std::map<std::string, double>& widths);
    // Applies the widths for the view's present width.
    void refit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView& view_;
    QObject* viewport_ = nullptr;
    std::vector<Column> columns_;
    int stretch_;
    bool fitting_ = false;
};
