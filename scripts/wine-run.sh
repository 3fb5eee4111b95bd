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
      cat "$out"
      rm -f "$out"
      exit $rc
      ;;
  esac
done
exec wine "$@"
