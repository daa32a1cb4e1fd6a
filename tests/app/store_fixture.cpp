/*
 * Builds the fixture a store test runs on: a private temporary folder with data, resources,
 * user-file, work and trash subfolders, a fresh StudyStore given fake platform services, and fake
 * tool scripts that tests steer through small files under the resources folder. Helpers write and
 * read files, generate tone WAVE files and seed the library on disk; seeding must happen before
 * start, because the store reads the library when it is built. quit destroys the store, flushes
 * its posted events, then clears the raw pointers to the fakes it owned. deliver, pump and
 * pumpUntil drive the Qt event loop so background results reach the store.
 */
#include "store_fixture.h"

#include "fake_tools.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>

namespace morvane::apptest {

namespace {

// A small valid example mission, used while the repository has none.
constexpr std::string_view fallbackExample = R"({
  "conclusion": "",
  "date": 794134800,
  "exampleRevision": "essai-1",
  "id": "A5CE149E-8FFB-571D-96A2-B7FA85BB015F",
  "interviews": [{
    "analyzedSegmentIDs": ["790A313F-150B-5AD1-87A8-5F2072B9255E"],
    "audioFilename": "32CD76DF-72E7-5868-B495-B799A492B2A5.wav",
    "date": 794327400,
    "duration": 2,
    "findings": [{
      "assisted": true,
      "id": "69AB3E1B-CD42-58F6-A332-F084CFE069AB",
      "observation": "Le prix arrive tard.",
      "question": "",
      "sourceIDs": ["790A313F-150B-5AD1-87A8-5F2072B9255E"],
      "title": "Prix visible trop tard",
      "verified": true
    }],
    "id": "32CD76DF-72E7-5868-B495-B799A492B2A5",
    "note": "",
    "participant": "P01",
    "segments": [{
      "end": 1.5,
      "id": "790A313F-150B-5AD1-87A8-5F2072B9255E",
      "originalText": "Je ne voyais pas le prix.",
      "speaker": "Participant",
      "start": 0.5,
      "text": "Je ne voyais pas le prix."
    }],
    "title": "Entretien découverte",
    "transcript": "Je ne voyais pas le prix."
  }],
  "isExample": true,
  "objective": "Découvrir l’outil.",
  "title": "Exemple — Parcours devis"
}
)";

// Counts newline-separated lines. A missing file gives a failed stream, so getline fails at once
// and the count is 0; this is how the call counters read zero before a tool has run.
int countLines(const fs::path& file)
{
    std::ifstream in(file);
    int lines = 0;
    std::string line;
    while (std::getline(in, line))
        ++lines;
    return lines;
}

// Appends the lowest `bytes` bytes of value, least significant first: 0x1234 with bytes 2 appends
// 0x34 then 0x12. Higher bytes are dropped without warning.
void putLE(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the string is passed as writable data and
    // afterwards holds the created folder's name.
    std::string pattern = (fs::temp_directory_path() / "morvane-app-test-XXXXXX").string();
    // Throwing here fails the test at construction instead of letting it run with no folder.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path)
{
    // Binary mode keeps bytes exact, so copies can be compared byte for byte; a missing file
    // yields an empty string, which sleepingTool reads as pid 0.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, std::string_view bytes)
{
    // Parent folders are created, so callers can write nested paths such as engine/mode without
    // preparing them; trunc makes each write replace the earlier content.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeExecutable(const fs::path& path, std::string_view script)
{
    writeFile(path, script);
    // Owner read, write and execute plus group read and execute, so the store can run the script.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void writeWav(const fs::path& path, double seconds, double amplitude)
{
    // 16 kHz, mono, 16-bit: each frame is 2 bytes.
    constexpr std::uint32_t rate = 16000;
    // Frames are rounded from the length: 2.0 s gives 32000 frames and 64000 data bytes; 0.2 s
    // gives 3200 frames.
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
    std::string bytes = "RIFF";
    // The RIFF size counts the 36 header bytes after this field plus the data, so 2.0 s gives 36 +
    // 64000 = 64036.
    putLE(bytes, 36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    putLE(bytes, 16, 4);
    putLE(bytes, 1, 2); // PCM
    putLE(bytes, 1, 2); // mono
    putLE(bytes, rate, 4);
    // Byte rate is 16000 frames × 2 bytes = 32000 per second; the block align below is 2 and the
    // bits per sample 16.
    putLE(bytes, rate * 2, 4);
    putLE(bytes, 2, 2);
    putLE(bytes, 16, 2);
    bytes += "data";
    putLE(bytes, frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A 440 Hz sine; an amplitude of 0 gives all-zero samples, which the silent-audio case
        // relies on.
        const double value = amplitude * std::sin(2 * std::numbers::pi * 440.0 * i / rate);
        // Scales to the 16-bit range: amplitude 0.3 peaks at about 0.3 × 32767 ≈ 9830.
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
        // The cast to uint16 keeps the two's complement bits, so negative samples are written
        // correctly.
        putLE(bytes, static_cast<std::uint16_t>(sample), 2);
    }
    writeFile(path, bytes);
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a missing folder gives an end iterator, so the list is empty
    // instead of an exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Sorting makes before/after comparisons independent of the order the directory lists its
    // entries in.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<StudyWorkspace> libraryOnDisk(const fs::path& root)
{
    // A library object of its own reads what is on disk, not what the running store holds in
    // memory; a failure to open or to load yields nullopt.
    auto library = StudyLibrary::create(root);
    if (!library)
        return std::nullopt;
    auto loaded = library->load();
    if (!loaded)
        return std::nullopt;
    return std::move(loaded.value());
}

StudySegment passage(double start, double end, std::string text, std::string speaker)
{
    // A random id per passage, so two passages built with the same text and times still differ.
    return StudySegment(Uuid::random(), start, end, std::move(text), std::move(speaker));
}

StoreTest::StoreTest()
{
    // The folders exist before any store starts; the work folder is handed to both engines so
    // tests can check it is left empty.
    fs::create_directories(resources());
    fs::create_directories(userFiles());
    fs::create_directories(workFolder());
    options_.engine.temporaryFolder = workFolder();
    // 10 ms polling keeps tests that wait on tool processes short.
    options_.engine.pollInterval = std::chrono::milliseconds(10);
    options_.rewriter.temporaryFolder = workFolder();
    options_.rewriter.pollInterval = std::chrono::milliseconds(10);
    // The rewriter is given a thermal state that always answers nominal.
    options_.rewriter.thermalState = [] { return ThermalState::nominal; };
}

StoreTest::~StoreTest()
{
    // The destructor body runs before members are destroyed, so the store goes and its posted
    // events are flushed while folder_ still exists.
    quit();
}

StudyStore& StoreTest::start(std::unique_ptr<MediaFactory> media)
{
    // An earlier store is destroyed before the new one opens the same library.
    quit();
    StudyServices services;
    auto dialogs = std::make_unique<FakeDialogs>();
    auto trash = std::make_unique<FakeTrash>(trashFolder());
    auto clipboard = std::make_unique<FakeClipboard>();
    auto folders = std::make_unique<FakeFolderOpener>();
    auto locations = std::make_unique<FakeLocations>();
    locations->resources = resources();
    locations->data = dataFolder();
    // Raw pointers are taken before ownership moves into services; they stay valid only while
    // store_ lives, and quit clears them.
    dialogs_ = dialogs.get();
    trash_ = trash.get();
    clipboard_ = clipboard.get();
    folders_ = folders.get();
    locations_ = locations.get();
    services.dialogs = std::move(dialogs);
    services.trash = std::move(trash);
    services.clipboard = std::move(clipboard);
    services.folders = std::move(folders);
    services.locations = std::move(locations);
    // The default FakeMedia shares media_, so tick can move its clock and fire its timer.
    services.media = media ? std::move(media) : std::make_unique<FakeMedia>(media_);
    store_ = std::make_unique<StudyStore>(std::move(services), options_);
    return *store_;
}

void StoreTest::quit()
{
    store_.reset();
    // Results posted to a destroyed store are dropped with it.
    QCoreApplication::sendPostedEvents();
    dialogs_ = nullptr;
    trash_ = nullptr;
    clipboard_ = nullptr;
    folders_ = nullptr;
    locations_ = nullptr;
}

void StoreTest::seedLibrary(const StudyWorkspace& workspace)
{
    auto library = StudyLibrary::create(libraryRoot());
    // ASSERT_TRUE returns only from this helper, so a failed seed marks the test failed without
    // stopping the caller; the streamed message is evaluated only on failure.
    ASSERT_TRUE(library) << library.error().message;
    auto status = library->save(workspace);
    ASSERT_TRUE(status) << status.error().message;
}

std::string StoreTest::seedAudio(const Uuid& interviewID)
{
    // One generated one-second recording is written on first use and reused for every seeded
    // interview.
    const auto source = userFiles() / "seed.wav";
    if (!fs::exists(source))
        writeWav(source, 1.0);
    auto library = StudyLibrary::create(libraryRoot());
    EXPECT_TRUE(library);
    auto name = library->copyAudio(source, interviewID);
    EXPECT_TRUE(name) << name.error().message;
    return name ? *name : std::string();
}

StudyProject StoreTest::seedMission(const std::string& title, std::vector<std::vector<StudySegment>> interviews,
                                    const std::string& objective)
{
    // Interviews are numbered from 1: the first gets the title "Entretien 1" and the participant
    // "P01".
    StudyProject mission(title, objective, false);
    int number = 1;
    for (auto& passages : interviews) {
        const auto id = Uuid::random();
        StudyInterview interview(id, "Entretien " + std::to_string(number), "P0" + std::to_string(number),
                                 seedAudio(id));
        // The duration starts at 20 and grows to the latest passage end: passages ending at 1 keep
        // 20, and one ending at 35 gives 35.
        interview.duration = 20;
        for (const auto& segment : passages) {
            interview.duration = std::max(interview.duration, segment.end);
            // Each text is followed by a space, so a single passage "Un." gives the transcript
            // "Un. ".
            interview.transcript += segment.text + " ";
        }
        // interviews is taken by value, so its passages can be moved out.
        interview.segments = std::move(passages);
        mission.interviews.push_back(std::move(interview));
        ++number;
    }
    return mission;
}

void StoreTest::installSpeechTool()
{
    writeExecutable(resources() / "engine" / "whisper-cli", speechTool);
    // The model file holds only placeholder text; what is checked here is that the file exists
    // where the store looks for it.
    writeFile(resources() / "models" / "ggml-large-v3-turbo-q5_0.bin", "modèle factice");
}

void StoreTest::installCompletionTool()
{
    writeExecutable(resources() / "rewriter" / "llama-completion", completionTool);
    writeFile(resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "modèle factice");
}

void StoreTest::setSpeechMode(std::string_view mode)
{
    // writeFile truncates, so each call replaces the previous mode.
    writeFile(resources() / "engine" / "mode", mode);
}

void StoreTest::setCompletionMode(int call, std::string_view mode)
{
    // One file per call number (mode.1, mode.2, …), so a test can give successive calls different
    // behaviours.
    writeFile(resources() / "rewriter" / ("mode." + std::to_string(call)), mode);
}

void StoreTest::openSpeechGate()
{
    // An empty file; only its presence is written here.
    writeFile(resources() / "engine" / "open", "");
}

int StoreTest::speechCalls() const
{
    // Each line of the calls file counts as one call; when the file does not exist the result is
    // 0.
    return countLines(resources() / "engine" / "calls");
}

int StoreTest::completionCalls() const
{
    return countLines(resources() / "rewriter" / "calls");
}

std::string StoreTest::completionPrompt(int call) const
{
    return readFile(resources() / "rewriter" / ("prompt." + std::to_string(call)));
}

int StoreTest::sleepingTool(const fs::path& toolFolder) const
{
    // Waits for the tool to report itself asleep: a condition, not an order
    // of events, bounded by a generous deadline.
    const auto pidFile = toolFolder / "pid";
    // Polls every 5 ms for up to 60 s; if the pid file never appears, readFile returns an empty
    // string and the result is 0, which callers reject with ASSERT_GT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(5);
    const auto text = readFile(pidFile);
    return text.empty() ? 0 : std::stoi(text);
}

void StoreTest::installExample()
{
    // MORVANE_RESOURCES is given at build time; the repository's example is copied only when both
    // of its files exist, so a half-present example is never mixed with the fallback, which comes
    // with a two-second tone.
    const fs::path repository = MORVANE_RESOURCES;
    const auto project = repository / "Example" / "project.json";
    const auto audio = repository / "Example" / "example.wav";
    fs::create_directories(resources() / "Example");
    if (fs::exists(project) && fs::exists(audio)) {
        fs::copy_file(project, resources() / "Example" / "project.json", fs::copy_options::overwrite_existing);
        fs::copy_file(audio, resources() / "Example" / "example.wav", fs::copy_options::overwrite_existing);
    } else {
        writeFile(resources() / "Example" / "project.json", fallbackExample);
        writeWav(resources() / "Example" / "example.wav", 2.0);
    }
}

void StoreTest::deliver()
{
    // Order matters: waiting first puts every result the background work posts in the queue,
    // sendPostedEvents then applies them, and processEvents runs anything else that is pending;
    // without the wait, results posted later would be missed.
    store_->waitForBackgroundWork();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void StoreTest::pump()
{
    // At most 200 rounds; each one waits for the background work, so a job that chains steps gets
    // up to 200 steps before the assertion fails.
    for (int round = 0; round < 200 && store_->busy(); ++round)
        deliver();
    ASSERT_FALSE(store_->busy()) << "the job did not end; progress: " << store_->progress();
    // Anything a cancelled job still had running comes back too.
    deliver();
}

bool StoreTest::pumpUntil(const std::function<bool()>& condition)
{
    // The condition is checked before each delivery and once more after the last, so at most 200
    // deliveries happen.
    for (int round = 0; round < 200; ++round) {
        if (condition())
            return true;
        deliver();
    }
    return condition();
}

bool StoreTest::tick()
{
    // The clock advances by 0.12 s even when no timer runs.
    media_->now += 0.12;
    if (!media_->tick)
        return false;
    // The callback is copied before it is called, so it can replace or clear media_->tick without
    // destroying the function that is running.
    auto callback = media_->tick;
    callback();
    return true;
}

const StudyProject& StoreTest::projectNamed(const std::string& title)
{
    // Returns the first mission with the title; throwing keeps the returned reference from ever
    // pointing at nothing.
    for (const auto& mission : store_->workspace().projects) {
        if (mission.title == title)
            return mission;
    }
    throw std::runtime_error("no mission named " + title);
}

} // namespace morvane::apptest
