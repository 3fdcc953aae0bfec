#!/bin/sh
# Runs a program with a real secret service: inside `dbus-run-session`, a gnome-keyring daemon with
# only its secrets component, unlocked with a throwaway password, in a temporary home of its own.
set -u
home=$(mktemp -d)
cleanup() { rm -rf "$home"; }
trap cleanup EXIT
export HOME="$home"
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset VISTREL_KEYRING
# The daemon answers with the variables that find it; it stops with the session bus.
eval "$(printf '%s' "throwaway-$$" | gnome-keyring-daemon --unlock --components=secrets)" || exit 1
export GNOME_KEYRING_CONTROL
"$@"
