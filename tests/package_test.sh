#!/usr/bin/env bash
# The Debian package: the desktop entry and metainfo validate, the package builds,
# installs into a staging root, its launcher runs -list, and both man pages render.
set -euo pipefail
build="$1"; root="$2"
desktop-file-validate "$root/packaging/ambrevast-launcher.desktop"
appstreamcli validate --no-net "$root/packaging/io.ambrevast.Launcher.metainfo.xml" >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/ambrevast-launcher_*.deb)"
dpkg-deb --field "$deb" Depends | grep -q 'libcurl4' || { echo "Depends lacks libcurl4"; exit 1; }
dpkg-deb --field "$deb" Depends | grep -q 'libsdl2' || { echo "Depends lacks libsdl2"; exit 1; }
for p in libpangocairo-1.0-0 fonts-noto-cjk fonts-noto-color-emoji; do
  dpkg-deb --field "$deb" Recommends | grep -q "$p" || { echo "Recommends lacks $p"; exit 1; }
done
dpkg-deb -x "$deb" "$out/root"
for f in usr/bin/ambrevast-launcher usr/bin/ambrevast-publish usr/share/applications/ambrevast-launcher.desktop \
         usr/share/icons/hicolor/scalable/apps/ambrevast-launcher.svg usr/share/icons/hicolor/48x48/apps/ambrevast-launcher.png \
         usr/share/metainfo/io.ambrevast.Launcher.metainfo.xml usr/share/man/man1/ambrevast-launcher.1 \
         usr/share/doc/ambrevast-launcher/LICENSE-JetBrainsMono.txt; do
  [ -e "$out/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
mkdir -p "$out/home/.local/share/AMBREVAST/versions/1.0"
printf '#!/bin/sh\n' > "$out/home/.local/share/AMBREVAST/versions/1.0/ambrevast"
[ "$(env -u LOCALAPPDATA -u APPDATA HOME="$out/home" "$out/root/usr/bin/ambrevast-launcher" -list)" = "1.0" ]
for page in ambrevast-launcher ambrevast-publish; do
  MANWIDTH=80 man -l "$out/root/usr/share/man/man1/$page.1" 2>/dev/null | grep -q 'EXIT STATUS'
done
echo "1 passed, 0 failed"
