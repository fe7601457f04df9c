#!/usr/bin/env bash
# Fetches Debian unstable's lego and pebble (with pebble-challtestsrv) into
# .cache/legos/unstable/ for the second end-to-end pair, without installing
# anything: apt-get runs with a sources list, package lists and archives of
# its own, all under .cache/legos/apt/, for the unstable suite of the Debian
# archive this machine already uses. The system's sources, lists and caches
# are only read. Both packages hold static binaries that run on Debian 12.
#
# Idempotent: when the binaries are there, it says so and does nothing.
# Prints where the binaries are; on failure one line on stderr and exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=$PWD/.cache/legos
dest=$cache/unstable
bin=$dest/usr/bin
tools=(lego pebble pebble-challtestsrv)

have_all() {
  local tool
  for tool in "${tools[@]}"; do [ -x "$bin/$tool" ] || return 1; done
}

die() {
  echo "fetch-unstable-lego: $*" >&2
  exit 1
}

if have_all; then
  echo "unstable lego and pebble already present in $bin"
  exit 0
fi

# The first deb source of a release suite (no "-updates"/"-security") of the
# machine's own apt configuration, in deb822 or one-line form.
archive_url() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk '
      function flush() { if (deb && uri != "" && release) { print uri; found = 1; exit } deb = 0; uri = ""; release = 0 }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]*#/ { next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i !~ /-/) release = 1 }
      END { if (!found) flush() }
    ' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 !~ /-/ { print $2 }'
  done
}

url=$(archive_url | head -n 1)
[ -n "$url" ] || die "no Debian archive found in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

apt_dir=$cache/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/cache"
echo "deb [signed-by=$keyring] $url unstable main" > "$apt_dir/unstable.list"
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/unstable.list"
  -o Dir::Etc::sourceparts=-
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::archives=$apt_dir/archives"
  -o "Dir::Cache=$apt_dir/cache"
  # apt drops to its own user for downloads, who cannot write into a checkout.
  -o "APT::Sandbox::User=$(id -un)"
)
log=$apt_dir/apt.log

# The last error apt reported, for the one failure line.
apt_error() {
  grep -E '^(E|W): ' "$log" | tail -n 1 | sed -E 's/^[EW]: //' || true
}

apt-get "${apt_options[@]}" -q update > "$log" 2>&1 ||
  die "cannot read the unstable suite of $url: $(apt_error)"
(cd "$apt_dir/archives" && apt-get "${apt_options[@]}" -q download lego/unstable pebble/unstable) >> "$log" 2>&1 ||
  die "cannot download lego and pebble from the unstable suite of $url: $(apt_error)"

rm -rf "$dest"
mkdir -p "$dest"
for deb in "$apt_dir"/archives/lego_*.deb "$apt_dir"/archives/pebble_*.deb; do
  [ -f "$deb" ] || die "apt-get download left no $(basename "$deb") in $apt_dir/archives"
  dpkg -x "$deb" "$dest" || die "cannot unpack $deb"
done
have_all || die "the unstable packages hold no ${tools[*]} under usr/bin"

fetched=$(for deb in "$apt_dir"/archives/*.deb; do dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb"; done | paste -sd, -)
rm -rf "$apt_dir"
echo "fetched ${fetched//,/, } from the unstable suite of $url"
echo "unstable lego and pebble in $bin"
