#include "engine_status.h"

#include "local_engine.h"
#include "local_rewriter.h"
#include "private_files.h"

#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace morvane {
namespace {

std::string joined(const std::vector<std::string>& names, std::string_view separator = ", ")
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? std::string() : std::string(separator)) + name;
    return text;
}

} // namespace

std::string engineStatus(const fs::path& resources)
{
    const std::string speechTool = "engine/whisper-cli";
    const std::string completionTool = "rewriter/llama-completion";
    const std::string speechModel{filename(LocalModel::turbo)};
    const std::string completionModel{LocalRewriter::modelFilename};
    const auto models = resources / "models";

    std::error_code error;
    std::vector<std::string> missingTools;
    for (const auto& tool : {speechTool, completionTool})
        if (!isExecutableFile(resources / tool))
            missingTools.push_back(tool);
    std::vector<std::string> missingModels;
    for (const auto& model : {speechModel, completionModel})
        if (!fs::exists(models / model, error))
            missingModels.push_back(model);

    const bool transcription = isExecutableFile(resources / speechTool) && fs::exists(models / speechModel, error);
    std::string text = transcription
        ? "Moteur de transcription disponible sur cet ordinateur."
        : "Moteur de transcription absent sur cet ordinateur : la mission d’exemple reste disponible.";
    if (!missingModels.empty()) {
        const bool one = missingModels.size() == 1;
        text += (one ? " Fichier de modèle manquant : " : " Fichiers de modèles manquants : ")
            + joined(missingModels) + (one ? ". Placez-le dans le dossier " : ". Placez-les dans le dossier ")
            + models.string() + " ; ";
        std::vector<std::string> scripts;
        for (const auto& model : missingModels)
            scripts.push_back(model == speechModel ? "scripts/download_model.sh" : "scripts/download_rewriter_model.py");
        text += joined(scripts, " et ") + (one ? " le télécharge" : " les téléchargent")
            + " dans resources/models du dépôt, puis ./scripts/run " + (one ? "l’y" : "les y") + " copie.";
    }
    if (!missingTools.empty())
        text += std::string(missingTools.size() == 1 ? " Outil manquant dans " : " Outils manquants dans ")
            + resources.string() + " : " + joined(missingTools) + ". Reconstruisez l’application avec ./scripts/run.";
    return text;
}

} // namespace morvane
