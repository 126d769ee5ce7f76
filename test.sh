#!/usr/bin/env bash
# Installs what is missing (scripts/install-deps.sh --tests: the build's
# packages and the test tools), holds every include to its floor, builds the
# two test builds and runs every test, in phases:
#   includes         (no build)   scripts/check-includes.py: no include and
#                                 no library dependency points up a floor
#                                 (README.md, "Floors")
#   build            build-test/  clang with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer, the libraries
#                                 with libFuzzer's coverage: every program,
#                                 the fuzzers among them
#   fuzzers          build-test/  each fuzzer for KY_FUZZ_SECONDS (5 by
#                                 default) on its seeds
#   ThreadSanitizer  build-tsan/  its build, then the runtime layer's, the
#                                 response cache's and the concurrency tests
#                                 of the server base, settings, logs, client
#                                 filters and service, the site's snapshot
#                                 and concurrency tests, and the
#                                 administration commands against the
#                                 request path
#   sanitizers       build-test/  every unit test, the scenarios against the
#                                 real processes and the administration
#                                 program's tests
# Both builds are clang's at -O1 with line tables only (a sanitizer's report
# names file and line of each frame), linked by lld, with KY_FAST_COMPILE:
# the files of each library and unit-test program compiled in batches, Qt's
# headers precompiled.
# Every phase runs even when an earlier one failed, a build included; the
# fuzzers and the sanitizer tests are not run when build-test did not build.
# The closing lines name each phase with its verdict (the failed tests, or
# the step that failed) and its time, then every skipped test with the
# reason it printed, and the whole run's time; the exit code is 1 when any
# phase failed.
set -uo pipefail
cd "$(dirname "$0")" || exit 2

jobs=$(nproc)
fuzz_seconds="${KY_FUZZ_SECONDS:-5}"
if ! [[ "$fuzz_seconds" =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "test.sh: KY_FUZZ_SECONDS must be a whole number of seconds (1..999999), not \"$fuzz_seconds\"" >&2
  exit 2
fi
export KY_FUZZ_SECONDS="$fuzz_seconds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
phases=()
verdicts=()
times=()
failed=0
skipped=()  # "<phase>: <test>: <reason>"
not_run=0
BUILD_FAILED="FAILED: the build failed (see the output above)"
NOT_BUILT="not run: build-test did not build"
# The test builds' compiler and flags: -O1 runs the sanitized processes
# faster than -O0 for a little more compiling; line tables are all that a
# report's stack trace needs.
CLANG=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only")

# Minutes and seconds of $1 seconds.
duration() {
  if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}

# Ends the phase begun at $phase_start: name $1, verdict $2 ("passed..." or
# "FAILED...").
phase_result() {
  phases+=("$1")
  verdicts+=("$2")
  times+=("$(duration $((SECONDS - phase_start)))")
  if [[ "$2" == FAILED* ]]; then failed=$((failed + 1)); fi
  if [[ "$2" == "not run"* ]]; then not_run=$((not_run + 1)); fi
}

# Configures and builds folder $1 with the cmake options that follow; after
# "--", only the targets named.
build() {
  local folder="$1"
  shift
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  # A folder configured for another compiler (an older test.sh's GCC) is
  # configured anew: CMake keeps a compiler once chosen.
  local option cache="$folder/CMakeCache.txt"
  for option in "${options[@]}"; do
    if [[ "$option" == -DCMAKE_CXX_COMPILER=* ]] && [ -f "$cache" ] &&
      ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/${option#*=}\$" "$cache"; then
      rm -rf "$cache" "$folder/CMakeFiles"
    fi
  done
  cmake -S . -B "$folder" -G Ninja "${options[@]}" >/dev/null || return 1
  if [ $# -gt 0 ]; then
    cmake --build "$folder" -j "$jobs" --target "$@"
  else
    cmake --build "$folder" -j "$jobs"
  fi
}

# The failed tests of a ctest run in build folder $1, one line.
ctest_failures() {
  local list="$1/Testing/Temporary/LastTestsFailed.log"
  [ -s "$list" ] && cut -d: -f2- "$list" | paste -sd' ' - || echo "see the output above"
}

# The failed tests of GoogleTest runs logged in $1, one line.
gtest_failures() {
  local names
  names=$(grep -E '^\[  FAILED  \] [A-Za-z_0-9/.]+' "$1" | grep -v ' tests\?, listed below' |
    awk '{sub(/,$/, "", $4); print $4}' | sort -u | paste -sd' ' -)
  echo "${names:-a test program ended abnormally (see the output above)}"
}

# Notes the skipped tests of phase $1 from the reports named after it; their
# number is left in $count.
note_skipped() {
  local phase="$1" line
  shift
  count=0
  if ! command -v python3 >/dev/null; then
    skipped+=("$phase: not listed (python3 is missing)")
    return
  fi
  while IFS= read -r line; do
    skipped+=("$phase: $line")
    count=$((count + 1))
  done < <(python3 scripts/skipped-tests.py "$@")
}

# A verdict with the number of tests skipped, when there were some.
with_skips() {
  if [ "$2" -gt 0 ]; then echo "$1, $2 skipped"; else echo "$1"; fi
}

# ctest in build folder $1 for phase $2 with the options that follow; the
# phase's verdict is left in $verdict, the number skipped in $count.
run_ctest() {
  local folder="$1" phase="$2"
  shift 2
  local report="$logs/$phase.xml"
  if (cd "$folder" && ctest --output-on-failure -j "$jobs" --output-junit "$report" "$@"); then
    verdict=passed
  else
    verdict="FAILED: $(ctest_failures "$folder")"
  fi
  note_skipped "$phase" "$report"
}

started=$SECONDS

phase_start=$SECONDS
if ./scripts/install-deps.sh --tests; then
  phase_result "packages (install-deps.sh)" passed
else
  phase_result "packages (install-deps.sh)" "FAILED: installing failed (see the output above)"
fi

phase_start=$SECONDS
if python3 scripts/check-includes.py; then
  phase_result "includes (check-includes.py)" passed
else
  phase_result "includes (check-includes.py)" "FAILED: an include or a library points up a floor (see the output above)"
fi

phase_start=$SECONDS
if build build-test "${CLANG[@]}" -DKY_SANITIZE=ON -DKY_FUZZ=ON -DKY_FAST_COMPILE=ON; then
  built=1
  phase_result "build (build-test)" passed
else
  built=0
  phase_result "build (build-test)" "$BUILD_FAILED"
fi

phase_start=$SECONDS
if [ "$built" = 1 ]; then
  run_ctest build-test fuzzers -L '^fuzz$' --timeout $((fuzz_seconds + 120))
  phase_result "fuzzers (build-test)" "$(with_skips "$verdict" "$count")"
else
  phase_result "fuzzers (build-test)" "$NOT_BUILT"
fi

run_tsan() {
  local ok=0 report="--gtest_output=xml:$logs/tsan/"
  build-tsan/bin/ky_tests_platform --gtest_brief=1 "$report" || ok=1
  build-tsan/bin/ky_tests_engine_cache --gtest_brief=1 "$report" --gtest_filter='*Concurren*' || ok=1
  local folder
  for folder in server settings log filters service; do
    build-tsan/bin/ky_tests_engine_$folder --gtest_brief=1 "$report" \
      --gtest_filter='*Concurren*:*While*:PublishedSnapshot*:MTServer*:Pools*:WorkerThread*' || ok=1
  done
  build-tsan/bin/ky_tests_engine_reverse_proxy --gtest_brief=1 "$report" \
    --gtest_filter='*Race*:*Concurren*:PublishedSnapshot*:*RunsWhile*:*OncePerSecond*' || ok=1
  build-tsan/bin/ky_tests_engine_admin --gtest_brief=1 "$report" --gtest_filter='*Race*' || ok=1
  return $ok
}
phase_start=$SECONDS
if build build-tsan "${CLANG[@]}" -DKY_TSAN=ON -DKY_GUI=OFF -DKY_FAST_COMPILE=ON -- ky_tests_platform ky_tests_engine_cache \
  ky_tests_engine_server ky_tests_engine_settings ky_tests_engine_log ky_tests_engine_filters \
  ky_tests_engine_service ky_tests_engine_reverse_proxy ky_tests_engine_admin kyroute; then
  mkdir -p "$logs/tsan"
  if run_tsan 2>&1 | tee "$logs/tsan.log"; then
    verdict=passed
  else
    verdict="FAILED: $(gtest_failures "$logs/tsan.log")"
  fi
  note_skipped ThreadSanitizer "$logs"/tsan/*.xml
  phase_result "ThreadSanitizer (build-tsan)" "$(with_skips "$verdict" "$count")"
else
  phase_result "ThreadSanitizer (build-tsan)" "$BUILD_FAILED"
fi

phase_start=$SECONDS
if [ "$built" = 1 ]; then
  run_ctest build-test sanitizers -LE '^fuzz$' --timeout 300
  phase_result "sanitizers (build-test)" "$(with_skips "$verdict" "$count")"
else
  phase_result "sanitizers (build-test)" "$NOT_BUILT"
fi

echo
echo "test.sh summary ($(duration $((SECONDS - started))))"
for i in "${!phases[@]}"; do
  printf '  %-30s %-11s %s\n' "${phases[$i]}" "${times[$i]}" "${verdicts[$i]}"
done
if [ ${#skipped[@]} -gt 0 ]; then
  echo "skipped tests:"
  printf '  %s\n' "${skipped[@]}"
fi
if [ "$not_run" -gt 0 ]; then
  echo "phases: $((${#phases[@]} - failed - not_run)) passed, $failed failed, $not_run not run"
else
  echo "phases: $((${#phases[@]} - failed)) passed, $failed failed"
fi
[ "$failed" = 0 ]
