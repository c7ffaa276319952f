#!/usr/bin/env bash
# Installs the Debian 12 packages Files needs that are not installed yet.
# Usage: scripts/deps.sh build|test
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins libpoppler-cpp-dev
  libicu-dev libssl-dev libfmt-dev libspdlog-dev nlohmann-json3-dev
  libzip-dev libarchive-dev zlib1g-dev libcurl4-openssl-dev libpugixml-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-inter fonts-wqy-microhei adwaita-icon-theme shared-mime-info
)
# trash-cli, gio (libglib2.0-bin) and gvfs (gio's trash listing): independent readers and writers
# of the same trashes in the trash tests. x11-utils (xprop): whether the window takes file drops.
# zip and libarchive-tools (bsdtar): archives made by other tools in the archive tests.
# libfuse3-dev and fuse3 (fusermount3): the demo sync service and its end-to-end test.
# openssl: keys and certificate signatures made by another signer in the identity tests, and the
# test WebDAV server's CA. apache2-bin and apache2-utils: a real WebDAV server (mod_dav) over HTTPS;
# curl: the peer of the remote download benchmark and the probe of that server.
test_pkgs=(xvfb xauth xdotool x11-apps x11-utils attr findutils python3-pyatspi at-spi2-core dbus
  trash-cli libglib2.0-bin gvfs zip unzip libarchive-tools libfuse3-dev fuse3 openssl
  apache2-bin apache2-utils curl)

want=("${build_pkgs[@]}")
[ "${1:-build}" = test ] && want+=("${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
