#!/usr/bin/env bash
# Sets up, builds and runs the main job: the script runner loads the plugin
# into the host stand-in, lists what it registered, and runs an example that
# compresses, decompresses and checks data through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --native-only --minimal

cmake --preset default -DZP_TESTS=OFF
cmake --build --preset default -j "$(nproc)"

rbhost=build/default/runner/rbhost
"$rbhost" --describe
echo
"$rbhost" --strict examples/roundtrip.rbs "${@}"
