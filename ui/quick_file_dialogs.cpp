/*
 * Builds each file dialog from inline QML source and runs it to its answer. The two public
 * choosers only fill in a title, filters and starting folder or file. run creates the dialog in
 * the engine, attaches it to the window if one is set, and blocks in a local event loop until the
 * dialog is accepted or rejected. It then turns the chosen URL into a filesystem path. Engine and
 * window are held through QPointer, so once the engine is gone run returns no path.
 */
#include "quick_file_dialogs.h"

#include "audio_formats.h"

#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace morvane {

namespace {

// Makes a QML string literal. Backslashes are doubled before quotes are escaped, so the
// backslashes added for quotes are not doubled again; a"b\c becomes "a\"b\\c".
QString quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\")).replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return QStringLiteral("\"") + escaped + QStringLiteral("\"");
}

} // namespace

std::optional<std::filesystem::path> QuickFileDialogs::chooseAudioFile()
{
    const auto home = QUrl::fromLocalFile(QDir::homePath()).toString();
    return run(QStringLiteral(
                   "import QtQuick.Dialogs\n"
                   "FileDialog {\n"
                   "  title: \"Ajouter un entretien\"\n"
                   "  fileMode: FileDialog.OpenFile\n"
                   "  nameFilters: [%2]\n"
                   "  currentFolder: %1\n"
                   "}\n")
                   .arg(quoted(home), quoted(QString::fromStdString(audioNameFilter()))));
}

std::optional<std::filesystem::path> QuickFileDialogs::chooseReportDestination(const std::string& proposedName)
{
    auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when no documents location is known or it does not exist on
    // disk.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const auto proposed = QUrl::fromLocalFile(QDir(folder).filePath(QString::fromStdString(proposedName))).toString();
    return run(QStringLiteral(
                   "import QtQuick.Dialogs\n"
                   "FileDialog {\n"
                   "  title: \"Exporter la restitution validée\"\n"
                   "  fileMode: FileDialog.SaveFile\n"
                   "  defaultSuffix: \"md\"\n"
                   "  nameFilters: [\"Markdown (*.md)\"]\n"
                   "  currentFolder: %1\n"
                   "  selectedFile: %2\n"
                   "}\n")
                   .arg(quoted(QUrl::fromLocalFile(folder).toString()), quoted(proposed)));
}

std::optional<std::filesystem::path> QuickFileDialogs::run(const QString& source)
{
    if (!engine_)
        return std::nullopt;
    QQmlComponent component(engine_.data());
    component.setData(source.toUtf8(), QUrl());
    std::unique_ptr<QObject> dialog(component.create());
    if (!dialog)
        return std::nullopt;
    // parentWindow places the dialog over the main window; without a window the dialog opens
    // unparented.
    if (window_)
        dialog->setProperty("parentWindow", QVariant::fromValue(window_.data()));

    // The store asks and waits: run the dialog to its answer.
    QEventLoop loop;
    // The dialog is only a QObject here, so its signals and open method are reached by name.
    QObject::connect(dialog.get(), SIGNAL(accepted()), &loop, SLOT(quit()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &loop, SLOT(quit()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    loop.exec();
    const auto url = dialog->property("selectedFile").toUrl();
    const auto result = dialog->property("result").toInt();
    // A result other than 1, the accepted value, or a URL that is not a local file yields no path.
    if (result != 1 || !url.isLocalFile())
        return std::nullopt;
    return std::filesystem::path(url.toLocalFile().toStdString());
}

} // namespace morvane
