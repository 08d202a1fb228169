#!/usr/bin/env bash
# Ingest cost side by side in one run: the robust analysis of a 1080p H.264 file with B-frames
# (what `archive add` does per video) against a full decode of the same file by ffmpeg with two
# threads. Prints CPU seconds (user + system) of each and their ratio.
#   bench/archive_ingest.sh [SECONDS] [BUILD]     (default 60 s of video, build/)
set -euo pipefail
seconds=${1:-60}
build=${2:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
video="$work/1080p.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
  -f lavfi -i "life=size=1920x1080:rate=25:mold=10:ratio=0.1:death_color=#203040" \
  -filter_complex "[0][1]blend=all_mode=average,format=yuv420p" -t "$seconds" \
  -c:v libx264 -preset veryfast -bf 3 -g 250 -threads 2 "$video"
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
decode=$(cpu ffmpeg -v error -threads 2 -i "$video" -f null -)
analyse=$(cpu "$build/tools/tessaly-cli" analyze "$video" -o "$work/doc.yml" --method robust --quiet)
awk -v d="$decode" -v a="$analyse" -v s="$seconds" 'BEGIN {
  printf "%d s of 1080p H.264 (B-frames): ffmpeg -threads 2 -f null %.2f s CPU, robust analysis %.2f s CPU, ratio %.2f\n", s, d, a, a / d }'
