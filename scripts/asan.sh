#!/usr/bin/env bash
# Memory-fault hunt, not part of CI: builds build-asan/ with AddressSanitizer (PVQ_ASAN) and runs
# the chosen tests repeatedly with WebKit on the system allocator (Malloc=1), so that a free of
# memory WebKit does not own, a double free or a use after free in the program's own process is
# reported by ASan with both stacks instead of ending in WebKit's allocator panic.
#
#   scripts/asan.sh [CTEST-REGEX] [REPEATS]
#   scripts/asan.sh 'e2e\.(dialogs|admin_backgrounds_environment|remote_control|display_modes|windows_and_events)' 5
#
# Environment: JOBS (build parallelism, default 4), TARGETS (default: the program, pvq-invoke and
# the shell's unit tests), ASAN_OPTIONS (default below; leaks are not reported: GTK keeps much
# for the life of the process).
set -euo pipefail
cd "$(dirname "$0")/.."
REGEX="${1:-e2e\.(dialogs|admin_backgrounds_environment|remote_control|display_modes|windows_and_events|byte_arguments|local_files)}"
REPEATS="${2:-3}"
BUILD_DIR="${BUILD_DIR:-build-asan}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPVQ_ASAN=ON >/dev/null
# shellcheck disable=SC2086
nice -n 5 ninja -C "$BUILD_DIR" -j"${JOBS:-4}" ${TARGETS:-pvq pvq-invoke pvq_shell_tests}
export Malloc=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0}"
cd "$BUILD_DIR"
ctest -R "$REGEX" --repeat "until-fail:$REPEATS" --output-on-failure
