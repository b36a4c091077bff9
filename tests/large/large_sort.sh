#!/usr/bin/env bash
# The large test: a generated file whose temporary file holds more than 4 GiB
# of values, sorted with a 1 MB block (an extra merge pass) and with the
# default block, each output compared byte for byte with the gold file.
# Usage: large_sort.sh KELVANE WORK_DIRECTORY
set -euo pipefail
tool=$1
work=$2
# 7400 MB of lines of 13.9 bytes on average: about 558 million values, a
# temporary file of about 4.47 GB (4 GiB is 4.29 GB).
file_mb=7400
need_gb=34  # input, gold and output of 7.8 GB each, two temporary files of 4.5 GB

mkdir -p "$work"
free_gb=$(($(df --output=avail -k "$work" | tail -n 1) / 1024 / 1024))
if [ "$free_gb" -lt "$need_gb" ]; then
  echo "SKIPPED: the large test needs $need_gb GB free in $work, and $free_gb GB are"
  exit 77
fi
cd "$work"
trap 'rm -f "$work"/in.txt "$work"/gold.txt "$work"/out.txt "$work"/*.log' EXIT

timed() {
  local name=$1
  shift
  local start end
  start=$(date +%s%N)
  "$@" >"$name.log"
  end=$(date +%s%N)
  local ms=$(((end - start) / 1000000))
  printf '%-22s %5d.%03d s\n' "$name" $((ms / 1000)) $((ms % 1000))
}

timed generate "$tool" -generate in.txt gold.txt -m$file_mb:1
printf 'input: %s bytes, %s values, temporary file %s bytes\n' "$(stat -c %s in.txt)" \
  "$(grep -c '' in.txt)" "$(($(grep -c '' in.txt) * 8))"

for block in 1 10; do
  timed "sort ${block} MB block" "$tool" in.txt out.txt -m$file_mb:$block
  grep -E '^Merge pass|^Buffer [0-9]+ sorted' "sort ${block} MB block.log" | tail -n 2
  timed "compare" cmp out.txt gold.txt
  if ls Kelvane-*.tmp >/dev/null 2>&1; then
    echo "FAILED: a temporary file was left behind"
    exit 1
  fi
done
echo "OK: both outputs equal the gold file"
