# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_long-lived-writer() {
    # The C writer example keeps the pipe open with button 1 held while the
    # daemon restarts, and again across a new login.
    offline usermod -aG pointerpipe alice
    enable_for alice
    boot
    await "pointerpipe of alice" 20 daemon_of alice
    # Its drag meets no daemon: EPIPE, and it waits for the next one.
    drag_across "a daemon restart" 8 \
        "motion 959 539,motion 959 539,press 1,release 1,motion 479 269,press 1,motion 479 269,release 1" \
        stop_alices_daemon start_alices_daemon
    drag_across "a re-login" 4 "motion 479 269,press 1,motion 479 269,release 1" relogin_alice
}
