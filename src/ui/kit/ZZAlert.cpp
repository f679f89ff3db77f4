#include "ui/kit/ZZAlert.h"

#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "ui/kit/ModalPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr const char* kWarningKeyPrefix = "DontWarnOn";
}

ZZAlert::ZZAlert(QWidget* parent) : QDialog(parent) {
    setObjectName("alert");
    setWindowModality(Qt::ApplicationModal);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    message_ = new QLabel(this);
    message_->setObjectName("messageText");
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    informative_ = new QLabel(this);
    informative_->setObjectName("informativeText");
    informative_->setWordWrap(true);
    informative_->setTextFormat(Qt::PlainText);
    informative_->hide();
    suppression_ = new QCheckBox(this);
    suppression_->setObjectName("suppressionButton");
    suppression_->hide();

    auto* texts = new QVBoxLayout();
    texts->addWidget(message_);
    texts->addWidget(informative_);
    texts->addSpacing(6);
    texts->addWidget(suppression_);
    buttonRow_ = new QHBoxLayout();
    buttonRow_->addStretch(1);
    texts->addLayout(buttonRow_);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon_);
    layout->addLayout(texts, 1);
    message_->setMinimumWidth(300);
    setAlertStyle(Style::Warning);
    updateCloseBox();
}

void ZZAlert::setMessageText(const std::string& text) { message_->setText(QString::fromStdString(text)); }

void ZZAlert::setInformativeText(const std::string& text) {
    informative_->setText(QString::fromStdString(text));
    informative_->setVisible(!text.empty());
}

void ZZAlert::setAlertStyle(Style style) {
    style_ = style;
    const QStyle::StandardPixmap pixmap = style == Style::Critical        ? QStyle::SP_MessageBoxCritical
                                          : style == Style::Informational ? QStyle::SP_MessageBoxInformation
                                                                          : QStyle::SP_MessageBoxWarning;
    const int size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(QApplication::style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
}

QPushButton* ZZAlert::addButtonWithTitle(const std::string& title) {
    auto* button = new QPushButton(QString::fromStdString(title).replace('&', "&&"), this);
    const int response = kFirstButtonReturn + static_cast<int>(buttons_.size());
    connect(button, &QPushButton::clicked, this, [this, response] { done(response); });
    // The first button is rightmost, the others to its left in the order they were added.
    buttonRow_->insertWidget(1, button);
    if (buttons_.empty()) {
        button->setDefault(true);
        button->setAutoDefault(true);
    } else {
        button->setAutoDefault(false);
    }
    buttons_.push_back(button);
    if (title == kCancelTitle && !escapeButton_) setEscapeButton(button);
    return button;
}

void ZZAlert::setEscapeButton(QPushButton* button) {
    escapeButton_ = button;
    updateCloseBox();
}

void ZZAlert::updateCloseBox() {
    // Without an escape button the window cannot be closed other than by a button.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, escapeButton_ != nullptr);
    if (visible) show();
}

void ZZAlert::setDontWarnMessage(const std::string& text) {
    suppression_->setText(QString::fromStdString(text));
    suppression_->setVisible(true);
    hasSuppression_ = true;
}

bool ZZAlert::dontWarnAgain() const { return hasSuppression_ && suppression_->isChecked(); }

int ZZAlert::runModal() {
    setResult(kNoButtonReturn);
    const int response = ui::ModalPresenter::current().runModal(*this);
    return response >= kFirstButtonReturn ? response : kNoButtonReturn;
}

void ZZAlert::reject() {
    if (escapeButton_) escapeButton_->click();
}

void ZZAlert::closeEvent(QCloseEvent* event) {
    if (escapeButton_) {
        escapeButton_->click();
        event->accept();
    } else {
        event->ignore();
    }
}

std::optional<int> runAlertUnlessSuppressed(ZZAlert& alert, const std::string& key,
                                            foundation::UserDefaults& defaults) {
    // Only keys of this prefix are removed when the user resets the warnings.
    FND_PARAMETER_ASSERT(key.rfind(kWarningKeyPrefix, 0) == 0);
    if (defaults.boolForKey(key)) return std::nullopt;
    const int response = alert.runModal();
    if (alert.dontWarnAgain()) defaults.setBool(true, key);
    return response;
}

std::optional<int> runAlertUnlessSuppressed(ZZAlert& alert, const std::string& key) {
    return runAlertUnlessSuppressed(alert, key, foundation::UserDefaults::standard());
}
