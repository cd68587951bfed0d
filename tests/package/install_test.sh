#!/bin/sh
# The Debian package, end to end: made by CPack from this build, installed into the running system with
# apt-get, its kalvory run on the sample and its man page found, then removed again.
#   install_test.sh <build folder> <sample picture> <version> <module folder>
# Exits 77 (skipped) unless asked (common.sh), and where it cannot change the system: not root, no apt-get,
# or a kalvory package that is already installed and is not ours to remove.
#   <module folder> is where the readers' modules are installed, below the prefix (lib/<multiarch>/kalvory).
set -eu
build=$1 sample=$2 version=$3 modules=$4
. "$(dirname "$0")/common.sh"

[ "$(id -u)" -eq 0 ] || { echo "skipped: installing a package needs root"; exit 77; }
command -v apt-get >/dev/null 2>&1 || { echo "skipped: no apt-get"; exit 77; }
if dpkg-query -W -f='${Status}\n' kalvory 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: a kalvory package is installed already"
  exit 77
fi

# One at a time across build folders too (CTest's resource lock holds within one run only): the lock is
# taken on this script itself, so that no lock file is left behind.
exec 9<"$0"
flock 9
# apt-get waits for the package lock of any other apt or dpkg that runs, rather than failing at once.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"
}

scratch=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    apt_get purge -y -qq kalvory >/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

deb=$(make_package "$build" "$scratch")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kalvory_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalvory ./usr/share/man/man1/kalvory.1.gz ./usr/share/doc/kalvory/copyright \
  ./usr/share/doc/kalvory/changelog.gz \
  ./usr/$modules/avif.so ./usr/$modules/jxl.so ./usr/$modules/tiff.so ./usr/$modules/webp.so; do
  echo "$contents" | grep -q " $path\$" || fail "$path missing from the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
# Read off the binary and the modules by dpkg-shlibdeps: the C library and the picture libraries, the heavy
# ones through the modules that need them.
for library in libc6 libspng0 libjpeg62-turbo libgif7 libdeflate0 zlib1g libavif libjxl libtiff libwebp; do
  echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done

apt_get install -y -qq --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 || {
  cat "$scratch/apt.log"
  fail "apt-get install"
}
installed=1

[ "$(command -v kalvory)" = /usr/bin/kalvory ] || fail "kalvory is not /usr/bin/kalvory"
/usr/bin/kalvory "$sample" "$scratch/out.pam" >"$scratch/run.txt" || fail "the installed kalvory ended in $?"
grep -q "^pixels: 256000 bytes, checksum " "$scratch/run.txt" || fail "no pixels line: $(cat "$scratch/run.txt")"
[ "$(head -c 2 "$scratch/out.pam")" = P7 ] || fail "no PAM written"
# The heavy formats through the installed modules, on files made here by their own writers.
convert -size 9x5 -seed 2 plasma:fractal -depth 8 "$scratch/source.png"
convert "$scratch/source.png" "$scratch/picture.tif"
avifenc -l "$scratch/source.png" "$scratch/picture.avif" >/dev/null
cjxl -d 0 "$scratch/source.png" "$scratch/picture.jxl" >/dev/null 2>&1
for picture in picture.tif picture.avif picture.jxl; do
  /usr/bin/kalvory "$scratch/$picture" >"$scratch/run.txt" || fail "the installed kalvory ended in $? on $picture"
  grep -q "^pixels: 180 bytes, checksum " "$scratch/run.txt" ||
    fail "no pixels line for $picture: $(cat "$scratch/run.txt")"
done
grep -q "\$VER: kalvory $version " /usr/bin/kalvory || fail "the installed binary is not version $version"
/usr/bin/kalvory --version | grep -qx "kalvory $version (.*)" ||
  fail "kalvory --version gives '$(/usr/bin/kalvory --version)'"
# --help names the installed page, found from the binary's own place.
/usr/bin/kalvory --help | grep -qx "The manual: man /usr/share/man/man1/kalvory.1.gz" ||
  fail "kalvory --help names no installed manual: $(/usr/bin/kalvory --help | tail -n 1)"
grep -q "^License: Expat" /usr/share/doc/kalvory/copyright || fail "the installed copyright names no licence"
# A system that leaves man pages out of every package (as slim images do) cannot find this one either.
if grep -qs "^path-exclude=/usr/share/man" /etc/dpkg/dpkg.cfg.d/*; then
  echo "man pages are excluded by dpkg here: man -w not tried"
else
  [ "$(man -w kalvory)" = /usr/share/man/man1/kalvory.1.gz ] || fail "man -w kalvory gives '$(man -w kalvory 2>&1)'"
fi

apt_get purge -y -qq kalvory >/dev/null
installed=0
[ ! -e /usr/bin/kalvory ] || fail "/usr/bin/kalvory left behind"
[ ! -e /usr/share/man/man1/kalvory.1.gz ] || fail "the man page left behind"
[ ! -e "/usr/$modules" ] || fail "/usr/$modules left behind"
# Purged, the package is forgotten by dpkg altogether, whatever scripts it came with.
status=$(dpkg-query -W -f='${Status}' kalvory 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "dpkg still holds kalvory: $status"
echo "package kalvory_${version}_${arch}.deb installed, run and removed"
