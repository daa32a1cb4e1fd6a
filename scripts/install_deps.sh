#!/bin/sh
# Installs the Debian packages the project needs, only those that are missing;
# sudo is asked for only then (and not at all when run as root).
#   scripts/install_deps.sh --app    what building and running the application needs
#   scripts/install_deps.sh --test   that, plus what the tests, fuzzing and benchmarks need
# Without an option: --test. Idempotent and non-interactive.
set -eu

# Building the application and running it (the speech and completion tools
# are built from npm sources by scripts/build_app.py, hence git and npm).
APP_PACKAGES="
  cmake ninja-build g++ pkg-config ccache git python3
  libsimdjson-dev rapidjson-dev libutf8proc-dev uuid-dev libsndfile1-dev
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-templates qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qt-labs-folderlistmodel
  qml6-module-qtmultimedia qml6-module-qtquick-window
  qt6-qpa-plugins qt6-translations-l10n
  fonts-dejavu-core adwaita-icon-theme
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  ffmpeg libgomp1
"

# Only the tests, fuzzing, benchmarks and the example's generator use these.
TEST_PACKAGES="
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3-numpy qml6-module-qttest
  espeak-ng sox
  xvfb xauth iproute2 xdotool imagemagick
"

usage() {
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
}

packages="$APP_PACKAGES $TEST_PACKAGES"
case "${1:-}" in
  --app) packages="$APP_PACKAGES" ;;
  --test|"") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "Option inconnue « $1 »." >&2; usage >&2; exit 2 ;;
esac

# One dpkg-query for all: a package it does not list, or lists as not fully
# installed, is missing.
# shellcheck disable=SC2086
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null \
  | awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }') || true
missing=""
for p in $packages; do
  case " $(echo $installed) " in
    *" $p "*) ;;
    *) missing="$missing $p" ;;
  esac
done

# npm fetches the upstream sources of the two external tools; keep any Node.js
# already on the machine rather than replacing it with Debian's.
if ! command -v npm >/dev/null 2>&1; then missing="$missing nodejs npm"; fi

if [ -z "$missing" ]; then
  echo "Toutes les dépendances sont installées."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installation des paquets manquants :$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
