#!/bin/sh
# Installs the Debian packages a fresh machine lacks for one purpose:
#   tools/setup.sh build   compiler, CMake, Highway and GoogleTest (what the build needs)
#   tools/setup.sh test    the build's, plus every tool and client the tests drive,
#                          so that none of them is skipped for want of it
#   tools/setup.sh bench   the tests', plus what bench/ compares against
# Nothing is done when everything is there. Otherwise, as root, it runs
# apt-get update and apt-get install --no-install-recommends (image packages
# recommend whole other toolkits); as anyone else it prints the command to run
# and fails, so that a chained build does not go on to fail obscurely.
# Never asks a question: CI runs it with no standard input.
set -eu

build="cmake g++ libhwy-dev libgtest-dev"
# The real clients and tools the tests drive (recipes, round trips, the
# manual's rendering, the C library's install check, the Python module, the
# WebAssembly build and the browser it is tested in, the Python package's
# install into a venv and its types' check).
test="python3 python3-pil python3-numpy python3-pytest python3-dev pybind11-dev python3-dask
  python3-distributed pkg-config ffmpeg imagemagick graphicsmagick parallel man-db groff-base
  clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 binaryen chromium
  python3-pip python3-venv python3-setuptools python3-wheel python3-build python3-mypy"
bench="python3-opencv python3-skimage libbenchmark-dev"

case "${1:-}" in
  build) wanted="$build" ;;
  test) wanted="$build $test" ;;
  bench) wanted="$build $test $bench" ;;
  *)
    echo "usage: $0 build|test|bench" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  # Not Debian: the build's own checks say what is missing.
  echo "setup: no dpkg here, so nothing is installed; this needs: $wanted" >&2
  exit 0
fi

native=$(dpkg --print-architecture)
missing=""
for pkg in $wanted; do
  # Installed for this machine's architecture, or for all: a library also
  # installed for another architecture (a cross build's) must not count.
  if ! dpkg-query -W -f '${Architecture} ${db:Status-Status}\n' "$pkg" 2>/dev/null |
      grep -Eq "^($native|all) installed\$"; then
    missing="$missing $pkg"
  fi
done
# The web package's tests drive npm's packages (web/package-lock.json): installed
# once, from that lockfile, where Node's npm is there.
web_modules() {
  case "${1:-}" in test | bench) ;; *) return 0 ;; esac
  web=$(dirname "$0")/../web
  # Installed again when the lockfile is newer than what npm last installed.
  if [ -f "$web/package-lock.json" ] && command -v npm >/dev/null 2>&1 &&
    { [ ! -d "$web/node_modules" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; }; then
    echo "setup: npm ci in web/" >&2
    (cd "$web" && npm ci --no-audit --no-fund </dev/null)
  fi
}
if [ -z "$missing" ]; then
  web_modules "${1:-}"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages:$missing" >&2
  echo "setup: install them, then run this again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
echo "setup: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086  # one word a package
apt-get install -y -q --no-install-recommends $missing </dev/null
web_modules "${1:-}"
