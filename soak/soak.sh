#!/bin/sh
# Fault and load soak of the brenvik program on port 80: soak.sh BUILD_DIR.
# Takes the machine-wide port-80 lock for the whole run and prints one table.
# The site is the tests' pages beside the soak's own (soak/pages/).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
php="$(command -v php-cgi)"
exec flock /tmp/brenvik-port80.lock \
    "$build/soak/soak" "$build/site/brenvik" "$php" "$here/../tests/pages" "$here/pages"
