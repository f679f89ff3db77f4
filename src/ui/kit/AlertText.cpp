#include "ui/kit/AlertText.h"

namespace ui {

namespace {

constexpr char16_t kOpen = u'\u201c';
constexpr char16_t kClose = u'\u201d';

QString escaped(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); }

// One span that is not broken inside; the line may break between two of them, after a slash.
QString unbroken(const QString& piece) {
    return QStringLiteral("<span style=\"white-space:nowrap\">%1</span>").arg(piece.toHtmlEscaped());
}

QString quoted(const QString& span) {
    QString html;
    qsizetype start = 0;
    for (qsizetype i = 0; i < span.size(); ++i)
        if (span[i] == u'/' && i + 1 < span.size()) {
            html += unbroken(span.mid(start, i + 1 - start));
            start = i + 1;
        }
    return html + unbroken(span.mid(start));
}

}  // namespace

QString alertInformativeText(const std::string& text) {
    const QString plain = QString::fromStdString(text);
    if (!plain.contains(kOpen)) return plain;
    QString html = QStringLiteral("<p>");
    qsizetype at = 0;
    while (at < plain.size()) {
        const qsizetype open = plain.indexOf(kOpen, at);
        const qsizetype close = open < 0 ? -1 : plain.indexOf(kClose, open + 1);
        if (close < 0) {
            html += escaped(plain.mid(at));
            break;
        }
        html += escaped(plain.mid(at, open - at)) + quoted(plain.mid(open, close + 1 - open));
        at = close + 1;
    }
    return html + QStringLiteral("</p>");
}

}  // namespace ui
