#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the dependencies, builds Tolvane twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), tests the Debian package made from the plain build (installed,
# used by a new ordinary user, removed), runs a short fuzz pass, then the whole test suite in
# both builds.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# Both builds treat warnings as errors: a new warning stops the tests here, not later.
"$here/scripts/setup.sh" "$here/build" -DTOLVANE_WERROR=ON
"$here/scripts/setup.sh" "$here/build-sanitize" -DTOLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    -DTOLVANE_WERROR=ON
"$here/scripts/check-format.sh"
# The benchmarks are not run here, but they must keep building.
cmake --build "$here/build" --target benchmarks -j "$jobs"

echo "== package"
"$here/scripts/package-test.sh" "$here/build"

# A short pass of every fuzz target: its corpus replayed (every input that ever failed stays
# there), then 20 seconds of fuzzing each.
"$here/scripts/fuzz.sh" 20

# The test suites come last, so that their summary closes the output.
export QT_QPA_PLATFORM=offscreen
# Any sanitizer report ends the test process with a failure.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"

# Each test runs once: a test that fails once has failed, and is mended rather than run again.
echo "== sanitizer build tests"
(cd "$here/build-sanitize" && ctest -j "$jobs" --output-on-failure)
echo "== tests"
(cd "$here/build" && ctest -j "$jobs" --output-on-failure)
