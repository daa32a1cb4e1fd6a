#!/bin/sh
# Installs every Debian package the project needs to build, run and test.
# Idempotent and non-interactive; run as root (or through sudo).
set -eu

PACKAGES="
  cmake ninja-build g++ pkg-config ccache git python3 python3-numpy
  clang-14 libclang-rt-14-dev
  libsimdjson-dev rapidjson-dev libutf8proc-dev uuid-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-svg-dev
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-templates qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qtmultimedia qml6-module-qtquick-window qml6-module-qttest
  qt6-qpa-plugins qt6-translations-l10n
  fonts-dejavu-core adwaita-icon-theme
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  ffmpeg espeak-ng sox xvfb xauth iproute2 libgomp1 xdotool imagemagick
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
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
$SUDO apt-get install -y -q --no-install-recommends $missing
