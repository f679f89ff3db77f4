#pragma once
// The base of the settings panels the devices pane shows beside its list of device kinds: each
// panel edits the settings of one kind of device for the pane's document. A panel holds the
// document's manager weakly (the document outlives the window that shows it); one made without
// a manager is an empty view.
//
// Main thread only.

#include <QWidget>

#include <memory>
#include <string>

class QRBManager;

class QRBDeviceViewController : public QWidget {
public:
    // `identifier` is the panel's class name, which the devices pane saves to show it again.
    QRBDeviceViewController(std::string identifier, const std::shared_ptr<QRBManager>& manager,
                            QWidget* parent = nullptr);
    ~QRBDeviceViewController() override;

    const std::string& identifier() const { return identifier_; }
    std::shared_ptr<QRBManager> oscManager() const { return manager_.lock(); }

protected:
    // A heading over the panel's controls, as every panel starts.
    static QWidget* makeTitle(const QString& text, QWidget* parent);

private:
    std::string identifier_;
    std::weak_ptr<QRBManager> manager_;
};
