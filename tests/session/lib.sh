# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# The booted-session test's helpers, sourced by tests/session/run: the
# container, the accounts and sessions in it, and what its X server sees.
# They use $root, $run_dir, $deb, $library_deb, $writer_example, $observer, $gdm_stand_in,
# $nspawn and $leader.

# An overlay of the base with the package installed, for one scenario.
prepare() {
    mkdir -p "$run_dir"/{upper,work,merged}
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$run_dir/upper,workdir=$run_dir/work" "$root"
    cp "$deb" "$root/root/pointerpipe.deb"
    cp "$library_deb" "$root/root/libpointerpipe0.deb"
    offline dpkg -i /root/libpointerpipe0.deb /root/pointerpipe.deb >/dev/null
    cp "$writer_example" "$root/usr/local/bin/writer-example"
    cp "$observer" "$root/usr/local/bin/wayland-observer"
    cp "$gdm_stand_in" "$root/usr/local/bin/gdm-stand-in"
}

# Runs a command in the container's root without booting it.
offline() {
    systemd-nspawn --quiet --keep-unit --register=no -D "$root" "$@" 2>&1 |
        grep -v 'Attempted to remove disk file system' || true
}

# What `systemctl --user enable pointerpipe` does for an account.
enable_for() {
    local wants=/home/$1/.config/systemd/user/graphical-session.target.wants
    mkdir -p "$root$wants"
    ln -sf /usr/lib/systemd/user/pointerpipe.service "$root$wants/"
    offline chown -R "$1:$1" "/home/$1/.config"
}

autologin() { # ACCOUNT SESSION
    sed -i -e "s/^autologin-user=.*/autologin-user=$1/" -e "s/^autologin-session=.*/autologin-session=$2/" \
        "$root/etc/lightdm/lightdm.conf.d/50-session-test.conf"
}

boot() {
    systemd-nspawn --quiet --keep-unit --register=no --private-network -D "$root" -b \
        >"$run_dir/console.log" 2>&1 &
    nspawn=$!
    await "the container's init" 20 find_leader
    await "the container's system manager" 20 in_root test -S /run/systemd/private
    in_root systemctl is-system-running --wait >/dev/null || true
}

# The container's init: nspawn's child once it runs systemd. Before that,
# the child is nspawn's own short-lived helper, whose namespaces vanish.
find_leader() {
    leader=$(pgrep -P "$nspawn" -x systemd | sed -n 1p)
    [[ -n $leader ]]
}

halt() {
    [[ -n $nspawn ]] || return 0
    kill -TERM "$nspawn" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$nspawn" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
    nspawn=
    leader=
}

# One scenario, in a subshell of its own: on failure, the container's journal.
run_scenario() {
    scenario_name=$1
    # shellcheck disable=SC2154 # status is the trap's own
    trap 'status=$?
        if [[ $status -ne 0 && -n $leader ]]; then
            echo "   the container'"'"'s journal, last lines:" >&2
            in_root journalctl --no-pager -q -b -n 60 >&2 || true
        fi
        [[ -z $leader ]] || in_root journalctl --no-pager -q -b -o short-monotonic \
            >"$cache/journal-$scenario_name.log" 2>&1 || true
        halt' EXIT
    prepare
    # shellcheck source=/dev/null
    source "$here/scenarios/$1.sh"
    "scenario_$1"
}

in_root() {
    nsenter -t "$leader" -a -- "$@"
}

# As the account, with its user manager, as its own shell would have it.
as_user() {
    local account=$1 uid
    shift
    uid=$(in_root id -u "$account")
    in_root runuser -u "$account" -- env XDG_RUNTIME_DIR="/run/user/$uid" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=/run/user/$uid/bus" "$@"
}

fail() {
    echo "   FAIL: $*" >&2
    exit 1
}

note() {
    echo "   $*"
}

# Waits for a condition with a bound, in steps of 0.1 s.
await() { # WHAT SECONDS COMMAND...
    local what=$1 steps=$(($2 * 10))
    shift 2
    for _ in $(seq "$steps"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "gave up waiting for $what after ${steps}00 ms"
}

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

seconds_since() { # START (from now_ms)
    local ms=$(($(now_ms) - $1))
    printf '%d.%02d' $((ms / 1000)) $((ms % 1000 / 10))
}

daemon_of() { # ACCOUNT: the pid of its pointerpipe, if one runs
    in_root pgrep -u "$1" -x pointerpipe
}

session_of() { # ACCOUNT TYPE: its session's id, once logind has one of TYPE
    local id
    for id in $(in_root loginctl show-user "$1" --property=Sessions --value 2>/dev/null); do
        [[ $(in_root loginctl show-session "$id" --property=Type --value) == "$2" &&
            $(in_root loginctl show-session "$id" --property=State --value) != closing ]] &&
            { echo "$id"; return 0; }
    done
    return 1
}

logout() { # ACCOUNT: the session's start-up command ends, as at a logout
    in_root pkill -u "$1" -x sleep || fail "$1 has no session to leave"
}

# pointerpipe-watch on the session's :0, in the background, for COUNT events.
start_watch() { # COUNT
    in_root sh -c 'rm -f /run/seen /run/watch.log
        DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 timeout 30 pointerpipe-watch --count "$0" \
            >/run/seen 2>/run/watch.log &
        for i in $(seq 100); do grep -q watching /run/watch.log && exit 0; sleep 0.05; done
        cat /run/watch.log >&2; exit 1' "$1"
}

await_events() { # COUNT
    await "all $1 events at the X server" 10 in_root sh -c "[ \$(wc -l </run/seen) -ge $1 ]"
}

# What the watcher saw, one event after another: "motion 1023 767,press 1".
seen_events() {
    in_root cut -d' ' -f2- /run/seen | paste -sd, -
}

# Sends records with pointerpipe-send and prints what the session's X server
# generated for them.
at_the_server() { # COUNT CLAUSES...
    local count=$1 clause
    shift
    start_watch "$count"
    for clause in "$@"; do
        # shellcheck disable=SC2086  # the clause's words are the record's
        in_root timeout 5 pointerpipe-send $clause || echo "send failed: $clause" >&2
    done
    (await_events "$count") || true # the caller says what was seen instead
    seen_events
}

expect_clicks() { # WHY
    local seen
    seen=$(at_the_server 4 "move 65535 65535 area 0 0 1024 768 buttons 0x1" "buttons 0x2" \
        "move 1 1 area 100 200 1024 768")
    [[ $seen == "motion 1023 767,press 1,release 1,motion 100 200" ]] ||
        fail "$1: the X server saw [$seen]"
    note "ok: records move and click the pointer at the expected pixels ($1)"
}

cookie() {
    in_root md5sum /var/run/lightdm/root/:0 | cut -d' ' -f1
}

unit_is() { # ACCOUNT STATE: pointerpipe.service is in that state (active, activating)
    [[ $(as_user "$1" systemctl --user is-active pointerpipe) == "$2" ]]
}

# The daemon's own status line, as `systemctl --user status` shows it, within
# 5 s; else what it showed.
expect_status() { # ACCOUNT TEXT
    local status
    for _ in $(seq 50); do
        status=$(as_user "$1" systemctl --user status pointerpipe --no-pager 2>/dev/null |
            sed -n 's/^ *Status: //p')
        [[ $status == "\"$2\"" ]] && return 0
        sleep 0.1
    done
    fail "systemctl --user status showed [${status:-no status}], not \"$2\""
}

journal_says() { # PATTERN
    in_root journalctl --no-pager -q -b -o cat | grep -- "$1" >/dev/null
}

observed() { # PATTERN: a line of the Wayland observer's, whole
    in_root grep -qx -- "$1" /tmp/observed
}

# Two exact pixels and a click, as the Wayland observer sees them.
expect_wayland_moves_and_clicks() {
    in_root pointerpipe-send move 1 1 area 300 200 1 1
    await "the pointer at (300, 200)" 10 observed "\(enter\|motion\) 300 200"
    in_root pointerpipe-send move 1 1 area 1023 767 1 1
    await "the pointer at (1023, 767)" 10 observed "\(enter\|motion\) 1023 767"
    in_root pointerpipe-send buttons left
    await "a press of the left button" 10 observed "press 272"
    in_root pointerpipe-send buttons none
    await "its release" 10 observed "release 272"
}

no_daemon_of() {
    ! daemon_of "$1" >/dev/null
}

stop_alices_daemon() {
    as_user alice systemctl --user stop pointerpipe
}

start_alices_daemon() {
    as_user alice systemctl --user start pointerpipe
}

# A new login brings a new X server: watch that one.
relogin_alice() {
    relogin alice
    start_watch 4
}

relogin() {
    in_root systemctl restart lightdm
    await "new session of $1" 20 session_of "$1" x11
    await "pointerpipe of $1" 20 daemon_of "$1"
}

# The writer presses at the centre and holds; then INTERRUPT runs; then it
# drags and releases (after RESUME runs, once it waits to reopen the pipe).
# Checks what the (then current) X server saw.
drag_across() { # WHAT COUNT EXPECTED INTERRUPT [RESUME]
    start_watch "$2"
    in_root sh -c 'rm -f /run/hold /run/writer.status; mkfifo /run/hold
        (writer-example </run/hold; echo $? >/run/writer.status) >/dev/null 2>&1 &
        (exec 3>/run/hold; exec sleep infinity) >/dev/null 2>&1 &
        echo $! >/run/holder.pid'
    await "the writer's press" 10 in_root grep -q 'press 1' /run/seen
    "$4"
    in_root sh -c 'kill $(cat /run/holder.pid)' # its stdin ends: it drags and releases
    if [[ -n ${5:-} ]]; then
        await "the writer's EPIPE and wait to reopen" 10 writer_reopening
        "$5"
    fi
    await "the writer's end" 10 in_root test -s /run/writer.status
    [[ $(in_root cat /run/writer.status) == 0 ]] || fail "the writer failed across $1"
    await_events "$2"
    local seen
    seen=$(seen_events)
    [[ $seen == "$3" ]] || fail "across $1 the X server saw [$seen], not [$3]"
    note "ok: a long-lived writer survived $1; the X server saw $seen"
}

# Its write met no reader, and it sleeps between tries to open the pipe
# again (nanosleep or clock_nanosleep, on x86-64).
writer_reopening() {
    in_root sh -c 'pid=$(pgrep -x writer-example) && grep -qE "^(35|230) " /proc/$pid/syscall'
}

# The usual start for the scenarios below: alice, in the group and enabled,
# logged in on :0, her daemon driving the pointer.
alice_at_work() {
    offline usermod -aG pointerpipe alice
    enable_for alice
    boot
    await "session of alice" 20 session_of alice x11
    await "pointerpipe of alice" 20 daemon_of alice
    expect_clicks "$1"
}

linger() { # ACCOUNT
    mkdir -p "$root/var/lib/systemd/linger"
    touch "$root/var/lib/systemd/linger/$1"
}

claimed_by() { # SESSION-ID: the service is alice's session's of that id
    as_user alice systemctl --user show-environment | grep -x "POINTERPIPE_SESSION=$1" >/dev/null
}

daemon_other_than() { # PID
    local now
    now=$(daemon_of alice) && [[ $now != "$1" ]]
}

exe_of() { # PID
    in_root readlink "/proc/$1/exe"
}
