// The product's file panels (Qt's own file dialog: the test session has no
// desktop portal or platform theme), driven through their widgets: the
// proposed name, French texts, the panel's message and filters, the question
// before replacing a file, cancelling, and the answer arriving through the
// panel's signal. The real executable's panels under a real X server are
// tested by real_dialogs_test.py.

#include "application_setup.h"
#include "qt_file_dialogs.h"
#include "study_library.h"
#include "test_files.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testsupport::readBytes;
using testsupport::TempFolder;
using testsupport::writeBytes;

// What a panel answered, once it did.
struct Answered {
    // Each panel is expected to answer exactly once, so the tests compare this with 1 after
    // closing and with 0 while the panel is still open.
    int count = 0;
    std::optional<fs::path> chosen;

    // The callback keeps a pointer to this object, so the Answered has to stay alive until the
    // panel answers or until the dialogs that hold the callback are destroyed.
    FileDialogs::Answer record()
    {
        return [this](std::optional<fs::path> path) {
            // Each call raises the count and replaces the last path; an empty optional is what a
            // cancelled panel sends.
            ++count;
            chosen = std::move(path);
        };
    }
};

// The home folder of the test holds the user's documents.
fs::path home() { return fs::path(std::getenv("HOME")); }
// main creates this folder under the test's own HOME, and the save panel is expected to propose
// the report name inside it.
fs::path documents() { return home() / "Documents"; }

// Rec. 709 luminance weights applied to the 0..1 colour components as they are, so black on white
// gives 1.0 and equal colours give 0.
double luminance(const QColor& color) { return 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF(); }

// Text readable on its background, in every part of a panel.
void expectReadable(const QWidget& widget)
{
    // Each of the four text and background role pairs must differ by more than 0.5 in luminance; a
    // failure names the widget class and the role number.
    const auto& palette = widget.palette();
    for (const auto& [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                           std::pair{QPalette::Text, QPalette::Base},
                                           std::pair{QPalette::ButtonText, QPalette::Button},
                                           std::pair{QPalette::HighlightedText, QPalette::Highlight}})
        EXPECT_GT(std::abs(luminance(palette.color(text)) - luminance(palette.color(background))), 0.5)
            << widget.metaObject()->className() << " role " << text;
}

// Fills Qt's own name field, found by its object name, and accepts the panel with Return just as
// typing would.
void typeName(QFileDialog& panel, const QString& name)
{
    auto* edit = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
    // after a failure here.
    ASSERT_NE(edit, nullptr);
    // What typing leaves in the field (QTest types ASCII only).
    edit->setText(name);
    // In a save panel a name that already exists opens a modal question, and this call returns
    // only once that question is answered, so answerQuestion has to be armed before this call.
    QTest::keyClick(edit, Qt::Key_Return);
}

// Answers the next question a panel asks with the button `label`, noting the
// question's text.
void answerQuestion(const QString& label, QString& text, bool& readable)
{
    // A zero-delay timer runs at the next pass of an event loop, which is the modal loop of the
    // question, so this has to be called before the action that asks.
    QTimer::singleShot(0, [label, &text, &readable] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // If no message box is modal at that moment nothing is clicked, and `text` keeps its old
        // value.
        if (!box)
            return;
        text = box->text();
        readable = std::abs(luminance(box->palette().color(QPalette::WindowText))
                            - luminance(box->palette().color(QPalette::Window)))
                   > 0.5;
        // Qt button labels carry an '&' mnemonic, as in "&Oui", so it is stripped before comparing
        // with `label`.
        for (auto* button : box->buttons())
            if (button->text().remove(QLatin1Char('&')) == label)
                button->click();
    });
}

// Checks that prepareApplication's translator supplies French for Qt's own translation contexts,
// the ones its file dialog and message boxes use.
TEST(FileDialogs, QtSpeaksFrenchInItsOwnDialogs)
{
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?").toStdString(),
              "Le fichier %1 existe déjà\nVoulez-vous l'écraser ?");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(), "&Oui");
}

TEST(FileDialogs, TheSavePanelProposesTheReportNameAndWritesWhereTheUserSays)
{
    TempFolder keep("morvane-dialogs");
    QtFileDialogs dialogs;
    const std::string proposed = "Restitution — Parcours devis.md";

    struct Case {
        const char* what;
        // An empty `typed` makes the loop click the Save button instead of typing a name.
        QString typed; // empty: the proposed name as it stands
        fs::path expected;
    };
    // The second case types a full path with no extension, and the answer is expected to gain
    // ".md" from the panel's only filter.
    const Case cases[] = {
        {"the proposed name", QString(), documents() / proposed},
        {"a new name, the extension added", (keep / "Synthèse client").c_str(), keep / "Synthèse client.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answered answered;
        dialogs.chooseReportDestination(proposed, answered.record());
        auto* panel = dialogs.openPanel();
        ASSERT_NE(panel, nullptr);
        // Opening the panel must not call the callback; only closing it does.
        EXPECT_EQ(answered.count, 0) << "the panel answers only once closed";
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Exporter la restitution validée"));
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        // The proposed name is preselected inside the Documents folder, not in the current
        // directory.
        EXPECT_EQ(panel->selectedFiles(), QStringList{QString::fromStdString((documents() / proposed).string())});
        EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("Markdown (*.md)")});
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Enregistrer"));
        EXPECT_EQ(panel->labelText(QFileDialog::FileName), QStringLiteral("Nom du fichier :"));
        EXPECT_EQ(panel->labelText(QFileDialog::Reject), QStringLiteral("Annuler"));
        // Overwrite confirmation must stay on; ReplacingAFileIsAskedFirst relies on it.
        EXPECT_FALSE(panel->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(panel->isModal());
        expectReadable(*panel);

        if (c.typed.isEmpty()) {
            // Qt's file dialog keeps its Save button in a QDialogButtonBox, so clicking it there
            // accepts the proposed name unchanged.
            auto* buttons = panel->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            buttons->button(QDialogButtonBox::Save)->click();
        } else {
            typeName(*panel, c.typed);
        }
        // The answer travels through the panel's signal, so events are processed before checking
        // that it arrived.
        QCoreApplication::processEvents();
        EXPECT_EQ(answered.count, 1);
        EXPECT_EQ(answered.chosen, c.expected);
        // Once the panel has answered, the dialogs hold no open panel.
        EXPECT_EQ(dialogs.openPanel(), nullptr);
    }
}

TEST(FileDialogs, ReplacingAFileIsAskedFirst)
{
    TempFolder folder("morvane-dialogs");
    const auto existing = folder / "restitution.md";
    writeBytes(existing, "ancienne version");
    QtFileDialogs dialogs;

    // Refusing is tried first, and then replacing, on the same existing file.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        Answered answered;
        dialogs.chooseReportDestination("Restitution — Parcours devis.md", answered.record());
        auto* panel = dialogs.openPanel();
        ASSERT_NE(panel, nullptr);
        QString question;
        bool readable = false;
        // Armed before typeName, because typeName blocks inside the question's modal loop.
        answerQuestion(replace ? QStringLiteral("Oui") : QStringLiteral("Non"), question, readable);
        typeName(*panel, QString::fromStdString(existing.string()));
        // The question names only the file, not its folder, in the French text checked by
        // QtSpeaksFrenchInItsOwnDialogs.
        EXPECT_EQ(question.toStdString(), "Le fichier restitution.md existe déjà\nVoulez-vous l'écraser ?");
        EXPECT_TRUE(readable);
        if (replace) {
            EXPECT_EQ(answered.count, 1);
            EXPECT_EQ(answered.chosen, existing);
        } else {
            // Still open, waiting for another name.
            EXPECT_EQ(answered.count, 0);
            // Answering "Non" keeps the same panel open; rejecting it then gives the single
            // answer, an empty one.
            ASSERT_EQ(dialogs.openPanel(), panel);
            panel->reject();
            QCoreApplication::processEvents();
            EXPECT_EQ(answered.count, 1);
            EXPECT_EQ(answered.chosen, std::nullopt);
        }
    }
    // Even after "Oui" the file keeps its bytes, because the answer is only a path.
    EXPECT_EQ(readBytes(existing), "ancienne version") << "the panel itself writes nothing";
}

TEST(FileDialogs, TheOpenPanelShowsItsMessageAndTheAudioFormats)
{
    TempFolder folder("morvane-dialogs");
    const auto recording = folder / "Entretien client.m4a";
    writeBytes(recording, "audio");
    QtFileDialogs dialogs;

    // Choosing is tried first, then cancelling, on a fresh panel each time.
    for (const bool choose : {true, false}) {
        SCOPED_TRACE(choose ? "chosen" : "cancelled");
        Answered answered;
        dialogs.chooseAudioFile(answered.record());
        auto* panel = dialogs.openPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), QStringLiteral("Ajouter un entretien"));
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Ouvrir"));
        // The panel's explanatory text is looked up by the object name "message".
        auto* message = panel->findChild<QLabel*>(QStringLiteral("message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(),
                  QStringLiteral("Une copie de l’audio sera conservée sur cet ordinateur pour vérifier vos sources. "
                                 "Importez uniquement un enregistrement que vous êtes autorisé à utiliser."));
        // Plain text format, so any markup-like characters in the message are shown literally.
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        // One single filter has to list every accepted extension as "*.ext".
        ASSERT_EQ(panel->nameFilters().size(), 1);
        for (const auto extension : acceptedAudioExtensions)
            EXPECT_TRUE(panel->nameFilters()[0].contains(QStringLiteral("*.") + QString::fromUtf8(extension.data(), extension.size())))
                << extension;
        expectReadable(*panel);

        if (choose) {
            typeName(*panel, QString::fromStdString(recording.string()));
        } else {
            // Escape rejects the panel, which must answer with an empty optional.
            QTest::keyClick(panel, Qt::Key_Escape);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(answered.count, 1);
        EXPECT_EQ(answered.chosen, choose ? std::optional(recording) : std::nullopt);
    }
}

// A second request made while a panel is open is ignored: the first panel stays open and keeps its
// open mode.
TEST(FileDialogs, OnePanelAtATimeAndNoAnswerOnceGone)
{
    Answered first;
    Answered second;
    {
        // Destroying the dialogs while the panel is open must call neither callback, even after
        // the pending events are processed.
        QtFileDialogs dialogs;
        dialogs.chooseAudioFile(first.record());
        auto* panel = dialogs.openPanel();
        dialogs.chooseReportDestination("Restitution — Parcours devis.md", second.record());
        EXPECT_EQ(dialogs.openPanel(), panel);
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 0);
}

} // namespace
} // namespace morvane

// Gives the tests their own HOME with a Documents folder and Qt's offscreen platform, and sets up
// translations, all before any test runs.
int main(int argc, char** argv)
{
    // A home of the test's own, with its documents folder.
    morvane::testsupport::TempFolder home("morvane-dialogs-home");
    // The Documents folder must exist, because the save panel is expected to propose it.
    std::filesystem::create_directories(home / "Documents");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // Headless, also when ctest lists the tests.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Created after the environment changes, so Qt reads the new HOME and the offscreen platform;
    // that setenv passes 0 so that a platform already set in the environment is kept.
    QApplication application(argc, argv);
    QTranslator translations;
    // The translator lives for the whole of main, as long as the application that uses it.
    morvane::prepareApplication(application, translations);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
