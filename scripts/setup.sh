#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the bridge.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 dpkg-dev
  libboost-dev libflatbuffers-dev flatbuffers-compiler libpugixml-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libspdlog-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine wine64
  tshark dumpasn1 openssl gzip iproute2 nftables
  clang libclang-rt-14-dev
  asn1c  # only the codec bench's peer; the bench builds without it
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections || true
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# pugixml for the Windows build: Debian ships it for Linux only, so Debian's
# own source package of the installed version is unpacked under
# build/third_party and built with the cross compiler. The deb-src line is
# made from the machine's own apt sources (scripts/apt_deb_src.py: the URI,
# suite and keyring of its main archive), so whatever mirror the machine uses
# serves it; --deb-src "LINE" or ORX_DEB_SRC gives it instead. The machine's
# apt sources and lists are left alone.
deb_src="${ORX_DEB_SRC:-}"
while (($#)); do
  case "$1" in
    --deb-src) deb_src="$2"; shift 2 ;;
    *) echo "setup: unknown option $1" >&2; exit 2 ;;
  esac
done

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third_party="$repo_root/build/third_party"
pugixml_version="$(dpkg-query -W -f='${source:Upstream-Version}' libpugixml-dev)"
if [ -f "$third_party/pugixml-$pugixml_version/src/pugixml.cpp" ]; then
  echo "setup: pugixml $pugixml_version sources present"
  exit 0
fi
apt_state="$(mktemp -d)"
trap 'rm -rf "$apt_state"' EXIT
if [ -z "$deb_src" ] &&
   ! deb_src="$(python3 "$repo_root/scripts/apt_deb_src.py" --key-file "$apt_state/archive-key.asc")"; then
  echo "setup: no deb-src line for pugixml's sources (give one with --deb-src \"deb-src URI SUITE main\");" \
       "the Windows build cannot be made without them" >&2
  exit 0
fi
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/download" "$third_party"
echo "$deb_src" >"$apt_state/sources.list"
# apt downloads as its own user _apt where it exists: the folders it writes
# must be its own, or it warns and downloads as root.
chmod 755 "$apt_state"
if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then
  chown -R _apt "$apt_state/lists" "$apt_state/cache" "$apt_state/download"
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
          -o "Debug::NoLocking=1")
echo "setup: fetching Debian's pugixml $pugixml_version source package ($deb_src)"
if { apt-get "${apt_opts[@]}" update -qq &&
     (cd "$apt_state/download" &&
      apt-get "${apt_opts[@]}" source -qq "pugixml=$(dpkg-query -W -f='${source:Version}' libpugixml-dev)"); }; then
  cp -R "$apt_state/download/." "$third_party/"
else
  echo "setup: could not fetch pugixml's source package; the Windows build cannot be made" \
       "without it (retry, or give another line with --deb-src)" >&2
fi
