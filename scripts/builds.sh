# shellcheck shell=bash
# Where the builds of this checkout are, and how one is made: the one place
# that knows it. Sourced (bash) by the scripts beside it. The python helpers
# of the e2e tests read the directories from the environment, which
# scripts/wine-env (every python run of them happens inside it) exports from
# here.
#
# Settings, all optional:
#   ZERUD_BUILD_PREFIX  where the builds go: ${prefix}host, ${prefix}win32,
#                       ${prefix}win64 and the Wine directory ${prefix}wine;
#                       relative to the checkout; default "build/" (the
#                       presets' own directories)
#   ZERUD_BUILD_HOST, ZERUD_BUILD_WIN32, ZERUD_BUILD_WIN64, ZERUD_WINE_DIR
#                       one of them elsewhere; the ctest entries of a build
#                       set the first three to the build's siblings
#   ZERUD_JOBS          parallel jobs of a build; default 2

ZERUD_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# An absolute path: relative ones are taken from the current directory.
absolute_path() {
  case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac
}

ZERUD_BUILD_PREFIX=${ZERUD_BUILD_PREFIX:-build/}
case "$ZERUD_BUILD_PREFIX" in /*) ;; *) ZERUD_BUILD_PREFIX=$ZERUD_ROOT/$ZERUD_BUILD_PREFIX ;; esac
ZERUD_BUILD_HOST=$(absolute_path "${ZERUD_BUILD_HOST:-${ZERUD_BUILD_PREFIX}host}")
ZERUD_BUILD_WIN32=$(absolute_path "${ZERUD_BUILD_WIN32:-${ZERUD_BUILD_PREFIX}win32}")
ZERUD_BUILD_WIN64=$(absolute_path "${ZERUD_BUILD_WIN64:-${ZERUD_BUILD_PREFIX}win64}")
ZERUD_WINE_DIR=$(absolute_path "${ZERUD_WINE_DIR:-${ZERUD_BUILD_PREFIX}wine}")
ZERUD_JOBS=${ZERUD_JOBS:-2}
export ZERUD_BUILD_PREFIX ZERUD_BUILD_HOST ZERUD_BUILD_WIN32 ZERUD_BUILD_WIN64 ZERUD_WINE_DIR

# The directory of a preset's build: host, win32 or win64.
build_dir() {
  case "$1" in
    host) printf '%s\n' "$ZERUD_BUILD_HOST" ;;
    win32) printf '%s\n' "$ZERUD_BUILD_WIN32" ;;
    win64) printf '%s\n' "$ZERUD_BUILD_WIN64" ;;
    *) printf 'builds.sh: no build directory for preset %s\n' "$1" >&2; return 1 ;;
  esac
}

# Configures (quietly) and builds one preset in its directory.
build_preset() {
  local dir
  dir=$(build_dir "$1") || return
  (cd "$ZERUD_ROOT" && cmake --preset "$1" -B "$dir" >/dev/null && cmake --build "$dir" -j "$ZERUD_JOBS")
}

# The same, showing the build's output only when it fails.
build_preset_quietly() {
  local log status=0
  log=$(mktemp)
  build_preset "$1" >"$log" 2>&1 || status=$?
  [ "$status" = 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}
