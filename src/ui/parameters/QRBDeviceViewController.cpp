#include "ui/parameters/QRBDeviceViewController.h"

#include "document/QRBManager.h"

#include <QLabel>

QRBDeviceViewController::QRBDeviceViewController(std::string identifier, const std::shared_ptr<QRBManager>& manager,
                                                 QWidget* parent)
    : QWidget(parent), identifier_(std::move(identifier)), manager_(manager) {
    setObjectName(QString::fromStdString(identifier_));
}

QRBDeviceViewController::~QRBDeviceViewController() = default;

QWidget* QRBDeviceViewController::makeTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName("panelTitle");
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    return title;
}
