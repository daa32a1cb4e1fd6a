#pragma once

#include "platform_services.h"

#include <QPointer>
#include <QWindow>

#include <memory>

class QFileDialog;

namespace morvane {

// The open and save panels of the product: the desktop's own file chooser when
// the platform theme offers one (the XDG desktop portal, GNOME or KDE), else
// Qt's widget file dialog, in French, in the window's dark colours, with the
// panel's message and the proposed name. Each panel is modal to the window and
// answers through its `finished` signal: no event loop runs inside the store's
// calls. Needs a QApplication.
class QtFileDialogs final : public FileDialogs {
public:
    QtFileDialogs();
    ~QtFileDialogs() override;
    QtFileDialogs(const QtFileDialogs&) = delete;
    QtFileDialogs& operator=(const QtFileDialogs&) = delete;

    // The window the panels belong to; set once it exists.
    void setWindow(QWindow* window) { window_ = window; }

    void chooseAudioFile(Answer answer) override;
    void chooseReportDestination(const std::string& proposedName, Answer answer) override;

    // The panel on screen, or null.
    QFileDialog* openPanel() const { return panel_.get(); }

private:
    void show(std::unique_ptr<QFileDialog> panel, Answer answer);

    QPointer<QWindow> window_;
    std::unique_ptr<QFileDialog> panel_;
    Answer answer_;
};

} // namespace morvane
