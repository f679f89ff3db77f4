#include "ui/main/QRBPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

QRBGeneralPasteboard::QRBGeneralPasteboard() : guard_(std::make_unique<QObject>()) {
    if (QClipboard* board = clipboard())
        QObject::connect(board, &QClipboard::dataChanged, guard_.get(), [this] { hasTypeCache_.clear(); });
}

QRBGeneralPasteboard::~QRBGeneralPasteboard() = default;

void QRBGeneralPasteboard::write(const std::string& type, const foundation::Data& data,
                                 const std::optional<std::string>& text) {
    QClipboard* board = clipboard();
    if (!board) return;
    hasTypeCache_.clear();
    auto* mime = new QMimeData();
    mime->setData(QString::fromStdString(type),
                  QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    if (text) mime->setText(QString::fromStdString(*text));
    // The clipboard owns it from here.
    board->setMimeData(mime);
}

std::optional<foundation::Data> QRBGeneralPasteboard::dataForType(const std::string& type) const {
    QClipboard* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    const QString format = QString::fromStdString(type);
    if (!mime || !mime->hasFormat(format)) return std::nullopt;
    const QByteArray bytes = mime->data(format);
    return foundation::Data(bytes.begin(), bytes.end());
}

bool QRBGeneralPasteboard::hasType(const std::string& type) const {
    if (auto cached = hasTypeCache_.find(type); cached != hasTypeCache_.end()) return cached->second;
    QClipboard* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    const bool has = mime && mime->hasFormat(QString::fromStdString(type));
    hasTypeCache_[type] = has;
    return has;
}

std::optional<std::string> QRBGeneralPasteboard::string() const {
    QClipboard* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text().toStdString();
}
