#!/usr/bin/env bash
# Regenerates the icon files from icon.svg (rsvg-convert renders, ImageMagick packs the .ico;
# the .icns container is written directly). The outputs are committed; the build only reads
# 32x32.png (window and tray icon).
set -euo pipefail
cd "$(dirname "$0")"
png() { rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"; }
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 32 48 64 128 256 512; do png "$s" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/128.png "$tmp"/256.png icon.ico
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def entry(kind, size):
    data = open(f"{tmp}/{size}.png", "rb").read()
    return kind + struct.pack(">I", len(data) + 8) + data
body = entry(b"icp4", 16) + entry(b"icp5", 32) + entry(b"ic07", 128) + entry(b"ic08", 256) + entry(b"ic09", 512)
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
