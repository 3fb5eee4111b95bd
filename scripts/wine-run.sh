#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix inside the build
# folder (ORX_WINEPREFIX, or ./wineprefix beside the CMake cache).
set -u
prefix=${ORX_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || dir=$PWD
  prefix=$dir/wineprefix
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
# A test program's output goes through a file: wine may start helper
# processes on a program's behalf (the desktop process, a child stuck while
# it was being ended) that inherit its output and outlive it, and CTest
# would wait for them to close the pipe it reads.
for arg in "$@"; do
  case $arg in
    --gtest_*)
      out=$(mktemp)
      wine "$@" >"$out" 2>&1
      rc=$?
      # A test program prints its first line at once; one that failed with
      # nothing printed never ran (wine could not start it, which happens
      # rarely when many start at once): start it once more, and say so.
      if [ $rc -ne 0 ] && [ ! -s "$out" ]; then
        echo "wine-run: $1 ended with $rc before printing anything; starting it again" >&2
        wine "$@" >"$out" 2>&1
        rc=$?
      fi
      cat "$out"
      rm -f "$out"
      exit $rc
      ;;
  esac
done
exec wine "$@"
