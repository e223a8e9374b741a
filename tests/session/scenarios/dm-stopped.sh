# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_dm-stopped() {
    # A shutdown of the display manager while alice's manager lingers: logind
    # ends her session's scope, signalling whatever the wrapper starts.
    linger alice
    alice_at_work "before lightdm stops"
    in_root systemctl stop lightdm
    await "end of alice's pointerpipe after lightdm stopped" 5 no_daemon_of alice
    in_root pgrep -u alice -x systemd >/dev/null || fail "alice's user manager does not linger"
    note "ok: stopping lightdm ended alice's daemon; her manager lingers"
}
