// The window with a full library, as the application runs it (the product's
// services, the QML of the module), rendered offscreen by Qt Quick's software
// renderer:
//   - opening an interview of 1 500 passages and 40 findings, from the
//     selection to the first frame painted with it (goal ≤ 150 ms), and the
//     number of passage rows created for it, which must follow the rows that
//     fit in the window, not the passages;
//   - the resident memory of the application with the 60 MiB library open.
//
//   ui_bench <work folder> <repetitions>

#include "application_setup.h"
#include "library_generator.h"
#include "qt_services.h"
#include "qt_file_dialogs.h"
#include "study_library.h"
#include "study_store.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Morvane_UiPlugin)

using namespace morvane;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "ui_bench: %s\n", message.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Resident memory of this process, in MiB.
double residentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// Runs the event loop until the window has painted a frame (or 10 s).
bool nextFrame(QQuickWindow& window)
{
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, [&loop] { loop.exit(1); });
    window.update();
    return loop.exec() == 0;
}

// The passage rows alive in the window: the delegates that carry a passage id.
int passageRows(QQuickItem* item)
{
    int count = 0;
    const auto children = item->childItems();
    for (auto* child : children) {
        if (child->metaObject()->indexOfProperty("segmentId") >= 0)
            ++count;
        count += passageRows(child);
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        die("usage : ui_bench <dossier de travail> <répétitions>");
    const fs::path work = fs::absolute(argv[1]);
    const int repetitions = std::max(1, std::atoi(argv[2]));

    // The library at its usual place under a data home of the benchmark.
    const auto dataHome = work / "data";
    const auto root = dataHome / "Morvane Entretiens";
    fs::remove_all(root);
    fs::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const auto workspace = bench::Generator(bench::workspaceSeed).workspace();
    {
        auto library = StudyLibrary::create(root);
        if (!library)
            die(library.error().message);
        if (auto status = library->save(workspace); !status)
            die(status.error().message);
    }
    const double fileMiB = static_cast<double>(fs::file_size(root / "missions.json")) / (1 << 20);

    QApplication application(argc, argv);
    QTranslator translations;
    prepareApplication(application, translations);
    const double baseMiB = residentMiB();

    // The store outlives the window's engine, as in the application.
    std::unique_ptr<StudyStore> owned;
    QQmlApplicationEngine engine;
    owned = std::make_unique<StudyStore>(StudyServices{std::make_unique<QtFileDialogs>(), makeQtTrash(),
                                                       makeQtClipboard(), makeQtFolderOpener(), makeQtLocations(),
                                                       makeQtMediaFactory()});
    StudyStore& store = *owned;
    if (!store.canWrite())
        die("la bibliothèque ne s’ouvre pas : " + store.errorText().toStdString());

    engine.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&store)}});
    engine.load(QUrl(QStringLiteral("qrc:/Morvane/Ui/Main.qml")));
    if (engine.rootObjects().isEmpty())
        die("la fenêtre ne se charge pas");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window || !nextFrame(*window))
        die("la fenêtre ne se dessine pas");
    // The first mission and its first interview are open.
    const double openMiB = residentMiB();

    // Interviews of the first mission, opened one after the other.
    const auto& interviews = workspace.projects.front().interviews;
    std::vector<double> times;
    int rowsSeen = 0;
    for (int i = 0; i < repetitions; ++i) {
        const auto& next = interviews[static_cast<std::size_t>(i + 1) % interviews.size()];
        QElapsedTimer timer;
        timer.start();
        store.selectInterview(next.id);
        if (!nextFrame(*window))
            die("aucune image après l’ouverture d’un entretien");
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        rowsSeen = std::max(rowsSeen, passageRows(window->contentItem()));
    }
    const double opening = median(times);
    const double goal = 150;
    std::printf("open interview to first frame: %.0f ms (goal ≤ %.0f ms)%s\n", opening, goal,
                opening <= goal ? "" : "  MISSED");
    std::printf("  %zu passages and %zu findings, window %d×%d, software renderer; median of %d\n",
                bench::passagesPerInterview, bench::findingsPerInterview, window->width(), window->height(),
                repetitions);
    // A passage row is at least 60 px high: the window shows fewer than 14,
    // and the list keeps a few more around them.
    const int rowGoal = 40;
    std::printf("passage rows created: %d for %zu passages (goal ≤ %d)%s\n", rowsSeen, bench::passagesPerInterview,
                rowGoal, rowsSeen <= rowGoal ? "" : "  MISSED");
    std::printf("resident memory with the library open: %.0f MiB (library file %.1f MiB; %.0f MiB before "
                "the store and the window)\n",
                openMiB, fileMiB, baseMiB);
    return 0;
}
