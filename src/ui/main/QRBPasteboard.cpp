#include "ui/main/QRBPasteboard.h"

#include "ui/kit/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

}  // namespace

QRBGeneralPasteboard::QRBGeneralPasteboard() : guard_(std::make_unique<QObject>()) {
    // Only forgets: whoever owns the clipboard now is asked when the answer is needed.
    if (QClipboard* board = clipboard())
        QObject::connect(board, &QClipboard::dataChanged, guard_.get(), [this] {
            formats_.reset();
            ++generation_;
        });
}

QRBGeneralPasteboard::~QRBGeneralPasteboard() = default;

void QRBGeneralPasteboard::write(const std::string& type, const foundation::Data& data,
                                 const std::optional<std::string>& text) {
    QClipboard* board = clipboard();
    if (!board) return;
    formats_.reset();
    ++generation_;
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
    if (std::find(understood_.begin(), understood_.end(), type) == understood_.end()) {
        understood_.push_back(type);
        // What another owner said was about other types: nothing is known about this one.
        if (formatsFromOwner_) formats_.reset();
    }
    if (!formats_) {
        QClipboard* board = clipboard();
        if (!board) return false;
        // Data of this process is at hand; another owner is not asked here.
        if (!board->ownsClipboard()) return true;
        readFormats();
    }
    return std::find(formats_->begin(), formats_->end(), type) != formats_->end();
}

bool QRBGeneralPasteboard::asksAnotherOwner() const {
    ui::Clipboard* shared = ui::Clipboard::shared();
    return shared && shared->asksAnotherOwner();
}

void QRBGeneralPasteboard::learnTypes(std::function<void()> learned) {
    if (!asksAnotherOwner()) {
        readFormats();
        if (learned) learned();
        return;
    }
    if (learned) learnedHandlers_.push_back(std::move(learned));
    // One question at a time about the same data: a hung owner is not asked again and again.
    if (asking_ == generation_) return;
    asking_ = generation_;
    ui::Clipboard::shared()->readFormats(understood_, [this, alive = std::weak_ptr<bool>(alive_), asked = generation_](
                                                          std::optional<std::vector<std::string>> formats) {
        if (alive.expired() || asking_ != asked) return;
        asking_.reset();
        const auto handlers = std::exchange(learnedHandlers_, {});
        // An owner that did not answer leaves what is known as it was; an answer about data
        // replaced since is no answer about the new.
        if (!formats || asked != generation_) return;
        formats_ = std::move(formats);
        formatsFromOwner_ = true;
        for (const auto& handler : handlers) handler();
    });
}

void QRBGeneralPasteboard::readDataForType(const std::string& type, std::function<void(ui::ClipboardData)> done) {
    if (!asksAnotherOwner()) return QRBPasteboard::readDataForType(type, std::move(done));
    // The answer is handed over from the windows' event loop, outside the run loop's own work, so
    // that long work with it (a paste of thousands of contexts) can give way to routing.
    ui::Clipboard::shared()->readData(
        type, [guard = QPointer<QObject>(guard_.get()), done = std::move(done)](ui::ClipboardData answer) mutable {
            if (!guard) return;
            QTimer::singleShot(0, guard, [guard, done = std::move(done), answer = std::move(answer)]() mutable {
                if (guard) done(std::move(answer));
            });
        });
}

void QRBGeneralPasteboard::readFormats() const {
    std::vector<std::string> formats;
    QClipboard* board = clipboard();
    if (const QMimeData* mime = board ? board->mimeData() : nullptr)
        for (const QString& format : mime->formats()) formats.push_back(format.toStdString());
    formats_ = std::move(formats);
    formatsFromOwner_ = false;
}

std::optional<std::string> QRBGeneralPasteboard::string() const {
    QClipboard* board = clipboard();
    const QMimeData* mime = board ? board->mimeData() : nullptr;
    if (!mime || !mime->hasText()) return std::nullopt;
    return mime->text().toStdString();
}
