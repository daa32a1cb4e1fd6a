#pragma once

#include "platform_services.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

namespace morvane {

// The open and save panels of the product, shown as Qt Quick file dialogs over
// the main window and waited for, so the store gets its answer synchronously.
class QuickFileDialogs final : public FileDialogs {
public:
    explicit QuickFileDialogs(QQmlEngine& engine) : engine_(&engine) {}

    // The window the dialogs belong to; set once it exists.
    void setWindow(QQuickWindow* window) { window_ = window; }

    std::optional<std::filesystem::path> chooseAudioFile() override;
    std::optional<std::filesystem::path> chooseReportDestination(const std::string& proposedName) override;

private:
    std::optional<std::filesystem::path> run(const QString& source);

    // The store may outlive the engine when the application quits.
    QPointer<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
};

} // namespace morvane
