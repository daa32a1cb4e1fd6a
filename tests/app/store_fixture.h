#pragma once

// A store on a private data folder and resource folder, with fake platform
// services, fake tool scripts for the real engines, and helpers that run the
// event loop until a job is over.

#include "fakes.h"
#include "study_library.h"
#include "study_records.h"
#include "study_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {
// Readable identifiers in test failures.
inline void PrintTo(const Uuid& id, std::ostream* out) { *out << id.text(); }
} // namespace morvane

namespace morvane::apptest {

namespace fs = std::filesystem;

// Messages the store shows.
inline const std::string openingFailed = "La bibliothèque n’a pas pu être ouverte. Vos fichiers sont conservés. ";
inline const std::string readOnly =
    "La bibliothèque est en lecture seule. Rouvrez l’application après avoir vérifié vos fichiers.";
inline const std::string copying = "Copie de l’entretien sur cet ordinateur…";
inline const std::string transcribing = "Transcription locale… Vous pouvez annuler sans perdre l’audio.";
inline const std::string transcribed = "Transcription conservée. Préparez vos constats, puis vérifiez-les à l’écoute.";
inline const std::string audioKept = "L’audio est conservé. ";
inline const std::string stopped =
    "Traitement arrêté. L’audio, les transcriptions et les constats enregistrés sont conservés.";
inline const std::string noTimedPassages =
    "La transcription n’a pas de repères temporels exploitables. Aucun constat sourcé ne sera généré.";
inline const std::string findingsKept = "Les constats déjà préparés sont conservés. ";
inline const std::string findingsReady =
    "Préparation terminée. Chaque proposition attend votre vérification ; aucune n’est validée automatiquement.";
inline const std::string allExamined =
    "Tous les passages ont été parcourus. Vous pouvez ajouter vos propres constats depuis la transcription.";

// A folder of its own under the system temporary folder, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, std::string_view bytes);
void writeExecutable(const fs::path& path, std::string_view script);
// A mono 16-bit PCM WAVE file at 16 kHz holding a 440 Hz tone.
void writeWav(const fs::path& path, double seconds, double amplitude = 0.3);
// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> entries(const fs::path& folder);
// The workspace the library file under `root` holds, read by a library of its
// own; nothing when it cannot be read.
std::optional<StudyWorkspace> libraryOnDisk(const fs::path& root);

// Cases of parameterised tests print as their `name` field.
template <class Case>
    requires requires(const Case& tested) { std::string_view(tested.name); }
std::ostream& operator<<(std::ostream& out, const Case& tested)
{
    return out << tested.name;
}

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& tested) const
    {
        return tested.param.name;
    }
};

StudySegment passage(double start, double end, std::string text, std::string speaker = "");

class StoreTest : public ::testing::Test {
protected:
    StoreTest();
    ~StoreTest() override;

    fs::path dataFolder() const { return folder_.path() / "data"; }
    fs::path libraryRoot() const { return dataFolder() / "Morvane Entretiens"; }
    fs::path audioFolder() const { return libraryRoot() / "Audio"; }
    fs::path resources() const { return folder_.path() / "resources"; }
    fs::path userFiles() const { return folder_.path() / "files"; }
    fs::path workFolder() const { return folder_.path() / "work"; }
    fs::path trashFolder() const { return folder_.path() / "trash"; }

    // Creates the store (replacing a running one) with fresh fakes; the
    // options are filled with the test's work folder and short delays. The
    // players come from `media`, or from the fake clock's factory.
    StudyStore& start(std::unique_ptr<MediaFactory> media = nullptr);
    // Destroys the store, as quitting does.
    void quit();
    StudyStore& store() { return *store_; }

    // Writes the workspace into the library before the store starts.
    void seedLibrary(const StudyWorkspace& workspace);
    // Copies a generated recording into the library's Audio folder under the
    // interview's id and returns the stored name.
    std::string seedAudio(const Uuid& interviewID);
    // A mission with one interview per entry of `interviews`, each with an
    // audio copy and the given passages.
    StudyProject seedMission(const std::string& title, std::vector<std::vector<StudySegment>> interviews,
                             const std::string& objective = "Comprendre le parcours.");

    // Fake tools at the places the store looks for them.
    void installSpeechTool();
    void installCompletionTool();
    // Behaviour of the fake speech tool: "ok", "nosegments", "sleep", or
    // "gate" (answers as "ok" once openSpeechGate was called).
    void setSpeechMode(std::string_view mode);
    void openSpeechGate();
    // Behaviour of the fake completion tool on its n-th call (from 1): "ok",
    // "empty", "garbage" or "sleep".
    void setCompletionMode(int call, std::string_view mode);
    int speechCalls() const;
    int completionCalls() const;
    // The prompt file the fake completion tool received on its n-th call.
    std::string completionPrompt(int call) const;
    // The process id of a fake tool that went to sleep, once it is asleep.
    int sleepingTool(const fs::path& toolFolder) const;
    // The example mission files of the repository, copied into the resources.
    void installExample();

    // Applies every result the background steps have posted, once they are done.
    void deliver();
    // Runs the event loop until no job is running (bounded; fails the test
    // when the job does not end).
    void pump();
    // Delivers results until the condition holds; false when it never does.
    bool pumpUntil(const std::function<bool()>& condition);
    // Advances the fake clock by one timer interval (120 ms) and fires the
    // playback timer if one runs. False when no timer was running.
    bool tick();

    const StudyProject& projectNamed(const std::string& title);

    TemporaryFolder folder_;
    std::shared_ptr<MediaState> media_ = std::make_shared<MediaState>();
    StoreOptions options_;
    std::unique_ptr<StudyStore> store_;

    // The fakes handed to the running store (owned by it).
    FakeDialogs* dialogs_ = nullptr;
    FakeTrash* trash_ = nullptr;
    FakeClipboard* clipboard_ = nullptr;
    FakeFolderOpener* folders_ = nullptr;
    FakeLocations* locations_ = nullptr;
};

} // namespace morvane::apptest
