#pragma once
// A text cell with a small button image at its right end (the monitor's action button), and the
// chevron cell that shows its button only while the mouse is over the cell. In Qt a cell is an
// item delegate; the table that draws it (ZZTrackableTableView) tracks which cell the mouse is
// over and whether it is down in the button, and the delegate draws from that.
//
// The layout arithmetic is in plain functions of the cell's fields so that it is tested without a
// display. Main thread only.

#include <QMenu>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QStyledItemDelegate>

#include <functional>
#include <string>

class ZZTextFieldWithButtonCell : public QStyledItemDelegate {
public:
    // Called with the index of the cell whose button was clicked (the `infoButtonAction`).
    using InfoButtonAction = std::function<void(const QModelIndex& index)>;
    // Whether the button shows in a cell; all cells when unset.
    using ShowButtonPredicate = std::function<bool(const QModelIndex& index)>;

    explicit ZZTextFieldWithButtonCell(QObject* parent = nullptr);

    bool showButton() const { return showButton_; }
    void setShowButton(bool show) { showButton_ = show; }
    void setShowButtonPredicate(ShowButtonPredicate predicate) { showButtonPredicate_ = std::move(predicate); }
    bool showsButtonAt(const QModelIndex& index) const;
    const InfoButtonAction& infoButtonAction() const { return infoButtonAction_; }
    void setInfoButtonAction(InfoButtonAction action) { infoButtonAction_ = std::move(action); }
    // The menu a click on the button pops up when no action is set (not owned).
    QMenu* menu() const { return menu_; }
    void setMenu(QMenu* menu) { menu_ = menu; }
    // The button of the cell at `index` of `view` was clicked: the action, or else the menu
    // under the button (a warning is logged for a cell without one).
    void sendInfoButtonAction(const QModelIndex& index, QWidget* view, const QRectF& button);
    static constexpr const char* kNoMenuWarning = "-[%s:%s] Warning: this cell has no menu.";
    virtual const char* cellClassName() const { return "ZZTextFieldWithButtonCell"; }

    double paddingBeforeImage() const { return paddingBeforeImage_; }
    void setPaddingBeforeImage(double padding) { paddingBeforeImage_ = padding; }
    double paddingBetweenTitleAndImage() const { return paddingBetweenTitleAndImage_; }
    void setPaddingBetweenTitleAndImage(double padding) { paddingBetweenTitleAndImage_ = padding; }
    double paddingAroundInfoImage() const { return paddingAroundInfoImage_; }
    void setPaddingAroundInfoImage(double padding) { paddingAroundInfoImage_ = padding; }
    // Stored with the other fields; the layout does not use it.
    double verticalOffsetForInfoImage() const { return verticalOffsetForInfoImage_; }
    void setVerticalOffsetForInfoImage(double offset) { verticalOffsetForInfoImage_ = offset; }
    QSizeF infoImageSize() const { return infoImageSize_; }
    void setInfoImageSize(QSizeF size) { infoImageSize_ = size; }

    // ---- layout (bounds in the table's coordinates; y grows downwards)
    // Where the text goes: after the leading paddings, as wide as the text but never over the
    // button.
    QRectF titleRectForBounds(const QRectF& bounds, QSizeF textSize) const;
    QRectF rectForInfoButtonBasedOnTitleRect(const QRectF& title, const QRectF& bounds) const;
    QRectF infoButtonRectForBounds(const QRectF& bounds, QSizeF textSize) const;
    QSizeF cellSizeForBounds(const QRectF& bounds, QSizeF textSize) const;
    // The area whose hovering the table tracks: the button.
    virtual QRectF trackingRectForBounds(const QRectF& bounds, QSizeF textSize) const;

    // The name of the image the button shows in a state ("" for none).
    virtual std::string infoButtonImageName(bool mouseDown, bool hovered, bool highlighted) const;
    // The picture for an image name (drawn here: the application ships no image files).
    static QPixmap imageNamed(const std::string& name, QSizeF size);

    // ---- QStyledItemDelegate
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text's size in a cell (the display text in the option's font).
    static QSizeF textSize(const QStyleOptionViewItem& option, const QString& text);

protected:
    bool showButton_ = true;
    double paddingBeforeImage_ = 5;
    double paddingBetweenTitleAndImage_ = 4;
    double paddingAroundInfoImage_ = 2;
    double verticalOffsetForInfoImage_ = 2;
    QSizeF infoImageSize_{20, 13};

private:
    ShowButtonPredicate showButtonPredicate_;
    InfoButtonAction infoButtonAction_;
    QMenu* menu_ = nullptr;
};

// A cell whose chevron shows while the mouse is anywhere over it.
class QRBChevronTextFieldCell : public ZZTextFieldWithButtonCell {
public:
    explicit QRBChevronTextFieldCell(QObject* parent = nullptr);
    QRectF trackingRectForBounds(const QRectF& bounds, QSizeF textSize) const override { return bounds; }
    std::string infoButtonImageName(bool mouseDown, bool hovered, bool highlighted) const override;
    const char* cellClassName() const override { return "QRBChevronTextFieldCell"; }
};
