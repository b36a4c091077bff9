#!/bin/sh
# Renders the manual page with every groff warning on, and checks it with
# mandoc's lint where mandoc is installed. Any message fails the test.
set -u
page=$1
status=0
if ! command -v groff >/dev/null; then
  echo "groff is not installed" >&2
  exit 1
fi
messages=$(LC_ALL=C groff -man -ww -z "$page" 2>&1) || status=1
if [ -n "$messages" ]; then
  printf 'groff -man -ww -z:\n%s\n' "$messages"
  status=1
fi
if command -v mandoc >/dev/null; then
  messages=$(LC_ALL=C mandoc -T lint "$page" 2>&1) || status=1
  if [ -n "$messages" ]; then
    printf 'mandoc -T lint:\n%s\n' "$messages"
    status=1
  fi
fi
exit "$status"
