#!/usr/bin/env bash
# Installs what is missing, builds the three test builds and runs every test:
#   fuzzers          build-fuzz/  clang with libFuzzer, each fuzzer for
#                                 KY_FUZZ_SECONDS (5 by default) on its seeds
#   ThreadSanitizer  build-tsan/  the runtime layer's, the response cache's
#                                 and the core's concurrency tests, the
#                                 site's snapshot and concurrency tests, and
#                                 the administration commands against the
#                                 request path
#   sanitizers       build-test/  GCC with AddressSanitizer and
#                                 UndefinedBehaviorSanitizer: every unit test,
#                                 the scenarios against the real processes
#                                 and the administration program's tests
# Every phase runs even when an earlier one failed; the closing lines name
# each phase with its verdict, and the exit code is 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds="${KY_FUZZ_SECONDS:-5}"
if ! [[ "$fuzz_seconds" =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "test.sh: KY_FUZZ_SECONDS must be a whole number of seconds (1..999999), not \"$fuzz_seconds\"" >&2
  exit 2
fi
export KY_FUZZ_SECONDS="$fuzz_seconds"

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKY_SANITIZE=ON >/dev/null
cmake --build build-test -j "$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKY_TSAN=ON -DKY_GUI=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target ky_tests_platform ky_tests_engine_cache ky_tests_engine_core ky_tests_engine_reverse_proxy \
  ky_tests_engine_admin kyroute

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
phases=()
verdicts=()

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

phase_result() {
  phases+=("$1")
  verdicts+=("$2")
}

if (cd build-fuzz && ctest --output-on-failure -j "$jobs" --timeout $((fuzz_seconds + 120))); then
  phase_result "fuzzers (build-fuzz)" "passed"
else
  phase_result "fuzzers (build-fuzz)" "FAILED: $(ctest_failures build-fuzz)"
fi

run_tsan() {
  local ok=0
  build-tsan/bin/ky_tests_platform --gtest_brief=1 || ok=1
  build-tsan/bin/ky_tests_engine_cache --gtest_brief=1 --gtest_filter='*Concurren*' || ok=1
  build-tsan/bin/ky_tests_engine_core --gtest_brief=1 \
    --gtest_filter='*Concurren*:*While*:PublishedSnapshot*:MTServer*:Pools*:WorkerThread*' || ok=1
  build-tsan/bin/ky_tests_engine_reverse_proxy --gtest_brief=1 \
    --gtest_filter='*Race*:*Concurren*:PublishedSnapshot*:*RunsWhile*:*OncePerSecond*' || ok=1
  build-tsan/bin/ky_tests_engine_admin --gtest_brief=1 --gtest_filter='*Race*' || ok=1
  return $ok
}
if run_tsan 2>&1 | tee "$logs/tsan.log"; then
  phase_result "ThreadSanitizer (build-tsan)" "passed"
else
  phase_result "ThreadSanitizer (build-tsan)" "FAILED: $(gtest_failures "$logs/tsan.log")"
fi

if (cd build-test && ctest --output-on-failure -j "$jobs" --timeout 300); then
  phase_result "sanitizers (build-test)" "passed"
else
  phase_result "sanitizers (build-test)" "FAILED: $(ctest_failures build-test)"
fi

passed=0
failed=0
echo
echo "test.sh summary"
for i in "${!phases[@]}"; do
  printf '  %-30s %s\n' "${phases[$i]}" "${verdicts[$i]}"
  if [ "${verdicts[$i]}" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "phases: $passed passed, $failed failed"
[ "$failed" = 0 ]
