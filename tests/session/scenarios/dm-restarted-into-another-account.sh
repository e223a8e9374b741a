# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_dm-restarted-into-another-account() {
    offline usermod -aG pointerpipe bob
    enable_for bob
    linger alice
    alice_at_work "alice, before lightdm restarts"
    autologin bob tiny
    in_root systemctl restart lightdm
    await "session of bob" 20 session_of bob x11
    await "pointerpipe of bob" 20 daemon_of bob
    await "end of alice's pointerpipe" 5 no_daemon_of alice
    expect_clicks "bob, after lightdm restarted into his account"
}
