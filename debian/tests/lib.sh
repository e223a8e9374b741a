# shellcheck shell=bash
# Sourced by the autopkgtests: Xvfb on :0 with XTEST, run by root; the
# installed daemon, as root, on the package's pipe; pointerpipe-watch on
# the server; a user in group pointerpipe who writes the records, and one
# outside it. Everything is undone when the test ends.
set -euo pipefail
export DISPLAY=:0
pipe=/opt/kavrenot/comReadPipe
fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$work"/*.log; do [[ ! -s $log ]] || { echo "--- $log"; cat "$log"; } >&2; done
    exit 1
}

[[ ! -e /tmp/.X11-unix/X0 ]] || { echo "SKIP: display :0 is taken; these tests start their own X server there"; exit 77; }
# X clients try :0's abstract socket first, which belongs to the network
# namespace: in one of the test's own, no other X server on :0 (another
# test's, a container's that shares the host's network) clashes with its
# Xvfb or answers its clients.
if [[ -z ${POINTERPIPE_TEST_OWN_NETWORK:-} ]]; then
    unshare --net true 2>/dev/null || { echo "SKIP: no network namespace of the test's own"; exit 77; }
    exec env POINTERPIPE_TEST_OWN_NETWORK=1 unshare --net -- "$0" "$@"
fi

work=$(mktemp -d)
chmod 0755 "$work"  # the writers run programs built here
pids=()
member=pp-writer-$$
finish() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    userdel "$member" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

# Waits up to SECONDS for COMMAND to succeed.
await() { # WHAT SECONDS COMMAND...
    local what=$1 seconds=$2 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
        ((SECONDS < deadline)) || fail "no $what within $seconds s"
        sleep 0.05
    done
}

# The package made the pipe and its group.
[[ -p $pipe ]] || fail "$pipe is not a FIFO"
[[ $(stat -c '%a %U %G' "$pipe") == "660 root pointerpipe" ]] ||
    fail "$pipe is $(stat -c '%a %U %G' "$pipe"), not 660 root pointerpipe"
useradd --no-create-home --groups pointerpipe "$member"

Xvfb :0 -screen 0 1024x768x24 -nolisten tcp -noreset -displayfd 3 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
await "Xvfb on :0" 20 test -s "$work/display"
/usr/bin/pointerpipe 2>"$work/daemon.log" &
pids+=($!)
/usr/bin/pointerpipe-watch >"$work/seen" 2>"$work/watch.log" &
pids+=($!)
await "pointerpipe-watch" 20 grep -qs watching "$work/watch.log"

# Runs COMMAND as the group's member, with a bounded wait for the daemon.
as_member() { runuser -u "$member" -- timeout 20 "$@"; }

seen_at_least() { (($(wc -l <"$work/seen") >= $1)); }

# The X server has shown these events, no others, in this order (lines of
# pointerpipe-watch's without their time: "motion 1023 767", "press 1").
expect_events() { # EVENT...
    local want seen
    want=$(printf '%s\n' "$@")
    await "$# events at the X server" 20 seen_at_least $#
    seen=$(cut -d' ' -f2- "$work/seen")
    [[ $seen == "$want" ]] || fail "the X server showed [${seen//$'\n'/, }], not [${want//$'\n'/, }]"
    echo "ok: the X server showed ${want//$'\n'/, }"
}

# The pointer is at X Y, as xdotool reads it.
expect_pointer_at() {
    local at
    at=$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | paste -sd' ')
    [[ $at == "$1 $2" ]] || fail "xdotool finds the pointer at ($at), not ($1 $2)"
    echo "ok: xdotool finds the pointer at ($1 $2)"
}
