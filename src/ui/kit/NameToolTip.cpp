#include "ui/kit/NameToolTip.h"

#include <QStringList>
#include <QTextDocument>

namespace ui {

namespace {

// Where a line that must break is best cut: after the last space or slash of its second half,
// else at its full length.
int breakWithin(const QString& text, int from) {
    const int end = from + kToolTipLineLength;
    for (int i = end - 1; i > from + kToolTipLineLength / 2; --i)
        if (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('/')) return i + 1;
    return end;
}

}  // namespace

QString nameToolTip(const QString& name) {
    QString text = name;
    if (text.size() > kToolTipNameLength) {
        int cut = kToolTipNameLength;
        // A character outside the basic plane is two units: never keep half of one.
        if (text[cut - 1].isHighSurrogate()) --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        int from = 0;
        while (paragraph.size() - from > kToolTipLineLength) {
            int to = breakWithin(paragraph, from);
            if (paragraph[to - 1].isHighSurrogate()) --to;
            lines << paragraph.mid(from, to - from);
            from = to;
        }
        lines << paragraph.mid(from);
    }
    const QString wrapped = lines.join(QLatin1Char('\n'));
    // The tip reads text that looks like markup as markup: such a name is shown escaped.
    if (Qt::mightBeRichText(wrapped)) return Qt::convertFromPlainText(wrapped, Qt::WhiteSpacePre);
    return wrapped;
}

}  // namespace ui
