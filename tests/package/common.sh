# What the package tests share: sourced by each, after `set -eu`.
# They run only when asked (KALVORY_PACKAGE_TESTS=1, as `scripts/check --package` sets it): they make the
# package, and one of them installs it into the running system. Otherwise they exit 77 (skipped).
if [ "${KALVORY_PACKAGE_TESTS:-0}" != 1 ]; then
  echo "skipped: the package tests run with KALVORY_PACKAGE_TESTS=1 (scripts/check --package)"
  exit 77
fi

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# make_package <build folder> <scratch folder>: CPack makes the package in the scratch folder, so that
# nothing of it is left in the build; prints the path of the .deb.
make_package() {
  cpack --config "$1/CPackConfig.cmake" -B "$2" >"$2/cpack.log" 2>&1 || {
    cat "$2/cpack.log" >&2
    fail "cpack"
  }
  ls "$2"/kalvory_*.deb
}
