#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, and runs each fuzzer briefly.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKY_SANITIZE=ON >/dev/null
cmake --build build-test -j "$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKY_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$jobs"

# The runtime layer's own tests, and the reverse-proxy site's snapshot and
# concurrency tests, once more under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKY_TSAN=ON -DKY_GUI=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target ky_tests_platform ky_tests_engine_core ky_tests_engine_reverse_proxy kyroute

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
# The fuzzers first, so that the closing lines are the unit and scenario tests' summary.
(cd build-fuzz && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/ky_tests_platform --gtest_brief=1 || status=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/ky_tests_engine_core --gtest_brief=1 \
  --gtest_filter='*Concurren*:*While*:PublishedSnapshot*:MTServer*:Pools*:WorkerThread*' || status=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/ky_tests_engine_reverse_proxy --gtest_brief=1 \
  --gtest_filter='*Race*:*Concurren*:PublishedSnapshot*:*RunsWhile*:*OncePerSecond*' || status=1
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
exit $status
