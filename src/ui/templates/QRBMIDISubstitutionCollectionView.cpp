#include "ui/templates/QRBMIDISubstitutionCollectionView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace ui {

QString QRBMIDISubstitutionRow::describe(const QRBMIDISubstitution& substitution) {
    QString text;
    if (auto* byte = dynamic_cast<const QRBMIDIByteSubstitution*>(&substitution)) {
        const QString kind = byte->type() == QRBMIDIByteSubstitution::Channel ? "Channel" : "Number value";
        text = QString("%1 into byte %2, bits %3 to %4")
                   .arg(kind)
                   .arg(byte->templateByteIndex())
                   .arg(byte->templateByteBitOffset())
                   .arg(byte->templateByteBitOffset() + byte->slice().length - 1);
    } else if (auto* string = dynamic_cast<const QRBMIDITextSubstitution*>(&substitution)) {
        text = QString("String value into bytes %1 to %2")
                   .arg(string->templateBytesFromIndex())
                   .arg(string->templateBytesToIndex());
    } else if (auto* checksum = dynamic_cast<const QRBMIDIChecksumSubstitution*>(&substitution)) {
        text = QString("Checksum of bytes %1 to %2 into byte %3")
                   .arg(checksum->checkFromIndex())
                   .arg(checksum->checkToIndex())
                   .arg(checksum->templateByteIndex());
    }
    if (substitution.isConflicting()) text += " (conflict)";
    return text;
}

QWidget* QRBMIDISubstitutionRow::loadView() {
    // White, with a thin line under each row.
    auto* row = new QFrame;
    row->setObjectName("substitutionRow");
    row->setStyleSheet("#substitutionRow { background: white; border-bottom: 1px solid #d8d8d8; }");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 4, 4);
    label_ = new QLabel(row);
    deleteButton_ = new QToolButton(row);
    deleteButton_->setText(QString::fromUtf8("\u2715"));
    deleteButton_->setToolTip("Delete Substitution");
    deleteButton_->setAutoRaise(true);
    layout->addWidget(label_, 1);
    layout->addWidget(deleteButton_);
    QObject::connect(deleteButton_, &QToolButton::clicked, row, [this] {
        auto* list = dynamic_cast<QRBMIDISubstitutionCollectionView*>(listView());
        auto substitution = this->substitution();
        if (!list || !substitution || !list->onDelete) return;
        // At once, so that a second click cannot delete it twice.
        deleteButton_->setEnabled(false);
        list->onDelete(substitution);
    });
    refresh();
    return row;
}

void QRBMIDISubstitutionRow::refresh() {
    auto substitution = this->substitution();
    if (!label_ || !substitution) return;
    label_->setText(describe(*substitution));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, substitution->isConflicting() ? Qt::red : Qt::black);
    label_->setPalette(palette);
}

QRBMIDISubstitutionCollectionView::QRBMIDISubstitutionCollectionView(QWidget* parent) : QRBCollectionView(parent) {
    setPrototypeItem(std::make_unique<QRBMIDISubstitutionRow>());
}

void QRBMIDISubstitutionCollectionView::refreshRows() {
    for (const auto& item : listViewItems())
        if (auto* row = dynamic_cast<QRBMIDISubstitutionRow*>(item.get())) row->refresh();
}

}  // namespace ui
