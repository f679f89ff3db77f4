#pragma once
// The parameters window of ParametersFixture for the panes that import and export files: open and
// save panels are answered with a path, and alerts are kept and confirmed.
#include "ParametersTestSupport.h"

#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZAlert.h"

#include <QFileDialog>
#include <QLabel>

#include <memory>
#include <string>

namespace paramtest {

class ParametersFilePanelsFixture : public ParametersFixture {
protected:
    // Open and save panels answer with this path; each alert is kept by its informative text and
    // confirmed with "OK".
    void answerFilePanels(const std::string& path) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([this, path](QDialog& dialog) {
            if (auto* panel = dynamic_cast<QFileDialog*>(&dialog)) {
                panel->selectFile(QString::fromStdString(path));
                static_cast<QDialog&>(*panel).accept();
            } else if (auto* alert = dynamic_cast<ZZAlert*>(&dialog)) {
                alerts.push_back(alert->informativeLabel()->text().toStdString());
                press(*alert, "OK");
            }
        });
        ui::ModalPresenter::install(presenter.get());
    }
};

}  // namespace paramtest
