# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_plain-xsession() {
    # A plain X session (as XFCE, MATE or LXDE under lightdm): it never
    # reaches graphical-session.target, so the Xsession hook does the work.
    offline usermod -aG pointerpipe alice
    enable_for alice
    boot
    await "session of alice" 20 session_of alice x11
    await "pointerpipe of alice" 20 daemon_of alice
    local pid gid
    pid=$(daemon_of alice)
    # Active once the daemon has the pipe open and says it is ready.
    await "the unit active" 5 unit_is alice active
    in_root cat "/proc/$pid/environ" | tr '\0' '\n' | grep -x 'DISPLAY=:0' >/dev/null || fail "the daemon has no DISPLAY=:0"
    in_root cat "/proc/$pid/environ" | tr '\0' '\n' | grep -x 'XAUTHORITY=/home/alice/.Xauthority' >/dev/null ||
        fail "the daemon lacks the session's XAUTHORITY"
    gid=$(in_root getent group pointerpipe | cut -d: -f3)
    in_root grep '^Groups:' "/proc/$pid/status" | grep -w "$gid" >/dev/null || fail "the daemon lacks group pointerpipe"
    note "ok: the unit is active with the session's DISPLAY and XAUTHORITY, in group pointerpipe"
    expect_clicks "first login"

    local before
    before=$(cookie)
    in_root systemctl restart lightdm
    await "new session of alice" 20 session_of alice x11
    [[ $(cookie) != "$before" ]] || fail "lightdm's restart kept the cookie"
    await "pointerpipe of alice" 20 daemon_of alice
    expect_clicks "after lightdm's restart, with a new X server and cookie"

    local start
    start=$(now_ms)
    logout alice
    await "end of alice's pointerpipe after her logout" 5 no_daemon_of alice
    in_root pgrep -u alice -x systemd >/dev/null || fail "alice's user manager ended too soon to tell"
    note "ok: a full logout stopped the daemon in $(seconds_since "$start") s, with alice's user manager still up"
}
