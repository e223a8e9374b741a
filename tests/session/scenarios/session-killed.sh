# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_session-killed() {
    # No code of the wrapper runs: the daemon ends with its X server.
    alice_at_work "before the session is killed"
    local id
    id=$(session_of alice x11)
    in_root loginctl kill-session "$id" -s KILL
    await "end of alice's pointerpipe after her session was killed" 10 no_daemon_of alice
    journal_says "X server :0.0 went away" || fail "the journal has no word of the server's end"
    note "ok: a killed session left no daemon; it said its X server went away"
}
