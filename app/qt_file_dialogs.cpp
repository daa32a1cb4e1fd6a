#include "qt_file_dialogs.h"

#include "study_library.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QStandardPaths>
#include <QStringList>

namespace morvane {

namespace {

// The window's colours (AtelierPalette), for Qt's own file dialog and the
// questions it asks (replace a file, create a folder).
QPalette darkPalette()
{
    const QColor background(17, 18, 19);
    const QColor rail(23, 24, 25);
    const QColor surface(32, 34, 36);
    const QColor text(240, 239, 236);
    const QColor secondary(165, 167, 170);
    const QColor line(55, 58, 61);
    const QColor valid(170, 195, 179);

    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::WindowText, disabled ? secondary : text);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, rail);
        palette.setColor(group, QPalette::Text, disabled ? secondary : text);
        palette.setColor(group, QPalette::PlaceholderText, secondary);
        palette.setColor(group, QPalette::Button, surface);
        palette.setColor(group, QPalette::ButtonText, disabled ? secondary : text);
        palette.setColor(group, QPalette::BrightText, text);
        palette.setColor(group, QPalette::ToolTipBase, surface);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Highlight, disabled ? line : valid);
        palette.setColor(group, QPalette::HighlightedText, background);
        palette.setColor(group, QPalette::Link, valid);
        palette.setColor(group, QPalette::LinkVisited, valid);
        palette.setColor(group, QPalette::Light, line.lighter(130));
        palette.setColor(group, QPalette::Midlight, line);
        palette.setColor(group, QPalette::Mid, line);
        palette.setColor(group, QPalette::Dark, rail);
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    return palette;
}

// "Fichiers audio (*.wav *.m4a …)", from the extensions the library accepts.
QString audioFilter()
{
    QStringList patterns;
    for (const auto extension : acceptedAudioExtensions)
        patterns << QStringLiteral("*.") + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
    return QStringLiteral("Fichiers audio (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::unique_ptr<QFileDialog> makePanel(const QString& title, const QString& accept)
{
    auto panel = std::make_unique<QFileDialog>(nullptr, title);
    panel->setPalette(darkPalette());
    panel->setLabelText(QFileDialog::LookIn, QStringLiteral("Dossier :"));
    panel->setLabelText(QFileDialog::FileName, QStringLiteral("Nom du fichier :"));
    panel->setLabelText(QFileDialog::FileType, QStringLiteral("Type :"));
    panel->setLabelText(QFileDialog::Accept, accept);
    panel->setLabelText(QFileDialog::Reject, QStringLiteral("Annuler"));
    return panel;
}

// A line of text under Qt's own panel; the desktop's panels have no room for it.
void addMessage(QFileDialog& panel, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(panel.layout());
    if (!grid)
        return;
    auto* label = new QLabel(message, &panel);
    label->setObjectName(QStringLiteral("message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

QtFileDialogs::QtFileDialogs()
{
    // The questions Qt's panel asks (replace a file) are windows of their
    // own, which do not take the panel's colours: give message boxes the
    // window's colours too (the window itself, in QML, is not a widget).
    QApplication::setPalette(darkPalette(), "QMessageBox");
}

QtFileDialogs::~QtFileDialogs()
{
    // Closing with the store: the answer never comes.
    if (panel_)
        panel_->disconnect();
}

void QtFileDialogs::chooseAudioFile(Answer answer)
{
    auto panel = makePanel(QStringLiteral("Ajouter un entretien"), QStringLiteral("Ouvrir"));
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(audioFilter());
    panel->setDirectory(QDir::homePath());
    addMessage(*panel, QStringLiteral("Une copie de l’audio sera conservée sur cet ordinateur pour vérifier vos sources. "
                                      "Importez uniquement un enregistrement que vous êtes autorisé à utiliser."));
    show(std::move(panel), std::move(answer));
}

void QtFileDialogs::chooseReportDestination(const std::string& proposedName, Answer answer)
{
    auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    auto panel = makePanel(QStringLiteral("Exporter la restitution validée"), QStringLiteral("Enregistrer"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("Markdown (*.md)"));
    panel->setDefaultSuffix(QStringLiteral("md"));
    panel->setDirectory(folder);
    panel->selectFile(QDir(folder).filePath(QString::fromStdString(proposedName)));
    show(std::move(panel), std::move(answer));
}

void QtFileDialogs::show(std::unique_ptr<QFileDialog> panel, Answer answer)
{
    if (panel_) { // one panel at a time
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    panel_ = std::move(panel);
    answer_ = std::move(answer);
    QObject::connect(panel_.get(), &QDialog::finished, panel_.get(), [this](int result) {
        std::optional<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            const auto files = panel_->selectedFiles();
            if (!files.isEmpty() && !files.constFirst().isEmpty())
                chosen = std::filesystem::path(QFile::encodeName(files.constFirst()).toStdString());
        }
        auto waiting = std::move(answer_);
        answer_ = nullptr;
        // Not deleted inside its own signal.
        panel_.release()->deleteLater();
        waiting(std::move(chosen));
    });
    if (window_) {
        panel_->winId();
        if (auto* handle = panel_->windowHandle())
            handle->setTransientParent(window_);
    }
    panel_->open();
}

} // namespace morvane
