#!/usr/bin/env bash
# Builds the tool and its tests with AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer (preset asan) and runs the whole test suite against that build: the
# unit tests, the fuzz regression replays and the command-line tests. Any report aborts the
# process, so it fails the test that ran it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
