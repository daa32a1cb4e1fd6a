// The whole application as a consultant uses it, through its window only:
// the product's window (the QML root of main.cpp) on a real store with the
// product's platform services, except the file dialogs, which answer paths
// the test chose. The library is created in a data home of the test
// (XDG_DATA_HOME); the resource folder holds the real speech and completion
// tools and tiny models under their product names, as a packaged application
// does. Every step is a mouse click on a control found in the item tree (by
// Accessible.name or objectName) or keys typed into the focused field; the
// results are read from the window, the store and the files.
//
// Run with --offline inside a network namespace without interfaces (the
// ui_walkthrough_offline ctest test): a first test then proves that the
// namespace has no usable network, and the walkthrough shows that nothing
// needs one.

#include "event_wait.h"
#include "fakes.h"
#include "real_tools.h"
#include "store_fixture.h"

#include "application_setup.h"
#include "qt_services.h"
#include "study_formatting.h"
#include "study_library.h"
#include "study_store.h"

#include <QApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTranslator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Morvane_UiPlugin)

namespace morvane::walkthrough {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Set by main: the folder of this run (data home, resources, the user's
// files) and whether the program runs in a network namespace without network.
fs::path testHome;
bool offline = false;

const std::string speech = "Bonjour, merci d’avoir accepté cet entretien. Pouvez-vous me raconter votre dernier "
                           "achat en ligne ? J’ai commandé un canapé le soir, depuis mon téléphone. Le paiement a "
                           "échoué deux fois, alors j’ai abandonné.";
constexpr const char* fixedMarker = "[MORVANE_ETUDE_2C4B9F1D]";

// What the consultant types (typographic apostrophes included).
const QString missionTitle = QStringLiteral("Parcours de commande");
const QString missionQuestion = QStringLiteral("Pourquoi les clients abandonnent-ils leur panier ?");
const QString correction = QStringLiteral("Le paiement a échoué deux fois, alors j’ai abandonné.");
const QString findingTitle = QStringLiteral("Paiement refusé");
const QString findingObservation = QStringLiteral("Deux échecs de paiement suffisent à faire renoncer à l’achat.");

const std::string transcribing = "Transcription locale… Vous pouvez annuler sans perdre l’audio.";
const std::string findingsReady =
    "Préparation terminée. Chaque proposition attend votre vérification ; aucune n’est validée automatiquement.";
const std::string exported = "Restitution exportée. Les brouillons et fichiers audio ne sont pas inclus.";

// The product's locations, except the resource folder, which is the test's
// (the product looks beside its executable).
class TestResources final : public Locations {
public:
    explicit TestResources(fs::path resources) : resources_(std::move(resources)) {}
    std::optional<fs::path> resourceFolder() override { return resources_; }
    Expected<fs::path> dataFolder() override { return product_->dataFolder(); }

private:
    fs::path resources_;
    std::unique_ptr<Locations> product_ = makeQtLocations();
};

// The Accessible.name of an item, if it has one.
QString accessibleName(const QQuickItem* item)
{
    for (const QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    }
    return {};
}

// The first visible item under `root` (itself included, depth first, in
// stacking order) that matches.
QQuickItem* findVisible(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
{
    if (root == nullptr || !root->isVisible())
        return nullptr;
    if (matches(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (auto* found = findVisible(child, matches))
            return found;
    }
    return nullptr;
}

std::vector<QQuickItem*> allVisible(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
{
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        if (!item->isVisible())
            return;
        if (matches(item))
            found.push_back(item);
        for (QQuickItem* child : item->childItems())
            visit(child);
    };
    if (root != nullptr)
        visit(root);
    return found;
}

auto named(const QString& objectName)
{
    return [objectName](QQuickItem* item) { return item->objectName() == objectName; };
}

auto labelled(const QString& name)
{
    return [name](QQuickItem* item) { return accessibleName(item) == name; };
}

QString textOf(const QQuickItem* item) { return item == nullptr ? QString() : item->property("text").toString(); }

class Walkthrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        started_ = std::chrono::steady_clock::now();
        // The resource folder of a packaged application, on the real tools
        // and the tiny models the ctest setup prepared.
        fs::create_directories(resources() / "engine");
        fs::create_directories(resources() / "rewriter");
        fs::create_directories(resources() / "models");
        fs::create_symlink(realtools::prepared("WHISPER_CLI"), resources() / "engine" / "whisper-cli");
        fs::create_symlink(realtools::prepared("MORVANE_TINY_WHISPER"),
                           resources() / "models" / "ggml-large-v3-turbo-q5_0.bin");
        fs::create_symlink(realtools::prepared("LLAMA_COMPLETION"), resources() / "rewriter" / "llama-completion");
        // A model scripted to answer one finding citing the first passage,
        // ended by the marker the store is given below.
        fs::create_symlink(realtools::prepared("MORVANE_SCRIPTED_LLAMA_FINDINGS_MARKED"),
                           resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");

        // The recording the consultant imports: French speech, as AAC.
        fs::create_directories(userFiles());
        const auto spoken = userFiles() / "parole.wav";
        realtools::speakFrench(spoken, speech);
        recording_ = userFiles() / "Entretien client.m4a";
        realtools::mustRun({"ffmpeg", "-nostdin", "-y", "-i", spoken.string(), "-c:a", "aac", recording_.string()},
                           userFiles() / "aac.log");

        auto dialogs = std::make_unique<apptest::FakeDialogs>();
        dialogs_ = dialogs.get();
        StudyServices services{std::move(dialogs),
                               makeQtTrash(),
                               makeQtClipboard(),
                               makeQtFolderOpener(),
                               std::make_unique<TestResources>(resources()),
                               makeQtMediaFactory()};
        StoreOptions options;
        options.analysisMarkers = [] { return std::string(fixedMarker); };
        // The machine's temperature is not what this walkthrough is about.
        options.rewriter.thermalState = [] { return ThermalState::nominal; };
        store_ = std::make_unique<StudyStore>(std::move(services), std::move(options));

        engine_ = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(engine_.get(), &QQmlEngine::warnings, engine_.get(), [this](const QList<QQmlError>& list) {
            for (const auto& warning : list)
                qmlWarnings_.push_back(warning.toString().toStdString());
        });
        engine_->setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(store_.get())}});
        engine_->load(QUrl(QStringLiteral("qrc:/Morvane/Ui/Main.qml")));
        ASSERT_FALSE(engine_->rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(nextFrame());
    }

    void TearDown() override
    {
        // As main.cpp: the store outlives the window's engine.
        engine_.reset();
        store_.reset();
        QCoreApplication::sendPostedEvents();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
        std::cout << "The walkthrough took " << took.count() << " s" << (offline ? " (offline)" : "") << std::endl;
    }

    static fs::path resources() { return testHome / "resources"; }
    static fs::path userFiles() { return testHome / "files"; }

    StudyStore& store() { return *store_; }
    QQuickItem* content() const { return window_->contentItem(); }

    // Runs the event loop until the window has drawn a frame, so that every
    // pending layout is done and what the test reads or clicks is in place.
    bool nextFrame()
    {
        bool drawn = false;
        auto connection = QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [&] { drawn = true; });
        window_->update();
        const bool done = apptest::spinUntil([&] { return drawn; }, 30s);
        QObject::disconnect(connection);
        return done;
    }

    // The first visible item that matches once the window drew it, waiting
    // for it to appear.
    QQuickItem* waitFor(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches,
                        std::chrono::milliseconds limit = 30s)
    {
        QQuickItem* found = nullptr;
        apptest::spinUntil(
            [&] {
                found = findVisible(root, matches);
                return found != nullptr;
            },
            limit);
        if (found != nullptr && !nextFrame())
            return nullptr;
        return findVisible(root, matches);
    }
    QQuickItem* waitFor(const std::function<bool(QQuickItem*)>& matches) { return waitFor(content(), matches); }

    // A left click at the centre of the item, as the mouse gives it.
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(nextFrame());
        ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString();
        ASSERT_TRUE(item->isEnabled()) << "disabled: " << item->objectName().toStdString() << " "
                                       << accessibleName(item).toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        ASSERT_TRUE(QRectF(0, 0, window_->width(), window_->height()).contains(centre))
            << "outside the window: " << centre.x() << "," << centre.y();
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Keys typed into the field that has the focus, one character at a time
    // (Qt 6.4's QTest has no keyClicks for a window).
    void type(const QString& text)
    {
        for (const QChar character : text) {
            const auto key = character.unicode() < 0x80 ? QTest::asciiToKey(static_cast<char>(character.unicode()))
                                                        : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, window_, key, QString(character), Qt::NoModifier);
        }
    }

    // Clicks into a field (the editor of a LabeledInput), selects what it
    // holds and types over it.
    void fill(QQuickItem* labeledInput, const QString& text)
    {
        ASSERT_NE(labeledInput, nullptr);
        auto* editor = labeledInput->property("editor").value<QQuickItem*>();
        ASSERT_NE(editor, nullptr);
        ASSERT_NO_FATAL_FAILURE(click(editor));
        ASSERT_TRUE(editor->hasActiveFocus()) << labeledInput->objectName().toStdString();
        QTest::keyClick(window_, Qt::Key_A, Qt::ControlModifier);
        type(text);
        ASSERT_EQ(textOf(editor), text);
        ASSERT_EQ(textOf(labeledInput), text);
    }

    // A sheet of the window (a Popup) by its objectName.
    QObject* sheet(const char* objectName) const
    {
        return window_->findChild<QObject*>(QString::fromLatin1(objectName));
    }
    QQuickItem* openedSheet(const char* objectName)
    {
        auto* popup = sheet(objectName);
        if (popup == nullptr || !apptest::spinUntil([&] { return popup->property("opened").toBool(); }, 30s))
            return nullptr;
        return popup->property("contentItem").value<QQuickItem*>();
    }
    bool closed(const char* objectName)
    {
        auto* popup = sheet(objectName);
        return popup != nullptr && apptest::spinUntil([&] { return !popup->property("visible").toBool(); }, 30s);
    }

    void screenshot(const char* name)
    {
        ASSERT_TRUE(nextFrame());
        const fs::path folder(MORVANE_SCREENSHOTS);
        fs::create_directories(folder);
        const auto image = window_->grabWindow();
        ASSERT_FALSE(image.isNull());
        const auto file = folder / (std::string("walkthrough-") + name + (offline ? "-offline" : "") + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
    }

    // The passage rows of the source pane the list has created.
    QQuickItem* passageRow(int index)
    {
        return waitFor(passageList_, [index](QQuickItem* item) {
            return item->objectName() == QLatin1String("passageRow") && item->property("index").toInt() == index;
        });
    }

    // The workspace the library file holds, read by a library of its own.
    std::optional<StudyWorkspace> onDisk() const { return apptest::libraryOnDisk(store_->root()); }

    const StudyInterview& interview() { return *store_->interview(); }

public:
    // The steps of the walkthrough, in order.
    void createMission();
    void importRecording();
    void waitForPassages();
    void listenAndCorrect();
    void writeFinding();
    void prepareFindings();
    void exportReport();

protected:
    std::chrono::steady_clock::time_point started_;
    fs::path recording_;
    apptest::FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<StudyStore> store_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    std::vector<std::string> qmlWarnings_;

    QQuickItem* passageList_ = nullptr;
    QString correctedSegment_;
};

void Walkthrough::createMission()
{
    ASSERT_NE(waitFor(named(QStringLiteral("welcomeScreen"))), nullptr) << "the welcome screen shows first";
    EXPECT_EQ(store().root().parent_path(), testHome / "data") << "the library is made in the data home";
    EXPECT_TRUE(store().workspace().projects.empty());
    EXPECT_TRUE(store().canWrite());
    EXPECT_TRUE(store().engineAvailable()) << "the resource folder holds the speech tool and its model";
    ASSERT_NO_FATAL_FAILURE(click(waitFor(labelled(QStringLiteral("Créer ma première mission")))));

    auto* form = openedSheet("newMissionSheet");
    ASSERT_NE(form, nullptr);
    auto* title = waitFor(form, named(QStringLiteral("titleInput")));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->property("editor").value<QQuickItem*>()->hasActiveFocus()) << "the name is asked first";
    ASSERT_NO_FATAL_FAILURE(fill(title, missionTitle));
    ASSERT_NO_FATAL_FAILURE(fill(waitFor(form, named(QStringLiteral("objectiveInput"))), missionQuestion));
    ASSERT_NO_FATAL_FAILURE(click(waitFor(form, labelled(QStringLiteral("Créer la mission")))));
    ASSERT_TRUE(closed("newMissionSheet"));

    ASSERT_NE(store().project(), nullptr);
    EXPECT_EQ(store().project()->title, missionTitle.toStdString());
    EXPECT_EQ(store().project()->objective, missionQuestion.toStdString());
    EXPECT_EQ(textOf(waitFor(named(QStringLiteral("missionTitle")))), missionTitle);
    EXPECT_EQ(textOf(waitFor(named(QStringLiteral("missionObjective")))), missionQuestion);
    const auto saved = onDisk();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->projects.size(), 1U);
    EXPECT_EQ(saved->projects[0].title, missionTitle.toStdString());
}

void Walkthrough::importRecording()
{
    ASSERT_NE(waitFor(named(QStringLiteral("emptyMissionScreen"))), nullptr);
    dialogs_->audioChoice = recording_;
    ASSERT_NO_FATAL_FAILURE(click(waitFor(labelled(QStringLiteral("Choisir un audio…")))));
    EXPECT_EQ(dialogs_->audioPanels, 1);
    ASSERT_TRUE(store().busy()) << "the import starts at once";
    // Read at once, before the event loop runs again: the footer shows the
    // job and its cancel button.
    auto* footer = findVisible(content(), named(QStringLiteral("footer")));
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(textOf(findVisible(footer, named(QStringLiteral("footerText")))).toStdString(), store().progress());
    EXPECT_NE(findVisible(footer, labelled(QStringLiteral("Annuler"))), nullptr);
}

void Walkthrough::waitForPassages()
{
    auto* footerText = waitFor(named(QStringLiteral("footerText")));
    ASSERT_NE(footerText, nullptr);
    auto* footer = waitFor(named(QStringLiteral("footer")));
    ASSERT_NE(footer, nullptr);
    auto cancelShown = [&] { return findVisible(footer, labelled(QStringLiteral("Annuler"))) != nullptr; };

    // What the footer shows while the job runs, seen every few milliseconds.
    bool sawTranscribing = false;
    std::vector<std::string> withoutCancel;
    const bool finished = apptest::spinUntil(
        [&] {
            if (store().busy()) {
                const auto shown = textOf(footerText).toStdString();
                if (shown == transcribing && cancelShown())
                    sawTranscribing = true;
                if (!cancelShown())
                    withoutCancel.push_back(shown);
            }
            return !store().busy();
        },
        600s);
    ASSERT_TRUE(finished) << "still " << store().progress();
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();
    EXPECT_TRUE(sawTranscribing) << "the footer shows the transcription with « Annuler »";
    EXPECT_THAT(withoutCancel, IsEmpty()) << "« Annuler » stays while the job runs";
    ASSERT_TRUE(nextFrame());
    EXPECT_FALSE(cancelShown());

    ASSERT_NE(store().interview(), nullptr);
    const auto& passages = interview().segments;
    ASSERT_FALSE(passages.empty());
    EXPECT_EQ(interview().title, "Entretien client");
    ASSERT_NE(waitFor(named(QStringLiteral("interviewScreen"))), nullptr);
    EXPECT_EQ(textOf(waitFor(named(QStringLiteral("passageCount")))),
              QStringLiteral("%1 passages").arg(passages.size()));
    passageList_ = waitFor(named(QStringLiteral("passageList")));
    ASSERT_NE(passageList_, nullptr);
    const auto rows = allVisible(passageList_, named(QStringLiteral("passageRow")));
    ASSERT_FALSE(rows.empty());
    for (auto* row : rows) {
        const auto index = row->property("index").toInt();
        ASSERT_LT(static_cast<std::size_t>(index), passages.size());
        auto* text = findVisible(row, named(QStringLiteral("passageText")));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("plainText").toString(),
                  QString::fromStdString(passages[static_cast<std::size_t>(index)].text));
        EXPECT_EQ(findVisible(row, named(QStringLiteral("passageCorrected"))), nullptr);
    }
    EXPECT_EQ(textOf(footerText).toStdString(), store().noticeText().toStdString());
    ASSERT_NO_FATAL_FAILURE(screenshot("transcribed"));
}

void Walkthrough::listenAndCorrect()
{
    const auto first = interview().segments[0];
    auto* row = passageRow(0);
    ASSERT_NE(row, nullptr);

    // Re-listens to the passage through the product's player: it plays,
    // then pauses by itself at the passage's end.
    ASSERT_NO_FATAL_FAILURE(click(waitFor(row, named(QStringLiteral("passagePlayButton")))));
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();
    EXPECT_TRUE(store().playing());
    EXPECT_EQ(store().playingSegmentID(), first.id);
    ASSERT_TRUE(apptest::spinUntil([&] { return !store().playing(); }, 120s)) << "the passage never ended";
    EXPECT_EQ(store().errorText(), QString()) << store().errorText().toStdString();
    // It stopped at the passage's end, or at the audio's when the passage
    // reaches it (the speech tool's times and the player's decoding of the
    // AAC padding differ by a few hundredths), within a tick or so.
    ASSERT_NE(store().player(), nullptr);
    const double reachable = std::min(first.end, store().player()->duration());
    EXPECT_GE(store().playhead(), reachable - 0.5);
    EXPECT_LE(store().playhead(), first.end + 0.5);

    ASSERT_NO_FATAL_FAILURE(click(waitFor(row, labelled(QStringLiteral("Corriger ce passage")))));
    auto* form = openedSheet("segmentSheet");
    ASSERT_NE(form, nullptr);
    auto* text = waitFor(form, named(QStringLiteral("textInput")));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textOf(text).toStdString(), first.text) << "the sheet opens on the passage";
    ASSERT_NO_FATAL_FAILURE(fill(text, correction));
    ASSERT_NO_FATAL_FAILURE(click(waitFor(form, labelled(QStringLiteral("Enregistrer la correction")))));
    ASSERT_TRUE(closed("segmentSheet"));
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();

    row = passageRow(0);
    ASSERT_NE(row, nullptr);
    auto* mark = waitFor(row, named(QStringLiteral("passageCorrected")));
    ASSERT_NE(mark, nullptr) << "the row shows that it was corrected";
    EXPECT_EQ(textOf(mark), QStringLiteral("Transcription corrigée"));
    auto* shown = findVisible(row, named(QStringLiteral("passageText")));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("plainText").toString(), correction);

    const auto saved = onDisk();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->projects.size(), 1U);
    ASSERT_EQ(saved->projects[0].interviews.size(), 1U);
    const auto& kept = saved->projects[0].interviews[0].segments[0];
    EXPECT_EQ(kept.id, first.id);
    EXPECT_EQ(kept.text, correction.toStdString()) << "the library file holds the correction";
    EXPECT_EQ(kept.originalText, first.originalText) << "and what was recognised";
    correctedSegment_ = QString::fromStdString(first.id.text());
}

void Walkthrough::writeFinding()
{
    auto* row = passageRow(0);
    ASSERT_NE(row, nullptr);
    ASSERT_NO_FATAL_FAILURE(click(waitFor(row, labelled(QStringLiteral("Créer un constat depuis ce passage")))));
    auto* form = openedSheet("findingSheet");
    ASSERT_NE(form, nullptr);
    ASSERT_NO_FATAL_FAILURE(fill(waitFor(form, named(QStringLiteral("titleInput"))), findingTitle));
    ASSERT_NO_FATAL_FAILURE(fill(waitFor(form, named(QStringLiteral("observationInput"))), findingObservation));
    auto* verified = waitFor(form, labelled(QStringLiteral("J’ai vérifié ce constat et ses sources.")));
    ASSERT_NO_FATAL_FAILURE(click(verified));
    EXPECT_TRUE(verified->property("checked").toBool());
    ASSERT_NO_FATAL_FAILURE(click(waitFor(form, labelled(QStringLiteral("Valider pour la restitution")))));
    ASSERT_TRUE(closed("findingSheet"));
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();

    ASSERT_EQ(interview().findings.size(), 1U);
    const auto& finding = interview().findings[0];
    EXPECT_EQ(finding.title, findingTitle.toStdString());
    EXPECT_EQ(finding.observation, findingObservation.toStdString());
    EXPECT_TRUE(finding.verified);
    EXPECT_FALSE(finding.assisted);
    ASSERT_EQ(finding.sourceIDs.size(), 1U);
    EXPECT_EQ(QString::fromStdString(finding.sourceIDs[0].text()), correctedSegment_);

    auto* card = waitFor([](QQuickItem* item) {
        return item->objectName() == QLatin1String("findingCard")
               && textOf(findVisible(item, named(QStringLiteral("findingTitle")))) == findingTitle;
    });
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(textOf(findVisible(card, named(QStringLiteral("findingStatus")))), QStringLiteral("VALIDÉ PAR VOUS"));
    EXPECT_EQ(textOf(findVisible(card, named(QStringLiteral("findingOrigin")))), QStringLiteral("Votre note"));
    EXPECT_EQ(textOf(findVisible(card, named(QStringLiteral("findingSourceQuote")))),
              QStringLiteral("« %1 »").arg(correction));
}

void Walkthrough::prepareFindings()
{
    auto* prepare = waitFor(named(QStringLiteral("preparationButton")));
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(accessibleName(prepare), QStringLiteral("Préparer les constats"));
    ASSERT_NO_FATAL_FAILURE(click(prepare));
    ASSERT_TRUE(store().busy());
    auto* footer = waitFor(named(QStringLiteral("footer")));
    ASSERT_NE(footer, nullptr);
    EXPECT_THAT(textOf(findVisible(footer, named(QStringLiteral("footerText")))).toStdString(),
                ::testing::StartsWith("Préparation des constats · passage 1 sur "));
    EXPECT_NE(findVisible(footer, labelled(QStringLiteral("Annuler"))), nullptr);
    EXPECT_NE(findVisible(footer, named(QStringLiteral("footerProgress"))), nullptr) << "the preparation has a bar";

    ASSERT_TRUE(apptest::spinUntil([&] { return !store().busy(); }, 600s)) << "still " << store().progress();
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();
    EXPECT_EQ(store().noticeText().toStdString(), findingsReady);
    ASSERT_EQ(interview().findings.size(), 2U);
    EXPECT_TRUE(interview().findings[0].verified) << "the consultant's finding is untouched";
    const auto& proposal = interview().findings[1];
    EXPECT_EQ(proposal.title, "Accueil");
    EXPECT_FALSE(proposal.verified);
    EXPECT_TRUE(proposal.assisted);

    auto* card = waitFor([](QQuickItem* item) {
        return item->objectName() == QLatin1String("findingCard")
               && textOf(findVisible(item, named(QStringLiteral("findingTitle")))) == QLatin1String("Accueil");
    });
    ASSERT_NE(card, nullptr) << "the proposal shows as a card";
    EXPECT_EQ(textOf(findVisible(card, named(QStringLiteral("findingStatus")))), QStringLiteral("À VÉRIFIER"));
    EXPECT_EQ(textOf(findVisible(card, named(QStringLiteral("findingOrigin")))), QStringLiteral("Proposition"));
    EXPECT_EQ(textOf(waitFor(named(QStringLiteral("draftCount")))), QStringLiteral("1 à vérifier"));
}

void Walkthrough::exportReport()
{
    ASSERT_NO_FATAL_FAILURE(click(waitFor(labelled(QStringLiteral("Restitution")))));
    auto* report = waitFor(named(QStringLiteral("reportScreen")));
    ASSERT_NE(report, nullptr);
    const auto blocks = allVisible(report, named(QStringLiteral("reportBlock")));
    ASSERT_EQ(blocks.size(), 1U) << "only the validated finding";
    EXPECT_EQ(textOf(findVisible(blocks[0], named(QStringLiteral("reportBlockTitle")))), findingTitle);

    const auto destination = userFiles() / "restitution.md";
    dialogs_->reportChoice = destination;
    ASSERT_NO_FATAL_FAILURE(click(waitFor(report, labelled(QStringLiteral("Exporter .md")))));
    ASSERT_EQ(store().errorText(), QString()) << store().errorText().toStdString();
    EXPECT_EQ(store().noticeText().toStdString(), exported);
    ASSERT_EQ(dialogs_->proposedNames.size(), 1U);
    EXPECT_EQ(dialogs_->proposedNames[0], "Restitution — " + missionTitle.toStdString() + ".md");

    ASSERT_TRUE(fs::exists(destination));
    const auto markdown = apptest::readFile(destination);
    const auto saved = onDisk();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->projects.size(), 1U);
    EXPECT_EQ(markdown, StudyFormatting::report(saved->projects[0])) << "the report of the saved mission";

    const auto& passage = saved->projects[0].interviews[0].segments[0];
    EXPECT_THAT(markdown, HasSubstr("### " + findingTitle.toStdString() + "\n\n" + findingObservation.toStdString()));
    EXPECT_THAT(markdown, HasSubstr("**Source " + StudyFormatting::time(passage.start) + "–"
                                    + StudyFormatting::time(passage.end) + " · Voix non attribuée**\n\n> "
                                    + correction.toStdString() + "\n"))
        << "the corrected passage, quoted with its times";
    EXPECT_THAT(markdown, Not(HasSubstr("Accueil"))) << "the proposal was not validated";
    EXPECT_THAT(markdown, HasSubstr("1 constat(s) à vérifier exclu(s) de cette restitution."));
    ASSERT_NO_FATAL_FAILURE(screenshot("report"));
}

// Only when the program runs in its network namespace: there must be no
// network to reach, so that the walkthrough proves it needs none.
TEST(OfflineNamespace, HasNoInterfaceUpAndReachesNothing)
{
    if (!offline)
        GTEST_SKIP() << "runs with --offline, inside a network namespace";
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0) << std::strerror(errno);
    std::vector<std::string> names;
    std::vector<std::string> up;
    for (auto* entry = list; entry != nullptr; entry = entry->ifa_next) {
        names.emplace_back(entry->ifa_name);
        if ((entry->ifa_flags & IFF_UP) != 0)
            up.emplace_back(entry->ifa_name);
    }
    ::freeifaddrs(list);
    EXPECT_THAT(up, IsEmpty()) << "interfaces up in the namespace";
    EXPECT_THAT(names, ::testing::Each("lo"));

    // A public address fails at once: no route at all.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0) << std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    ASSERT_EQ(::inet_pton(AF_INET, "1.1.1.1", &address.sin_addr), 1);
    const int connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(socket);
    EXPECT_EQ(connected, -1);
    EXPECT_EQ(error, ENETUNREACH) << std::strerror(error);
}

TEST_F(Walkthrough, FromTheWelcomeScreenToAnExportedReport)
{
    // Each step in turn, with how long it took (for information only).
    const auto step = [this](const char* name, void (Walkthrough::*run)()) {
        SCOPED_TRACE(name);
        const auto begun = std::chrono::steady_clock::now();
        (this->*run)();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
        std::cout << "  " << name << ": " << took.count() << " s" << std::endl;
        return !HasFatalFailure();
    };
    if (!step("1. creating the first mission", &Walkthrough::createMission)
        || !step("2. choosing the recording", &Walkthrough::importRecording)
        || !step("3. the transcription", &Walkthrough::waitForPassages)
        || !step("4. listening to a passage and correcting it", &Walkthrough::listenAndCorrect)
        || !step("5. a finding written from the passage", &Walkthrough::writeFinding)
        || !step("6. the prepared findings", &Walkthrough::prepareFindings)
        || !step("7. the report", &Walkthrough::exportReport))
        return;
    EXPECT_THAT(qmlWarnings_, IsEmpty()) << "the window reported errors";
}

} // namespace
} // namespace morvane::walkthrough

int main(int argc, char** argv)
{
    using morvane::walkthrough::offline;
    using morvane::walkthrough::testHome;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--offline") == 0)
            offline = true;
        else
            arguments.push_back(argv[i]);
    }
    argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();

    // Everything the run writes goes under a folder of its own: the data home
    // (the library, the Trash) and the temporary files of the tools.
    std::string pattern = (std::filesystem::temp_directory_path() / "walkthrough-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "mkdtemp failed: " << std::strerror(errno) << "\n";
        return 1;
    }
    testHome = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(testHome / "data");
    std::filesystem::create_directories(testHome / "tmp");
    ::setenv("XDG_DATA_HOME", (testHome / "data").c_str(), 1);
    ::setenv("TMPDIR", (testHome / "tmp").c_str(), 1);
    // No real audio output, whatever the machine has (as the real player
    // tests): every real GStreamer audio sink is ranked out, so the automatic
    // sink falls back to its fake sink, and the sound server is pointed at
    // nothing. Both before the media backend starts.
    ::setenv("GST_PLUGIN_FEATURE_RANK",
             "pulsesink:NONE,pipewiresink:NONE,alsasink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE,"
             "openalsink:NONE,sdlaudiosink:NONE",
             1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/morvane-test-no-sound-server", 1);

    int status = 0;
    {
        // As main.cpp.
        QApplication application(argc, argv);
        QTranslator translations;
        morvane::prepareApplication(application, translations);

        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(testHome, ignored);
    return status;
}
