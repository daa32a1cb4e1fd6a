#include "local_rewriter.h"

#include "file_errors.h"
#include "private_files.h"
#include "unicode_text.h"
#include "unique_fd.h"
#include "usable_cores.h"
#include "uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace morvane {

namespace {

constexpr std::size_t maximumPromptBytes = 28'000;
constexpr std::string_view endOfText = "[end of text]";

const char* const thermalMessage =
    "Préparation arrêtée : l’ordinateur signale une forte chauffe. Laissez-le refroidir, puis relancez "
    "la préparation. Aucune relance automatique.";

bool isHot(ThermalState state)
{
    return state == ThermalState::serious || state == ThermalState::critical;
}

} // namespace

LocalRewriter::LocalRewriter(RewriterSettings settings) : settings_(std::move(settings)) {}

LocalRewriter::~LocalRewriter()
{
    cancel();
}

std::pair<fs::path, fs::path> LocalRewriter::bundledPaths()
{
    const auto resources = resourceFolder();
    return {resources / "rewriter" / "llama-completion", resources / "models" / std::string(modelFilename)};
}

bool LocalRewriter::isAvailable()
{
    const auto [engine, model] = bundledPaths();
    std::error_code error;
    return isExecutableFile(engine) && fs::exists(model, error);
}

std::map<std::string, std::string> LocalRewriter::runtimeEnvironment(const fs::path& engine, const fs::path& workspace)
{
    // HOME and XDG_CONFIG_HOME both name the private folder: no configuration
    // file of the user reaches the tool (the build also disables its lookup).
    std::map<std::string, std::string> environment{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", workspace.string()},
        {"XDG_CONFIG_HOME", workspace.string()},
        {"TMPDIR", workspace.string()},
        {"LC_ALL", "en_US.UTF-8"},
        {"LLAMA_ARG_OFFLINE", "1"},
    };
    const auto backend = engine.parent_path() / "libggml-metal.so";
    std::error_code error;
    if (fs::exists(backend, error))
        environment["GGML_BACKEND_PATH"] = backend.string();
    return environment;
}

std::vector<std::string> LocalRewriter::arguments(const fs::path& model, const fs::path& promptFile,
                                                  std::size_t promptBytes, int maximumOutputTokens, bool economical)
{
    // Initialised once rather than reassigned: GCC 12 at -O3 reports a false
    // -Wrestrict on assigning a literal to a std::string.
    const auto needed = static_cast<std::size_t>(maximumOutputTokens) + promptBytes + 64;
    const std::string context =
        economical ? std::to_string(std::max<std::size_t>(4096, (needed + 1023) / 1024 * 1024)) : "32768";
    // As many threads as this process may use; at most two when the machine
    // asks for economy.
    const int cores = usableCores();
    const std::string threads = std::to_string(economical ? std::min(cores, 2) : cores);
    std::vector<std::string> result{"--offline",
                                    "-m",
                                    model.string(),
                                    "-f",
                                    promptFile.string(),
                                    "--no-conversation",
                                    "--no-display-prompt",
                                    "--no-escape",
                                    "--simple-io",
                                    "--no-warmup",
                                    "-c",
                                    context,
                                    "-n",
                                    std::to_string(maximumOutputTokens),
                                    "-t",
                                    threads,
                                    "-ngl",
                                    "all",
                                    "--temp",
                                    "0",
                                    "--seed",
                                    "42",
                                    "--log-colors",
                                    "off"};
    if (economical) {
        for (const char* extra :
             {"-tb", "2", "-b", "256", "-ub", "128", "--poll", "0", "--poll-batch", "0", "--prio", "-1"})
            result.emplace_back(extra);
    }
    return result;
}

LocalResult<LocalRewriter::Parsed> LocalRewriter::parse(std::string_view output, std::string_view marker)
{
    const auto whole = trimmed(output);
    Parsed parsed;
    const auto at = marker.empty() ? std::string_view::npos : whole.find(marker);
    if (at != std::string_view::npos) {
        parsed.text = std::string(trimmed(whole.substr(0, at)));
        const auto rest = trimmed(whole.substr(at + marker.size()));
        if (!rest.empty() && rest != endOfText)
            parsed.warnings.emplace_back("Le moteur a ajouté du texte après la fin attendue. Vérifiez le résultat.");
    } else {
        parsed.text = std::string(trimmed(replacingAll(std::string(whole), endOfText, "")));
        parsed.warnings.emplace_back("La fin de génération n'a pas été confirmée : résultat potentiellement tronqué. "
                                     "Relisez-le avant insertion.");
    }
    if (parsed.text.empty())
        return LocalError::message("Le modèle n'a renvoyé aucun texte utilisable.");
    if (parsed.text.find("<think>") != std::string::npos || parsed.text.find("<|im_") != std::string::npos)
        return LocalError::message("Le moteur a renvoyé un format inattendu. Le texte original est conservé.");
    return parsed;
}

LocalResult<RewriteResult> LocalRewriter::complete(const std::string& prompt, const std::string& marker,
                                                   const fs::path& givenEngine, const fs::path& givenModel,
                                                   int maximumOutputTokens, bool economical)
{
    std::error_code ignored;
    const auto engine = fs::absolute(givenEngine, ignored);
    const auto model = fs::absolute(givenModel, ignored);
    if (prompt.size() > maximumPromptBytes || maximumOutputTokens < 1 || maximumOutputTokens > 4096)
        return LocalError::message("La demande dépasse la fenêtre du modèle local.");
    if (!isExecutableFile(engine))
        return LocalError::message("Moteur IA local absent. Reconstruisez l'application avec scripts/build_app.py.");
    std::error_code error;
    if (!fs::exists(model, error))
        return LocalError::message(
            "Modèle IA absent. Lancez scripts/download_rewriter_model.py puis reconstruisez l'application.");

    const auto root = temporaryRoot(settings_.temporaryFolder);
    if (economical && isHot(settings_.thermalState()))
        return LocalError::message(thermalMessage);
    const auto start = Clock::now();

    UniqueFd output;
    UniqueFd log;
    fs::path workspace;
    std::shared_ptr<ChildProcess> child;

    // Everything the completion made goes away on every path from here on.
    struct Cleanup {
        LocalRewriter& runner;
        UniqueFd& output;
        UniqueFd& log;
        bool claimed = false;
        ~Cleanup()
        {
            output.reset();
            log.reset();
            if (!claimed)
                return;
            std::lock_guard guard(runner.lock_);
            if (runner.workspace_)
                removeTree(*runner.workspace_);
            runner.workspace_.reset();
            runner.process_.reset();
            runner.busy_ = false;
        }
    } cleanup{*this, output, log};

    {
        std::lock_guard guard(lock_);
        if (cancelled_)
            return LocalError::cancellation();
        if (busy_)
            return LocalError::message("Une génération est déjà en cours sur ce moteur.");
        busy_ = true;
        cleanup.claimed = true;

        auto folder = createPrivateFolder(root, "morvane-rewrite-");
        if (!folder)
            return folder.error();
        workspace = *folder;
        workspace_ = workspace;

        const auto promptPath = workspace / "prompt.txt";
        const auto outputPath = workspace / "output.txt";
        const auto logPath = workspace / "engine.log";
        UniqueFd promptFile;
        for (const auto* path : {&promptPath, &outputPath, &logPath}) {
            auto fd = createPrivateFile(*path);
            if (!fd)
                return LocalError::message("Impossible de créer un fichier temporaire privé.");
            UniqueFd created(*fd);
            if (path == &promptPath)
                promptFile = std::move(created);
            else if (path == &outputPath)
                output = std::move(created);
            else
                log = std::move(created);
        }
        const char* data = prompt.data();
        std::size_t left = prompt.size();
        while (left > 0) {
            const auto written = ::write(promptFile.get(), data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return LocalError::from(fileError("écrire", promptPath, errno));
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        promptFile.reset();

        SpawnOptions options;
        options.executable = engine;
        options.arguments = arguments(model, promptPath, prompt.size(), maximumOutputTokens, economical);
        for (const auto& [name, value] : runtimeEnvironment(engine, workspace))
            options.environment.push_back(name + "=" + value);
        options.standardOutput = output.get();
        options.standardError = log.get();
        options.lowered = economical;
        options.maximumFileBytes = toolFileLimit;
        auto spawned = ChildProcess::spawn(options);
        if (!spawned)
            return spawned.error();
        child = std::make_shared<ChildProcess>(std::move(spawned.value()));
        process_ = child;
    }
    output.reset();
    log.reset();

    const auto deadline = start + settings_.timeout;
    auto stop = Stop::none;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!child->running())
                break;
            if (cancelled_)
                stop = Stop::cancelled;
            else if (economical && isHot(settings_.thermalState()))
                stop = Stop::heat;
            else if (Clock::now() >= deadline)
                stop = Stop::timeout;
            if (stop != Stop::none) {
                child->stop(settings_.stopGrace);
                break;
            }
        }
        std::this_thread::sleep_for(settings_.pollInterval);
    }

    std::lock_guard guard(lock_);
    const auto status = child->wait();
    process_.reset();
    if (cancelled_)
        return LocalError::cancellation();
    if (stop == Stop::heat)
        return LocalError::message(thermalMessage);
    if (stop == Stop::timeout)
        return LocalError::message("La génération locale a dépassé 3 minutes. Essayez un texte plus court.");
    if (status.code != 0 || status.signaled) {
        const auto text = readTailLossy(workspace / "engine.log", logTailBytes);
        return LocalError::message("Échec du moteur IA local (" + std::to_string(status.code) + "). "
                                   + std::string(suffixGraphemes(text, 700)));
    }
    const auto bytes = readCapped(workspace / "output.txt", maximumToolOutputBytes, "lire la réponse du modèle",
                                  "Le moteur IA local a produit plus de 64 Mio de texte : sa réponse est refusée.");
    if (!bytes)
        return bytes.error();
    auto parsed = parse(repairedUtf8(*bytes), marker);
    if (!parsed)
        return parsed.error();
    RewriteResult result;
    result.text = std::move(parsed->text);
    result.warnings = std::move(parsed->warnings);
    result.elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

void LocalRewriter::cancel()
{
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (process_)
        process_->stop(settings_.stopGrace);
    if (workspace_)
        removeTree(*workspace_);
}

} // namespace morvane
