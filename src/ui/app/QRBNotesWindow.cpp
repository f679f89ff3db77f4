#include "ui/app/QRBNotesWindow.h"

#include "document/QRBDocument.h"
#include "document/QRBNotesInfos.h"
#include "ui/app/NotesRichText.h"

#include <QCloseEvent>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>
#include <sstream>

namespace {

std::vector<notes::TextRun> runsOf(const QTextDocument& document) {
    std::vector<notes::TextRun> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            if (runs.empty()) runs.push_back({});
            runs.back().text += "\n";
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            notes::TextRun run{fragment.text().toStdString(), format.fontWeight() >= QFont::Bold, format.fontItalic(),
                               format.fontUnderline()};
            // Qt keeps line breaks inside a paragraph as U+2028.
            for (size_t pos; (pos = run.text.find("\xe2\x80\xa8")) != std::string::npos;)
                run.text.replace(pos, 3, "\n");
            runs.push_back(std::move(run));
        }
    }
    return runs;
}

void showRuns(QTextEdit& view, const std::vector<notes::TextRun>& runs) {
    view.clear();
    QTextCursor cursor(view.document());
    for (const notes::TextRun& run : runs) {
        QTextCharFormat format;
        format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.italic);
        format.setFontUnderline(run.underline);
        cursor.insertText(QString::fromStdString(run.text), format);
    }
}

}  // namespace

QRBNotesWindow::QRBNotesWindow(QRBDocument& document)
    : QWidget(nullptr, Qt::Window), document_(document), text_(new QTextEdit(this)) {
    setObjectName("Notes");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    text_->setAcceptRichText(true);
    resize(420, 320);
    QObject::connect(text_->document(), &QTextDocument::contentsChanged, this,
                     [this] { textStorageDidProcessEditing(); });
    updateTitle();
}

QRBNotesWindow::~QRBNotesWindow() = default;

QString QRBNotesWindow::windowTitleForDocumentDisplayName(const std::string& displayName) {
    return QString(kTitleFormat).arg(QString::fromStdString(displayName));
}

void QRBNotesWindow::updateTitle() { setWindowTitle(windowTitleForDocumentDisplayName(document_.displayName())); }

void QRBNotesWindow::setInfos(const QRBNotesInfosPtr& infos) {
    if (infos == infos_) return;
    infos_ = infos;
    if (!infos_) return;
    if (const auto& frame = infos_->windowFrame())
        if (auto rect = frameFromString(*frame)) setGeometry(*rect);
    loading_ = true;
    if (const auto& data = infos_->rtfData()) {
        // Rich text this window cannot read is left in the record as it is until the user types.
        if (auto runs = notes::readRichText(std::string(data->begin(), data->end())))
            showRuns(*text_, *runs);
        else
            text_->clear();
    } else {
        text_->clear();
    }
    loading_ = false;
}

void QRBNotesWindow::textStorageDidProcessEditing() {
    if (loading_ || !infos_) return;
    const std::string rich = notes::writeRichText(runsOf(*text_->document()));
    infos_->setRtfData(foundation::Data(rich.begin(), rich.end()));
    document_.updateChangeCount(foundation::Document::ChangeType::Done);
}

std::string QRBNotesWindow::frameString(const QRect& frame, const QRect& screen) {
    std::ostringstream out;
    out << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height() << ' ' << screen.x() << ' '
        << screen.y() << ' ' << screen.width() << ' ' << screen.height() << ' ';
    return out.str();
}

std::optional<QRect> QRBNotesWindow::frameFromString(const std::string& text) {
    std::istringstream in(text);
    double x, y, w, h;
    if (!(in >> x >> y >> w >> h)) return std::nullopt;
    // A document may hold anything here: keep to sizes a screen can show.
    constexpr double kLimit = 100000;
    for (double v : {x, y, w, h})
        if (!(v > -kLimit && v < kLimit)) return std::nullopt;
    if (w < 1 || h < 1) return std::nullopt;
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

void QRBNotesWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!infos_ || loading_) return;
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
    infos_->setWindowFrame(frameString(geometry(), screen));
}

void QRBNotesWindow::closeEvent(QCloseEvent* event) {
    if (infos_) infos_->setIsWindowDisplayed(false);
    QWidget::closeEvent(event);
}
