# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_second-display() {
    # Another X session of alice's, on :1 (a VNC desktop): its wrapper
    # neither restarts the :0 daemon nor stops it when it ends.
    alice_at_work "before the session on :1"
    local pid
    pid=$(daemon_of alice)
    as_user alice env DISPLAY=:1 XAUTHORITY=/home/alice/.Xauthority XDG_SESSION_ID=9001 \
        /usr/libexec/pointerpipe/pointerpipe-session true
    sleep 1
    [[ $(daemon_of alice) == "$pid" ]] || fail "the session on :1 restarted or stopped the daemon"
    as_user alice systemctl --user show-environment | grep -x 'DISPLAY=:0' >/dev/null ||
        fail "the session on :1 changed the user manager's DISPLAY"
    expect_clicks "after a session on :1 came and went"
    # The unit itself, where the user manager's DISPLAY is :1 (gdm3 with
    # Wayland off puts a login through its greeter there, its greeter's X
    # server holding :0): no daemon, and the reason in the journal.
    stop_alices_daemon
    as_user alice systemctl --user set-environment DISPLAY=:1
    as_user alice systemctl --user start pointerpipe
    await "the unit's refusal of :1" 10 journal_says \
        "not started: DISPLAY is :1, and pointerpipe serves the session on :0 only"
    no_daemon_of alice || fail "the unit started a daemon for DISPLAY=:1"
    as_user alice systemctl --user set-environment DISPLAY=:0
    start_alices_daemon
    await "pointerpipe of alice on :0 again" 20 daemon_of alice
    expect_clicks "after the unit refused :1"
}
