#!/usr/bin/env bash
# Runs a test binary inside a private D-Bus session with an unlocked keyring daemon and
# a throw-away home. Exit 77 (skipped) when the daemon cannot start, but under CI=true
# that is a failure.
set -u
if [ -z "${RC_KEYRING_INNER:-}" ]; then
  if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "dbus-run-session or gnome-keyring-daemon missing (scripts/install-deps)" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
  fi
  export RC_KEYRING_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

home=$(mktemp -d)
daemon=""
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The password on stdin makes and unlocks the login keyring.
printf 'keyring-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>&1 &
daemon=$!
up=""
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    up=1
    break
  fi
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "gnome-keyring-daemon did not start" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi

export RC_KEYRING_SESSION=1
"$@"
