#!/bin/sh
# The package as Debian's own checker sees it: lintian, pedantic, reports no error and no warning (its
# informational tags are shown but pass).
#   lintian_test.sh <build folder>
set -eu
build=$1
. "$(dirname "$0")/common.sh"
command -v lintian >/dev/null 2>&1 || { echo "skipped: no lintian"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
deb=$(make_package "$build" "$scratch")
# lintian says so when it runs as root, which is no finding about the package.
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "$deb" \
  >"$scratch/lintian.txt" 2>&1 || {
  cat "$scratch/lintian.txt"
  fail "lintian reports errors or warnings on $(basename "$deb")"
}
cat "$scratch/lintian.txt"
echo "lintian: $(basename "$deb") has no error or warning"
