#!/bin/sh
# Lists the dynamic symbols that the module defines and fails unless the
# only one is REALPluginMain.
set -eu
defined=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
if [ "$defined" != "REALPluginMain" ]; then
  echo "exported symbols of $1:" >&2
  echo "$defined" >&2
  exit 1
fi
echo "only REALPluginMain is exported"
