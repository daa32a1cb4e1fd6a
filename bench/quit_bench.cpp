// Quitting while an import copies a long recording into the library, as the
// application quits (the store goes with its window):
//   - the time the store takes to go, from the middle of the copy
//     (goal ≤ 0.5 s: quitting is never delayed noticeably);
//   - the files left in "Audio" that no interview references (goal 0);
//   - for comparison, the time one whole copy of the same file takes.
// The recording is a sparse file (reading it costs nothing; the copy writes
// every byte).
//
//   quit_bench <work folder> <repetitions> [MiB, 1536 by default]

#include "qt_services.h"
#include "study_library.h"
#include "study_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "quit_bench: %s\n", message.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The open panel answers the recording at once.
class ChosenFile final : public FileDialogs {
public:
    explicit ChosenFile(fs::path file) : file_(std::move(file)) {}
    void chooseAudioFile(Answer answer) override { answer(file_); }
    void chooseReportDestination(const std::string&, Answer answer) override { answer(std::nullopt); }

private:
    fs::path file_;
};

// Files of "Audio" that no interview of the library on disk references.
std::size_t unreferenced(const fs::path& root)
{
    auto library = StudyLibrary::create(root);
    if (!library)
        die(library.error().message);
    auto workspace = library->load();
    if (!workspace)
        die(workspace.error().message);
    std::set<std::string> referenced;
    for (const auto& project : workspace->projects)
        for (const auto& interview : project.interviews)
            referenced.insert(interview.audioFilename);
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(root / "Audio"))
        count += referenced.contains(entry.path().filename().string()) ? 0 : 1;
    return count;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        die("usage: quit_bench <work folder> <repetitions> [MiB]");
    const fs::path work = argv[1];
    const int repetitions = std::max(1, std::atoi(argv[2]));
    const std::uintmax_t mebibytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1536;

    fs::create_directories(work);
    const auto recording = work / "Long entretien.wav";
    {
        std::ofstream create(recording, std::ios::binary);
    }
    fs::resize_file(recording, mebibytes << 20);
    const auto dataHome = work / "data";
    const auto root = dataHome / "Morvane Entretiens";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    QCoreApplication application(argc, argv);

    std::vector<double> quits;
    std::vector<double> copies;
    std::size_t leftovers = 0;
    for (int run = 0; run < repetitions; ++run) {
        fs::remove_all(root);
        auto store = std::make_unique<StudyStore>(StudyServices{std::make_unique<ChosenFile>(recording), makeQtTrash(),
                                                                makeQtClipboard(), makeQtFolderOpener(),
                                                                makeQtLocations(), makeQtMediaFactory()});
        if (!store->canWrite() || !store->createProject("Mesure", ""))
            die("la bibliothèque ne s’ouvre pas : " + store->errorText().toStdString());
        store->importAudio();
        if (!store->busy())
            die("l’import n’a pas commencé : " + store->errorText().toStdString());
        // Into the copy: a quarter of the file written.
        const auto media = root / "Audio";
        for (;;) {
            std::uintmax_t written = 0;
            for (const auto& entry : fs::directory_iterator(media))
                written = std::max(written, entry.file_size());
            if (written >= (mebibytes << 20) / 4)
                break;
            if (!store->busy())
                die("la copie s’est terminée avant la mesure");
            QThread::msleep(5);
        }
        QElapsedTimer timer;
        timer.start();
        store.reset();
        quits.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        leftovers += unreferenced(root);

        // One whole copy, for comparison.
        fs::remove_all(root);
        auto library = StudyLibrary::create(root);
        if (!library)
            die(library.error().message);
        timer.restart();
        if (auto copied = library->copyAudio(recording, Uuid::random()); !copied)
            die(copied.error().message);
        copies.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    fs::remove_all(root);
    fs::remove(recording);

    const double quit = median(quits);
    std::printf("quit during an import copy: %.3f s (goal ≤ 0.5 s)%s\n", quit, quit <= 0.5 ? "" : " MISSED");
    std::printf("  unreferenced files left in Audio: %zu over %d runs (goal 0)%s\n", leftovers, repetitions,
                leftovers == 0 ? "" : " MISSED");
    std::printf("  one whole copy of %ju MiB: %.3f s\n", mebibytes, median(copies));
    return 0;
}
