#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmark need.
# Idempotent: a second run only checks that everything is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  juce-modules-source
  libasound2-dev libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libxrender-dev libxcomposite-dev
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth x11-utils openssl
  libc-ares-dev libssl-dev dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The build compiles libcurl (with the c-ares resolver) from Debian's own curl source package,
# fetched with `apt-get source` at configure time: that needs deb-src entries in the package
# sources and their indexes.
need_update=0
debian_sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$debian_sources" ] && grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$debian_sources"; then
  echo "Enabling Debian source packages in $debian_sources"
  "${sudo_cmd[@]}" sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$debian_sources"
  need_update=1
fi
if ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then
  echo "No Debian source package indexes: add deb-src to the package sources for the libcurl build." >&2
  exit 1
fi
