#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Dictane needs.
# Idempotent: packages already present are left alone. Runs as root or through sudo.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git
    # Qt 6: core, widgets (tray), Qt Quick and its controls
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    qml6-module-qtquick-shapes qml6-module-qtqml libgl-dev libvulkan-dev libxkbcommon-dev
    # services
    libcurl4-openssl-dev nlohmann-json3-dev libsecret-1-dev zlib1g-dev
    libpulse-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
    libopenblas-dev libfftw3-dev
    # updates: archives and their signatures
    libarchive-dev libsodium-dev
    # the views' icons (Material Icons, compiled into the resources)
    fonts-material-design-icons-iconfont
    libx11-dev libxtst-dev libxi-dev libxfixes-dev
    # run time: key store, sound server, fonts
    gnome-keyring dbus dbus-x11 libsecret-tools pulseaudio pulseaudio-utils fonts-dejavu-core
    # tests and their desktop: loopback servers, Xvfb, window manager, tray host, sound
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev libglib2.0-dev
    xvfb xauth openbox xdotool x11-utils x11-xkb-utils trayer sox espeak-ng ffmpeg
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
