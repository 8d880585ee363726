#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test the shell.
# Idempotent: safe to run again; apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  libsecret-1-dev libcurl4-openssl-dev libssl-dev libbrotli-dev brotli
  libidn2-dev libicu-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  # run
  dbus dbus-x11 gnome-keyring libsecret-tools
  # test
  nodejs python3 xvfb xauth openbox x11-utils xdotool iproute2 util-linux
  openssl ca-certificates curl procps
  # fuzzing (libFuzzer; clang 16 is the first Debian clang whose C++23 mode
  # reads GCC 12's <expected>)
  clang-16 libclang-rt-16-dev llvm-16
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${packages[@]}"
