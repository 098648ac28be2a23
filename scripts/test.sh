#!/usr/bin/env bash
# Installs missing dependencies, configures, builds and runs every test: the
# GCC build with warnings as errors, then the clang build with the sanitizers
# (unit and black-box tests again, and the fuzz targets over their corpora).
# Every package both builds need is installed at the start, in one go. The
# last line printed is the verdict: how many tests passed and were skipped
# (and why) in each build, and how many fuzz targets passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --fuzz

logs=$(mktemp -d "${TMPDIR:-/tmp}/quor-test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

# The part of the verdict for one ctest run: "<dir>: N passed, N skipped
# (why), N failed (which)". $1 the build directory, $2 what ctest printed.
# ctest lists the skipped tests; why each was skipped is in its output, kept
# in LastTest.log: the line after GoogleTest's "...: Skipped", or a line
# "skipped: <why>" of a test script.
tests_part() {
  local dir=$1 printed=$2 total failed
  local counts
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$printed" | tail -n 1)
  if [[ -z $counts ]]; then
    printf '%s: its tests did not run' "$dir"
    return
  fi
  read -r failed total <<<"$counts"
  awk -v dir="$dir" -v total="$total" -v failed="$failed" '
    FNR == 1 { file++ }
    # What ctest printed: the names of the tests that did not run or failed.
    file == 1 && /^The following tests did not run:/ { list = "skip"; next }
    file == 1 && /^The following tests FAILED:/ { list = "fail"; next }
    file == 1 && list != "" && /^\t *[0-9]+ - / {
      name = $0; sub(/^\t *[0-9]+ - /, "", name)
      kind = name; sub(/^.* \(/, "", kind); sub(/\)$/, "", kind); sub(/ \([^()]*\)$/, "", name)
      if (list == "skip") { skipped[name] = kind == "Disabled" ? "disabled" : ""; nskip++ }
      else failures = failures (failures == "" ? "" : ", ") name
      next
    }
    file == 1 { list = ""; next }
    # LastTest.log: the output of each test, for the reason of a skip.
    /^[0-9]+\/[0-9]+ Test: / { cur = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", cur); out = 0; next }
    /^Output:$/ { out = (cur in skipped); after = 0; next }
    /^<end of output>$/ { out = 0; next }
    out && after && skipped[cur] == "" && !/^\[  SKIPPED \]/ { skipped[cur] = $0 }
    out { after = 0 }
    out && /: Skipped$/ { after = 1 }
    out && /^skipped: / && skipped[cur] == "" { skipped[cur] = substr($0, 10) }
    END {
      for (name in skipped) {
        why = skipped[name] == "" ? "no reason given" : skipped[name]
        if (!(why in count)) order[++nwhy] = why
        count[why]++
      }
      line = dir ": " (total - failed - nskip) " passed"
      if (nskip > 0) {
        line = line ", " nskip " skipped ("
        for (i = 1; i <= nwhy; i++)
          line = line (i > 1 ? "; " : "") order[i] (count[order[i]] > 1 ? " [" count[order[i]] "]" : "")
        line = line ")"
      }
      if (failed > 0) line = line ", " failed " failed (" failures ")"
      printf "%s", line
    }
  ' "$printed" "$(ls "$dir/Testing/Temporary/LastTest.log" 2>/dev/null || echo /dev/null)"
}

# The fuzz part: each target prints "== <target>" and, when it passed, the
# line "Done N runs ..." (N inputs of its corpus).
fuzz_part() {
  awk '
    /^== fuzz_/ { n++; pending = 1; next }
    pending && /^Done [0-9]+ runs/ { passed++; inputs += $2 }
    { pending = 0 }
    END {
      if (n == 0) { printf "fuzz: did not run"; exit }
      printf "fuzz: %d of %d targets passed over %d inputs", passed, n, inputs
    }
  ' "$1"
}

status=0
# The layout of the C++ files first: it takes seconds, and a file out of
# format fails the run whatever the tests say.
if bash scripts/check-format.sh | tee "$logs/format"; then
  format=$(tail -n 1 "$logs/format" | sed 's/^check-format: //')
else
  status=1
  format="FAILED: files not formatted (bash scripts/check-format.sh --fix)"
fi
if bash scripts/build.sh; then
  ctest --test-dir build --output-on-failure -j "$(nproc)" </dev/null | tee "$logs/gcc" || status=$?
  gcc=$(tests_part build "$logs/gcc")
else
  status=1
  gcc="build: the build failed"
fi
if ((status == 0)); then
  bash scripts/sanitize.sh | tee "$logs/san" || status=$?
  san="$(tests_part build-san "$logs/san"); $(fuzz_part "$logs/san")"
else
  san="the sanitizer pass did not run"
fi
echo
if ((status == 0)); then
  echo "test.sh: all passed. format: $format; $gcc; $san."
else
  echo "test.sh: FAILED. format: $format; $gcc; $san."
fi
exit $status
