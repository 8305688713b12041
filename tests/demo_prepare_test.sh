#!/usr/bin/env bash
# The demo's preparation, headless: it publishes a manifest that verifies and
# offers three game versions, patches between them and a launcher update.
set -euo pipefail
bin="$1"; root="$2"; key="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The demo's programs, with a launcher that trusts the key the release is signed
# with (the publisher lists no launcher that would refuse it).
mkdir "$tmp/bin"
cp "$bin/ambrevast-publish" "$bin/ambrevast-demo-game" "$tmp/bin/"
cp "$bin/ambrevast-launcher-e2e" "$tmp/bin/ambrevast-launcher"
pub="$("$bin/ambrevast-publish" pubkey "$key")"
"$root/scripts/demo-prepare" "$tmp/bin" "$tmp" "$key" >/dev/null
out="$("$bin/ambrevast-publish" verify "$pub" "$tmp/release/manifest.json")"
for want in '"latest": "1.2.0"' '"version": "1.0.0"' '"version": "1.1.0"' '"url": "builds/launcher-2"' '"patches": ['; do
  grep -qF "$want" <<<"$out" || { echo "missing: $want"; exit 1; }
done
# Each demo version has its own build id, and a block list beside it.
builds=("$tmp"/release/builds/game-*[0-9])
[ "${#builds[@]}" -eq 3 ]
[ "$("$bin/ambrevast-publish" buildid "${builds[@]}" | sort -u | wc -l)" -eq 3 ]
for b in "${builds[@]}"; do [ -s "$b.blocks" ]; done
# The demo with a broken mirror lists it ahead of the server.
"$root/scripts/demo-prepare" "$tmp/bin" "$tmp" "$key" --mirror http://127.0.0.1:1/ >/dev/null 2>&1
"$bin/ambrevast-publish" verify "$pub" "$tmp/release/manifest.json" | grep -qF '"http://127.0.0.1:1/"' ||
  { echo "missing: the broken mirror"; exit 1; }
echo "1 passed, 0 failed"
