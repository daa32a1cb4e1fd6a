// Speed and memory of the library file against the floor the machine allows.
//
//   model_bench <work folder> [repetitions]
//
// Builds a workspace of realistic shape whose file is about 60 MiB, then
// measures, as medians over the repetitions:
//   - save: StudyLibrary::save onto an existing file (validate, encode, read
//     and compare the current file, backup and new file each written through a
//     temporary file, fsync, rename and fsync of the folder), against writing
//     the same two files' bytes the same durable way and nothing else;
//   - load: StudyLibrary::load (read, decode, validate) against reading the
//     file and parsing it with simdjson's DOM parser;
//   - the peak memory of a process that only loads, against the file size;
//   - for the choice of JSON library, the parse time of the same file with
//     RapidJSON.
// Prints one line per goal ("name: ratio (goal ≤ x)") and indented details.
// The work folder must be on a real disk (not tmpfs), as a user's library is.

#include "library_generator.h"
#include "study_json.h"
#include "study_library.h"
#include "study_validation.h"

#include <rapidjson/document.h>
#include <simdjson.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {


[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "model_bench: %s\n", message.c_str());
    std::exit(1);
}


// ---------------------------------------------------------------------------
// Timing and the floors.

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void check(bool ok, const char* what)
{
    if (!ok)
        die(std::string(what) + " : " + std::strerror(errno));
}

void fsyncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0 && ::fsync(fd) == 0 && ::close(fd) == 0, "fsync du dossier");
}

// The least a durable atomic replacement costs: temporary file, write, fsync,
// rename, fsync of the folder.
void durableWrite(const fs::path& folder, const std::string& name, std::string_view bytes)
{
    const auto temporary = folder / (".floor-" + name);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "création du fichier temporaire");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(written > 0, "écriture");
        done += static_cast<std::size_t>(written);
    }
    check(::fsync(fd) == 0 && ::close(fd) == 0, "fsync");
    check(::rename(temporary.c_str(), (folder / name).c_str()) == 0, "rename");
    fsyncFolder(folder);
}

// The whole file in a string followed by simdjson's padding, as a loader reads it.
std::string readPadded(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "ouverture");
    struct stat info {};
    check(::fstat(fd, &info) == 0, "fstat");
    std::string bytes(static_cast<std::size_t>(info.st_size) + simdjson::SIMDJSON_PADDING, '\0');
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(info.st_size)) {
        const auto got = ::read(fd, bytes.data() + done, static_cast<std::size_t>(info.st_size) - done);
        check(got > 0, "lecture");
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

std::size_t residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
    }
    die(std::string("champ absent de /proc/self/status : ") + field);
}

// Child mode: only loads the library and prints how far the resident size
// rose above what it was just before.
int peakLoad(const fs::path& root)
{
    auto library = StudyLibrary::create(root);
    if (!library)
        die(library.error().message);
    const auto before = residentKiB("VmRSS:");
    const auto workspace = library->load();
    if (!workspace)
        die(workspace.error().message);
    const auto peak = residentKiB("VmHWM:");
    std::printf("%zu\n", (peak - std::min(peak, before)) * 1024);
    return 0;
}

std::size_t peakLoadBytes(const fs::path& root)
{
    std::string command = "'";
    command += fs::read_symlink("/proc/self/exe").string();
    command += "' --peak-load '";
    command += root.string();
    command += "'";
    std::fflush(stdout);
    FILE* child = ::popen(command.c_str(), "r");
    check(child != nullptr, "popen");
    unsigned long long bytes = 0;
    const bool read = std::fscanf(child, "%llu", &bytes) == 1;
    if (::pclose(child) != 0 || !read)
        die("le processus de chargement a échoué");
    return bytes;
}

void line(const char* name, double ratio, double goal)
{
    std::printf("%s: %.2f (goal ≤ %.1f)%s\n", name, ratio, goal, ratio <= goal ? "" : "  MISSED");
}

double ms(double s) { return s * 1000; }

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--peak-load")
        return peakLoad(argv[2]);
    if (argc < 2 || argc > 3)
        die("usage : model_bench <dossier de travail> [répétitions]");
    const fs::path work = fs::absolute(argv[1]);
    const int repetitions = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;

    std::error_code error;
    fs::remove_all(work, error);
    fs::create_directories(work);
    struct statfs fsInfo {};
    if (::statfs(work.c_str(), &fsInfo) == 0 && fsInfo.f_type == TMPFS_MAGIC)
        std::fprintf(stderr, "model_bench: attention, %s est en mémoire (tmpfs) : fsync n’y coûte rien.\n",
                     work.c_str());

    const auto workspace = bench::Generator(bench::workspaceSeed).workspace();
    const auto encoded = encodeWorkspace(workspace);
    if (!encoded)
        die(encoded.error().message);
    const double fileMiB = static_cast<double>(encoded->size()) / (1 << 20);
    std::size_t interviews = 0;
    for (const auto& project : workspace.projects)
        interviews += project.interviews.size();
    std::printf("  library file %.1f MiB: %zu missions, %zu interviews of %zu passages and %zu findings; "
                "medians of %d runs (saves after 3 unmeasured rounds)\n",
                fileMiB, workspace.projects.size(), interviews, bench::passagesPerInterview, bench::findingsPerInterview,
                repetitions);

    // Save onto an existing library, against the durable write of its two files.
    const auto root = work / "library";
    auto library = StudyLibrary::create(root);
    if (!library)
        die(library.error().message);
    if (auto status = library->save(workspace); !status)
        die(status.error().message);
    const auto floorFolder = work / "floor";
    fs::create_directories(floorFolder);
    // Rounds before the measured ones: the first saves of a process pay for
    // memory the machine gives it for the first time (seconds on a virtual
    // machine that hands freed memory back to its host), which the floor,
    // reusing one buffer, never does. An application saves many times.
    constexpr int warmUpRounds = 3;
    std::vector<double> saves, saveFloors;
    for (int i = -warmUpRounds; i < repetitions; ++i) {
        saves.push_back(seconds([&] {
            if (auto status = library->save(workspace); !status)
                die(status.error().message);
        }));
        saveFloors.push_back(seconds([&] {
            durableWrite(floorFolder, "missions.previous.json", *encoded);
            durableWrite(floorFolder, "missions.json", *encoded);
        }));
        if (i < 0) {
            saves.pop_back();
            saveFloors.pop_back();
        }
    }
    const double save = median(saves);
    const double saveFloor = median(saveFloors);

    // Load, against reading the file and parsing it with simdjson.
    const auto file = library->file();
    std::vector<double> loads, loadFloors;
    for (int i = 0; i < repetitions; ++i) {
        loads.push_back(seconds([&] {
            if (auto loaded = library->load(); !loaded)
                die(loaded.error().message);
        }));
        loadFloors.push_back(seconds([&] {
            const auto bytes = readPadded(file);
            simdjson::dom::parser parser;
            simdjson::dom::element document;
            if (parser.parse(bytes.data(), bytes.size(), false).get(document) != simdjson::SUCCESS)
                die("simdjson refuse le fichier");
        }));
    }
    const double load = median(loads);
    const double loadFloor = median(loadFloors);

    const auto peak = peakLoadBytes(root);

    // The stages, for whoever has to improve a ratio.
    std::vector<double> validates, encodes, decodes, simdjsonParses, simdjsonWarm, rapidParses, rapidInSitu;
    const auto padded = readPadded(file);
    simdjson::dom::parser warmParser; // parses once before timing: its buffers are allocated and touched
    simdjson::dom::element warmDocument;
    if (warmParser.parse(padded.data(), padded.size(), false).get(warmDocument) != simdjson::SUCCESS)
        die("simdjson refuse le fichier");
    for (int i = 0; i < repetitions; ++i) {
        validates.push_back(seconds([&] {
            if (auto status = validated(workspace); !status)
                die(status.error().message);
        }));
        encodes.push_back(seconds([&] {
            if (!encodeWorkspace(workspace))
                die("encodage impossible");
        }));
        decodes.push_back(seconds([&] {
            if (!decodeWorkspace(padded, true))
                die("décodage impossible");
        }));
        simdjsonParses.push_back(seconds([&] {
            simdjson::dom::parser parser;
            simdjson::dom::element document;
            if (parser.parse(padded.data(), padded.size(), false).get(document) != simdjson::SUCCESS)
                die("simdjson refuse le fichier");
        }));
        simdjsonWarm.push_back(seconds([&] {
            if (warmParser.parse(padded.data(), padded.size(), false).get(warmDocument) != simdjson::SUCCESS)
                die("simdjson refuse le fichier");
        }));
        rapidParses.push_back(seconds([&] {
            rapidjson::Document document;
            if (document.Parse(padded.data(), padded.size()).HasParseError())
                die("RapidJSON refuse le fichier");
        }));
        std::string copy = padded; // in-situ parsing overwrites its buffer; the copy is not timed
        rapidInSitu.push_back(seconds([&] {
            rapidjson::Document document;
            if (document.ParseInsitu(copy.data()).HasParseError())
                die("RapidJSON refuse le fichier");
        }));
    }

    line("save / floor", save / saveFloor, 2.0);
    std::printf("  save %.0f ms, floor %.0f ms (validate %.0f ms, encode %.0f ms)\n", ms(save), ms(saveFloor),
                ms(median(validates)), ms(median(encodes)));
    line("load / floor", load / loadFloor, 3.0);
    std::printf("  load %.0f ms, floor %.0f ms (decode %.0f ms, validate %.0f ms)\n", ms(load), ms(loadFloor),
                ms(median(decodes)), ms(median(validates)));
    line("load peak memory / file size", static_cast<double>(peak) / static_cast<double>(encoded->size()), 4.0);
    std::printf("  peak %.0f MiB above the resident size before loading, file %.1f MiB\n",
                static_cast<double>(peak) / (1 << 20), fileMiB);
    const double simdjsonParse = median(simdjsonParses);
    std::printf("  JSON parse of the file: simdjson DOM %.0f ms (a new parser, as a load; %.0f ms reusing one); "
                "RapidJSON Document %.0f ms (%.1f×), in situ %.0f ms (%.1f×)\n",
                ms(simdjsonParse), ms(median(simdjsonWarm)), ms(median(rapidParses)),
                median(rapidParses) / simdjsonParse, ms(median(rapidInSitu)), median(rapidInSitu) / simdjsonParse);

    fs::remove_all(work, error);
    return 0;
}
