#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with; only what
# is missing, so a second run does not touch the network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libncurses-dev tzdata libcli11-dev libsystemd-dev pkg-config
  python3 python3-serial tmux procps
  libcpp-httplib-dev chromium python3-prometheus-client
  libmosquitto-dev mosquitto openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

# The shipped leap-second table carries an expiry date; an expired one only
# gives a warning at run time, but a newer tzdata usually has a fresh table.
leaps=/usr/share/zoneinfo/leap-seconds.list
if [ -r "$leaps" ]; then
  expires_ntp="$(awk '/^#@/ {print $2}' "$leaps")"
  now_ntp=$(( $(date +%s) + 2208988800 ))
  if [ -n "$expires_ntp" ] && [ "$expires_ntp" -le "$now_ntp" ]; then
    echo "The leap-second table expired; upgrading tzdata"
    $SUDO apt-get update || true
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --only-upgrade tzdata || true
  fi
fi
