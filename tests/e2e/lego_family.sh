# The family of a real lego, decided the way src/lego/lego_family.cpp decides
# it: from `lego --version` when that names a version, else (Debian's builds
# print "dev") from the commands and options `lego --help` lists. A bare
# `lego` is never run: lego 5 would start its configuration-file mode.
#
# Source this file, then:
#   detect_lego_family LEGO   sets LEGO_FAMILY ("4.x before 4.19",
#                             "4.x from 4.19" or "5.x", as doctor names them) and
#                             LEGO_FAMILY_SOURCE ("from --version", "from --help")

# The command words of a --help text: the first word of each line of its
# COMMANDS section.
_lego_help_commands() {
  awk '/^[A-Z][A-Z ]*:$/ { inside = ($0 == "COMMANDS:"); next }
       inside && NF { sub(/,$/, "", $1); print $1 }'
}

detect_lego_family() {
  local lego=$1 version help commands
  version=$("$lego" --version 2>/dev/null || true)
  if [[ $version =~ ^lego\ version\ v?([0-9]+)\.([0-9]+) ]]; then
    local major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]}))
    LEGO_FAMILY_SOURCE="from --version"
    if ((major >= 5)); then
      LEGO_FAMILY="5.x"
    elif ((major == 4 && minor >= 19)); then
      LEGO_FAMILY="4.x from 4.19"
    else
      LEGO_FAMILY="4.x before 4.19"
    fi
    return 0
  fi
  help=$("$lego" --help 2>/dev/null || true)
  commands=$(_lego_help_commands <<<"$help")
  LEGO_FAMILY_SOURCE="from --help"
  if grep -qx migrate <<<"$commands" && ! grep -qx renew <<<"$commands"; then
    LEGO_FAMILY="5.x"
  elif grep -q -- '--dns.propagation-wait' <<<"$help"; then
    LEGO_FAMILY="4.x from 4.19"
  else
    LEGO_FAMILY="4.x before 4.19"
  fi
}
