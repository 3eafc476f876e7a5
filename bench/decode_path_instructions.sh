#!/usr/bin/env bash
# The decode path in instructions, which a busy or shared machine does not blur: one pass of
# bench_decode_path (lock-step, no paced passes, whose decoder thread would count too) under
# callgrind, ours (its decoder thread and the harness that feeds it) against the bare libavcodec loop. Usage: bench/decode_path_instructions.sh BUILD_DIR [clip]
set -euo pipefail
build=${1:?build directory}
clip=${2:-${SAMBLOR_FIXTURES:-$build/fixtures}/h264_640x480_main.h264}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --separate-threads=yes \
  --toggle-collect='*oursPass*' --toggle-collect='*barePass*' \
  --toggle-collect='*TQVideoDecoder::runDueTicks*' --toggle-collect='*TQVideoDecoder::decodeOnArrival*' \
  --callgrind-out-file="$out/cg" "$build/bench/bench_decode_path" 1 "$clip" 0 >"$out/bench.txt" 2>"$out/valgrind.txt"
python3 - "$out" <<'EOF'
import glob, re, subprocess, sys
out = sys.argv[1]
total = {}
bare = ours_harness = decoder = 0
for f in sorted(glob.glob(out + "/cg-*")):
    t = int(re.search(r"^totals: (\d+)", open(f).read(), re.M).group(1))
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", f], capture_output=True, text=True).stdout
    def incl(name):
        m = re.search(r"^\s*([\d,]+) \([^)]*\)\s+[^=\s][^\n]*::" + name + r"\(", text, re.M)
        return int(m.group(1).replace(",", "")) if m else 0
    b, o = incl("barePass"), incl("oursPass")
    if b or o:
        bare, ours_harness = b, t - b
    else:
        decoder += t
pictures = re.search(r"(\d+) pictures ours, (\d+) bare", open(out + "/bench.txt").read())
n_ours, n_bare = int(pictures.group(1)), int(pictures.group(2))
ours = ours_harness + decoder
print(f"instructions per picture: ours {ours / n_ours / 1e6:.3f} M (decoder thread {decoder / n_ours / 1e6:.3f} M, "
      f"feeding {ours_harness / n_ours / 1e6:.3f} M), bare loop {bare / n_bare / 1e6:.3f} M, ratio {ours / n_ours / (bare / n_bare):.4f}")
EOF
