#!/usr/bin/env bash
# Ingest cost side by side in one run: the robust analysis of 1080p H.264 files with B-frames
# against a full decode of the same files by ffmpeg with two threads. Two ways of ingesting:
# one file analysed alone (`analyze`, the decoder takes all cores) and two files added to an
# archive at once (`archive add --jobs 2`, each decoder takes its share of the cores). Prints
# CPU seconds (user + system) of each, round after round, and their ratios.
#   bench/archive_ingest.sh [SECONDS] [BUILD] [ROUNDS]     (default 60 s of video, build/, 3)
# With SOURCE=VIDEO the two files are that footage instead (its first SECONDS and the SECONDS
# after), scaled to 1080p and encoded with x264's default preset; X264_PARAMS (for example
# b-pyramid=none) changes how they are encoded.
set -euo pipefail
seconds=${1:-60}
build=${2:-build}
rounds=${3:-3}
cli="$build/tools/tessaly-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_video() {  # OUT SEED: moving 1080p pictures that every frame changes
  if [[ -n "${SOURCE:-}" ]]; then
    ffmpeg -v error -stream_loop -1 -ss "$(( ($2 - 1) * seconds ))" -i "$SOURCE" -an -t "$seconds" \
      -vf "scale=1920:1080,fps=25,format=yuv420p" -c:v libx264 -preset medium \
      ${X264_PARAMS:+-x264-params "$X264_PARAMS"} -threads 2 "$1"
    return
  fi
  ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "life=size=1920x1080:rate=25:mold=10:ratio=0.1:seed=$2:death_color=#203040" \
    -filter_complex "[0][1]blend=all_mode=average,format=yuv420p" -t "$seconds" \
    -c:v libx264 -preset veryfast -bf 3 -g 250 -threads 2 "$1"
}
make_video "$work/a.mp4" 1
make_video "$work/b.mp4" 2
cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
decode_both() { ffmpeg -v error -threads 2 -i "$work/a.mp4" -f null - && ffmpeg -v error -threads 2 -i "$work/b.mp4" -f null -; }
printf "%d s of 1080p H.264 (B-frames) a file; CPU seconds, ratio to ffmpeg -threads 2 -f null\n" "$seconds"
printf "%-6s %12s %12s %7s %14s %14s %7s\n" round "decode one" "analyze" ratio "decode two" "add --jobs 2" ratio
for round in $(seq "$rounds"); do
  decode=$(cpu ffmpeg -v error -threads 2 -i "$work/a.mp4" -f null -)
  analyse=$(cpu "$cli" analyze "$work/a.mp4" -o "$work/doc.yml" --method robust --quiet)
  rm -rf "$work/archive"
  "$cli" archive create "$work/archive" >/dev/null
  decode2=$(cpu bash -c "$(declare -f decode_both); work='$work'; decode_both")
  add=$(cpu "$cli" archive add "$work/archive" "$work/a.mp4" "$work/b.mp4" --jobs 2)
  awk -v r="$round" -v d="$decode" -v a="$analyse" -v d2="$decode2" -v a2="$add" 'BEGIN {
    printf "%-6d %12.2f %12.2f %7.2f %14.2f %14.2f %7.2f\n", r, d, a, a / d, d2, a2, a2 / d2 }'
done
