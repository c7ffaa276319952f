#!/usr/bin/env bash
# Builds Files with its tests and benchmarks and runs every test, headless: once as built for use
# (build/), once under AddressSanitizer and UBSan (build-asan/, where the window tests drive the
# sanitized program too).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Compiler-cache hits across clones of the repository, wherever they are.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
"$here/scripts/deps.sh" test
export QT_QPA_PLATFORM=offscreen

runtimes=()
trap 'rm -rf "${runtimes[@]}"' EXIT
status=0
# Tests must not depend on the session they run in, nor on each other's runs.
run_tests() {
    local runtime
    runtime=$(mktemp -d)
    runtimes+=("$runtime")
    chmod 700 "$runtime"
    XDG_RUNTIME_DIR="$runtime" ctest --test-dir "$1" -j 2 --output-on-failure --timeout 600 || status=1
}

build="$here/build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j 2
run_tests "$build"

asan="$here/build-asan"
cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFILES_SANITIZE=ON -DFILES_BUILD_BENCH=OFF > /dev/null
cmake --build "$asan" -j 2
run_tests "$asan"

exit $status
