# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_stale-wrapper() {
    # An old session's wrapper that ends after a newer session of the same
    # user took the service over (as around a display manager's restart)
    # leaves the newer one's daemon running.
    alice_at_work "before the old and the new session"
    local env=(env DISPLAY=:0 XAUTHORITY=/home/alice/.Xauthority)
    as_user alice "${env[@]}" XDG_SESSION_ID=9001 /usr/libexec/pointerpipe/pointerpipe-session sleep 2 &
    local old=$!
    sleep 0.5
    as_user alice "${env[@]}" XDG_SESSION_ID=9002 /usr/libexec/pointerpipe/pointerpipe-session sleep 60 &
    local newer=$!
    await "the newer session's claim" 5 claimed_by 9002
    wait "$old"
    sleep 0.5
    [[ $(as_user alice systemctl --user is-active pointerpipe) == active ]] ||
        fail "the old session's wrapper stopped the newer session's daemon"
    expect_clicks "after the old session's wrapper ended"
    # Not left behind, stopped, once the container is gone: the background
    # job is a subshell, and its nsenter outlived a plain kill of it,
    # holding the output of whatever ran the scenarios open.
    pkill -KILL -P "$newer" 2>/dev/null || true
    kill "$newer" 2>/dev/null || true
    wait "$newer" 2>/dev/null || true
}
