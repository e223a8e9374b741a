# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_removal() {
    alice_at_work "before the removal"
    in_root dpkg -r pointerpipe >/dev/null
    await "end of alice's pointerpipe after the removal" 5 no_daemon_of alice
    note "ok: removing the package stopped the daemon"
}
