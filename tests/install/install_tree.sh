#!/bin/sh
# Installs the build into a fresh prefix and checks that it holds exactly the
# binary, the manual page (compressed, as in the Debian package, and of the
# page the build made), the bash completion and the copyright file, in the
# GNU directories, and that the installed binary knows its version. An
# emulator, if given, runs the binary.
set -eu
build=$1
version=$2
emulator=${3:-}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
found=$(cd "$prefix" && find . -type f | sort)
expected=$(printf '%s\n' ./bin/Kelvane ./share/bash-completion/completions/Kelvane \
  ./share/doc/kelvane/copyright ./share/man/man1/Kelvane.1.gz)
if [ "$found" != "$expected" ]; then
  printf 'installed files:\n%s\nexpected:\n%s\n' "$found" "$expected"
  exit 1
fi
if ! gzip -dc "$prefix/share/man/man1/Kelvane.1.gz" | cmp -s - "$build/man/Kelvane.1"; then
  echo "the installed manual page is not the one in $build/man"
  exit 1
fi
said=$($emulator "$prefix/bin/Kelvane" --version)
if [ "$said" != "Kelvane $version" ]; then
  echo "the installed binary says: $said"
  exit 1
fi
