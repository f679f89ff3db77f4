#pragma once
// A field of tokens: typed text becomes tokens, shown as rounded chips, and tokens go back to text
// for copying. What a token is, how it shows and what its menu holds is the delegate's; the field
// only edits a list of represented objects.
//
// Typing: the text in the entry at the end becomes an object when a tokenizing character (a
// blank by default) is typed, on Return and when the field loses the focus; the delegate decides
// what of it is added. Chips are selected by clicking (Ctrl adds, Shift extends, Ctrl+A all);
// Delete and Backspace remove the selection (Backspace in an empty entry selects the last chip);
// Ctrl+C, Ctrl+X and Ctrl+V copy, cut and paste through the clipboard's plain text; a right click
// on a chip opens the delegate's menu for it, when it has one.
//
// Main thread only.

#include "foundation/Value.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;
class QRBTokenField;

class QRBTokenFieldDelegate {
public:
    virtual ~QRBTokenFieldDelegate() = default;
    // The objects to add at `index` of the proposed ones (typed text arrives as strings).
    virtual std::vector<foundation::Value> shouldAddObjects(QRBTokenField& field,
                                                            const std::vector<foundation::Value>& objects,
                                                            size_t index) = 0;
    virtual std::string displayStringForRepresentedObject(QRBTokenField& field, const foundation::Value& object) = 0;
    virtual bool hasMenuForRepresentedObject(QRBTokenField& field, const foundation::Value& object) = 0;
    // A new menu (the caller owns it), or null.
    virtual QMenu* menuForRepresentedObject(QRBTokenField& field, const foundation::Value& object) = 0;
    // The clipboard's text for the objects.
    virtual std::string writeRepresentedObjects(QRBTokenField& field,
                                                const std::vector<foundation::Value>& objects) = 0;
    // The objects a clipboard text stands for, before shouldAddObjects.
    virtual std::vector<foundation::Value> readFromPasteboard(QRBTokenField& field, const std::string& text) = 0;
};

class QRBTokenField : public QWidget {
public:
    explicit QRBTokenField(QWidget* parent = nullptr);
    ~QRBTokenField() override;

    void setDelegate(QRBTokenFieldDelegate* delegate) { delegate_ = delegate; }
    // Characters that end a token while typing.
    void setTokenizingCharacters(const QString& characters) { tokenizing_ = characters; }
    const QString& tokenizingCharacters() const { return tokenizing_; }

    const std::vector<foundation::Value>& objectValue() const { return objects_; }
    // Shows these objects (no change notice); the selection is cleared.
    void setObjectValue(std::vector<foundation::Value> objects);
    // Called after each change the user made, with the new objects.
    void setChangeHandler(std::function<void(const std::vector<foundation::Value>&)> handler) {
        changed_ = std::move(handler);
    }

    QLineEdit* entry() const { return entry_; }
    // Indexes of the selected chips, ascending.
    std::vector<size_t> selectedIndexes() const;
    void setSelectedIndexes(const std::vector<size_t>& indexes);

    // What the keys do, callable directly.
    void commitTypedText();
    void copySelection();
    void cutSelection();
    // Pastes the clipboard's text when it comes (another program's answers later).
    void paste();
    void deleteSelection();
    // The menu of the chip at `index` (owned by the caller), or null when it has none.
    QMenu* menuForChip(size_t index);

    // The chips' rectangles, in the field's coordinates, for the objects shown now.
    std::vector<QRect> chipRects() const;
    // Lays the chips and the entry out again (after the objects' texts changed).
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pasteText(const QString& text);
    QString displayText(const foundation::Value& object) const;
    // Adds what the delegate keeps of `objects` at `index`; answers whether anything was added.
    bool insertObjects(std::vector<foundation::Value> objects, size_t index);
    void notifyChanged();
    int chipAt(const QPoint& point) const;
    bool handleKey(QKeyEvent* event);

    QRBTokenFieldDelegate* delegate_ = nullptr;
    QString tokenizing_ = " ";
    std::vector<foundation::Value> objects_;
    std::vector<bool> selected_;
    int anchor_ = -1;
    QLineEdit* entry_;
    std::function<void(const std::vector<foundation::Value>&)> changed_;
};
