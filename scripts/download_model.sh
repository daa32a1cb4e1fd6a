#!/bin/sh
# Télécharge les modèles de reconnaissance vocale de whisper.cpp (format ggml)
# dans resources/models/, puis vérifie leur empreinte.
#
#   scripts/download_model.sh            ggml-large-v3-turbo-q5_0.bin (modèle utilisé)
#   scripts/download_model.sh --small    ggml-small-q5_1.bin aussi
#   scripts/download_model.sh --dest DIR autre dossier que resources/models/
#   scripts/download_model.sh --force    retélécharge même un fichier présent
#
# Chaque modèle est écrit dans un fichier temporaire du dossier de destination,
# vérifié, puis renommé : une coupure ne laisse jamais de fichier partiel.
# Vérifications : la signature ggml, la SHA-1 que publie whisper.cpp 1.9.1
# (models/README.md) quand il en publie une, et l'empreinte SHA-256 de
# scripts/models.sha256 ; le premier téléchargement conforme y inscrit la sienne.
# Ensuite, ./scripts/run copie les modèles dans build/Mirelande/resources/models/,
# le dossier où l'application les cherche.
#
# MORVANE_WHISPER_MODELS_URL remplace l’adresse de base (miroir) et
# MORVANE_MODELS_SHA256 le fichier d’empreintes.
set -eu

BASE_URL="${MORVANE_WHISPER_MODELS_URL:-https://huggingface.co/ggerganov/whisper.cpp/resolve/main}"
SCRIPT_DIR=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
CHECKSUMS="${MORVANE_MODELS_SHA256:-$SCRIPT_DIR/models.sha256}"
DEST="$SCRIPT_DIR/../resources/models"
TURBO="ggml-large-v3-turbo-q5_0.bin"
SMALL="ggml-small-q5_1.bin"
# Le dossier où l'application assemblée par ./scripts/run cherche ses modèles.
APP_MODELS="$(dirname -- "$SCRIPT_DIR")/build/Mirelande/resources/models"

# SHA-1 que publie whisper.cpp 1.9.1 dans models/README.md ; ggml-small-q5_1.bin
# n'y figure pas : seule son empreinte SHA-256 inscrite le protège.
published_sha1() {
    case "$1" in
        ggml-large-v3-turbo-q5_0.bin) echo "e050f7970618a659205450ad97eb95a18d69c9ee" ;;
        *) echo "" ;;
    esac
}

PARTIAL=""
cleanup() {
    if [ -n "$PARTIAL" ] && [ -e "$PARTIAL" ]; then
        rm -f -- "$PARTIAL"
    fi
}
trap cleanup EXIT
# shellcheck disable=SC1112
trap 'cleanup; echo "Téléchargement interrompu : aucun fichier partiel n’a été laissé." >&2; exit 130' INT TERM HUP

die() {
    cleanup
    PARTIAL=""
    echo "Erreur : $*" >&2
    exit 1
}

usage() {
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
}

with_small=0
force=0
while [ $# -gt 0 ]; do
    case "$1" in
        --small) with_small=1 ;;
        --force) force=1 ;;
        --dest)
            [ $# -ge 2 ] || die "--dest attend un dossier."
            DEST="$2"
            shift ;;
        -h|--help) usage; exit 0 ;;
        *) die "option inconnue « $1 » (voir --help)." ;;
    esac
    shift
done

# Empreinte attendue d'un modèle (vide si scripts/models.sha256 n'en donne pas).
expected_sha256() {
    [ -f "$CHECKSUMS" ] || return 0
    awk -v name="$1" '/^[ \t]*#/ { next }
        NF >= 2 { n = $2; sub(/^\*/, "", n); if (n == name) { print tolower($1); exit } }' "$CHECKSUMS"
}

sha256_of() {
    sha256sum -- "$1" | awk '{ print $1 }'
}

# Inscrit l’empreinte d’un premier téléchargement conforme.
record_sha256() {
    if [ -s "$CHECKSUMS" ] && [ "$(tail -c 1 -- "$CHECKSUMS" | od -An -c | tr -d ' ')" != '\n' ]; then
        echo >> "$CHECKSUMS" || return 1
    fi
    printf '%s  %s\n' "$2" "$1" >> "$CHECKSUMS"
}

# Vérifie un modèle ; retourne 1 (avec la raison) s’il n’est pas celui attendu.
verify() {
    file="$1"; name="$2"
    echo "Vérification de $name…"
    # Un modèle ggml commence par le nombre 0x67676d6c (« ggml »), petit-boutiste.
    magic=$(od -An -tx1 -N4 -- "$file" | tr -d ' \n')
    if [ "$magic" != "6c6d6767" ]; then
        echo "$name n’est pas un modèle ggml (signature « $magic »)." >&2
        return 1
    fi
    sha1=$(published_sha1 "$name")
    if [ -n "$sha1" ]; then
        actual_sha1=$(sha1sum -- "$file" | awk '{ print $1 }')
        if [ "$actual_sha1" != "$sha1" ]; then
            echo "Empreinte SHA-1 inattendue pour $name : $actual_sha1 au lieu de $sha1 (publiée par whisper.cpp)." >&2
            return 1
        fi
        echo "Empreinte SHA-1 publiée par whisper.cpp conforme."
    fi
    expected=$(expected_sha256 "$name")
    actual=$(sha256_of "$file")
    if [ -z "$expected" ]; then
        if record_sha256 "$name" "$actual" 2>/dev/null; then
            echo "Empreinte SHA-256 $actual inscrite dans $CHECKSUMS ; les téléchargements suivants devront la reproduire."
        else
            echo "Attention : impossible d’inscrire l’empreinte SHA-256 $actual dans $CHECKSUMS." >&2
        fi
    elif [ "$actual" != "$expected" ]; then
        echo "Empreinte SHA-256 inattendue pour $name : $actual au lieu de $expected (inscrite dans $CHECKSUMS)." >&2
        return 1
    else
        echo "Empreinte SHA-256 conforme."
    fi
    return 0
}

# Télécharge $1 (URL) dans $2 (fichier) avec une barre de progression ;
# affiche la raison d'un échec et retourne un code non nul.
fetch() {
    url="$1"; out="$2"
    if command -v curl >/dev/null 2>&1; then
        status=0
        curl --fail --location --connect-timeout 20 --retry 2 --retry-delay 2 \
             --progress-bar --output "$out" -- "$url" || status=$?
        case "$status" in
            0) return 0 ;;
            5|6|7|28|35|52|55|56)
                echo "Réseau injoignable ou serveur indisponible (curl, code $status)." >&2 ;;
            22) echo "Le serveur a refusé la demande (fichier introuvable ou accès refusé)." >&2 ;;
            23) echo "Écriture impossible dans $(dirname -- "$out") (disque plein ?)." >&2 ;;
            *) echo "Échec de curl (code $status)." >&2 ;;
        esac
        return "$status"
    elif command -v wget >/dev/null 2>&1; then
        status=0
        wget --quiet --show-progress --connect-timeout=20 --tries=3 \
             --output-document="$out" -- "$url" || status=$?
        case "$status" in
            0) return 0 ;;
            4) echo "Réseau injoignable ou serveur indisponible (wget, code 4)." >&2 ;;
            8) echo "Le serveur a refusé la demande (fichier introuvable ou accès refusé)." >&2 ;;
            3) echo "Écriture impossible dans $(dirname -- "$out") (disque plein ?)." >&2 ;;
            *) echo "Échec de wget (code $status)." >&2 ;;
        esac
        return "$status"
    fi
    echo "Ni curl ni wget n’est installé." >&2
    return 127
}

download() {
    name="$1"
    target="$DEST/$name"
    if [ -f "$target" ] && [ "$force" -eq 0 ]; then
        if verify "$target" "$name"; then
            echo "$name est déjà présent dans $DEST."
            return 0
        fi
        die "le fichier existant $target est corrompu ; supprimez-le ou relancez avec --force."
    fi
    url="$BASE_URL/$name"
    echo "Téléchargement de $name"
    echo "  depuis $url"
    PARTIAL=$(mktemp "$DEST/.$name.partiel.XXXXXX") \
        || die "impossible de créer un fichier temporaire dans $DEST."
    if ! fetch "$url" "$PARTIAL"; then
        die "téléchargement de $name impossible. Vérifiez la connexion à Internet puis relancez scripts/download_model.sh ; aucun fichier partiel n’a été laissé."
    fi
    if ! verify "$PARTIAL" "$name"; then
        die "le fichier téléchargé ne correspond pas à l’empreinte attendue ; il a été supprimé. Relancez le téléchargement."
    fi
    chmod 0644 "$PARTIAL"
    mv -f -- "$PARTIAL" "$target" || die "impossible de renommer le fichier temporaire en $target."
    PARTIAL=""
    echo "$name enregistré dans $DEST."
}

for tool in sha256sum sha1sum od; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool est introuvable (paquet coreutils)."
done
mkdir -p -- "$DEST" 2>/dev/null || die "impossible de créer le dossier $DEST."
[ -w "$DEST" ] || die "le dossier $DEST n’est pas accessible en écriture."
DEST=$(CDPATH='' cd -- "$DEST" && pwd)

download "$TURBO"
if [ "$with_small" -eq 1 ]; then
    download "$SMALL"
fi
if [ "$DEST" = "$(CDPATH='' cd -- "$SCRIPT_DIR/.." && pwd)/resources/models" ]; then
    echo "Terminé. Lancez ./scripts/run : il copie les modèles dans $APP_MODELS, le dossier où l’application les cherche."
else
    echo "Terminé. L’application cherche ses modèles dans $APP_MODELS (resources/models de son dossier d’application) : si $DEST n’est pas ce dossier, copiez-y les modèles."
fi
