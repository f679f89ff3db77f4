#include "ui/kit/KeyComboTextWidth.h"

#include "controllers/SRKeyCodeTransformer.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

namespace ui {

int widestKeyComboTextWidth(const QFontMetrics& metrics) {
    // Shift, control, option and command, as the key combinations store them.
    constexpr uint64_t kEveryModifier = 0x20000 | 0x40000 | 0x80000 | 0x100000;
    int widest = 0;
    // The key codes a combination records are those of the keyboard's 128.
    for (long code = 0; code < 128; ++code)
        widest = std::max(widest,
                          metrics.horizontalAdvance(QString::fromStdString(cocoaKeyComboString(kEveryModifier, code))));
    return widest;
}

}  // namespace ui
