#!/usr/bin/env bash
# Sets up, builds and runs the main job: the script runner loads the plugin
# into the host stand-in, lists what it registered, and runs an example that
# compresses, decompresses and checks data through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --native-only --minimal

# build/default is shared with the test command, which builds its valgrind
# tests there: each command states ZP_TESTS itself, so neither inherits the
# other's cached value, and the plugin, host stand-in and runner they share
# are compiled once for both.
cmake --preset default -DZP_TESTS=OFF
cmake --build --preset default -j "$(nproc)"

rbhost=build/default/runner/rbhost
"$rbhost" --describe
echo
"$rbhost" --strict examples/roundtrip.rbs "${@}"
