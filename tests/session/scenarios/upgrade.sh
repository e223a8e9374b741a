# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_upgrade() {
    alice_at_work "before the upgrade"
    local pid
    pid=$(daemon_of alice)
    in_root dpkg -i /root/pointerpipe.deb >/dev/null
    await "a new pointerpipe of alice after the upgrade" 10 daemon_other_than "$pid"
    local now
    now=$(daemon_of alice)
    [[ $(exe_of "$now") != *deleted* ]] || fail "the daemon runs a deleted binary"
    expect_clicks "after the upgrade, on the new binary"
}
