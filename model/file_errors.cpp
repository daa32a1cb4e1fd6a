/*
 * Turns a failed file operation into a French message of the form "Impossible de <action> « <path>
 * » : <reason>.". systemReason names common errno values and falls back to the number;
 * impossibleTo picks "de" or the elided "d’" from the first letter of the action.
 */
#include "file_errors.h"

#include <cerrno>

namespace morvane {

std::string systemReason(int errnum)
{
    // Codes sharing a case share a sentence; EACCES and EPERM both read as a refused permission.
    switch (errnum) {
    case ENOENT: return "le fichier ou le dossier n’existe pas";
    case EACCES:
    case EPERM: return "permission refusée";
    case EEXIST: return "un fichier du même nom existe déjà";
    case ENOSPC: return "le disque est plein";
    case EDQUOT: return "le quota de disque est atteint";
    case EROFS: return "le disque est en lecture seule";
    case EISDIR: return "c’est un dossier";
    case ENOTDIR: return "un élément du chemin n’est pas un dossier";
    case ELOOP: return "le chemin passe par un lien symbolique refusé ou en boucle";
    case ENAMETOOLONG: return "le nom est trop long";
    case EIO: return "erreur d’entrée-sortie du disque";
    case EMFILE:
    case ENFILE: return "trop de fichiers sont ouverts";
    case ENOMEM: return "la mémoire est insuffisante";
    case EFBIG: return "le fichier est trop volumineux";
    case EBUSY: return "la ressource est occupée";
    case EXDEV: return "les deux emplacements sont sur des disques différents";
    case ENOTEMPTY: return "le dossier n’est pas vide";
    case EINVAL: return "argument invalide";
    case ETXTBSY: return "le fichier est en cours d’utilisation";
    case EAGAIN: return "la ressource est momentanément indisponible";
    case EINTR: return "l’opération a été interrompue";
    // Any other code is reported by its number, for example "erreur système n° 95" for 95.
    default: return "erreur système n° " + std::to_string(errnum);
    }
}

namespace {

std::string impossibleTo(std::string_view action)
{
    // "de" is elided before a vowel: "d’ouvrir", "d’écrire", "d’y accéder".
    static constexpr std::string_view vowels[] = {"a", "e", "i", "o", "u", "y", "A", "E", "I", "O", "U", "Y",
                                                  "à", "â", "é", "è", "ê", "ë", "î", "ï", "ô", "û", "ù", "ü",
                                                  "æ", "œ", "À", "Â", "É", "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û",
                                                  "Ù", "Ü", "Æ", "Œ"};
    // Each entry is compared as a byte prefix, so accented vowels, which take several bytes in
    // UTF-8, match whole.
    for (const auto vowel : vowels) {
        if (action.substr(0, vowel.size()) == vowel)
            return "Impossible d’" + std::string(action);
    }
    return "Impossible de " + std::string(action);
}

} // namespace

StudyError fileError(std::string_view action, const std::filesystem::path& path, int errnum)
{
    // For example, ("écrire", "Audio/a.wav", ENOSPC) gives "Impossible d’écrire « Audio/a.wav » :
    // le disque est plein.".
    return StudyError::invalid(impossibleTo(action) + " « " + path.string() + " » : " + systemReason(errnum) + ".");
}

} // namespace morvane
