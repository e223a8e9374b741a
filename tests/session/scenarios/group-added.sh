# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_group-added() {
    # alice joins the group while her user manager runs.
    enable_for alice
    boot
    await "pointerpipe of alice" 20 daemon_of alice
    local start
    start=$(now_ms)
    await "the daemon's message in the journal" 2 journal_says "Can't open pipe!!!"
    note "ok: without the group, \"Can't open pipe!!!\" reached the journal $(seconds_since "$start") s after the daemon started"
    expect_status alice "Can't open pipe!!! /opt/kavrenot/comReadPipe: Permission denied; trying again each second"
    unit_is alice activating || fail "the unit is not held at its start while the pipe can't be opened"
    note "ok: systemctl --user status says why, the unit still activating"
    in_root usermod -aG pointerpipe alice
    # A quick re-login keeps the user manager, and with it the old groups.
    logout alice
    in_root systemctl restart lightdm
    await "new session of alice" 20 session_of alice x11
    await "the hook's word on the old groups" 10 journal_says "log out of every session"
    note "ok: after a quick re-login the journal says to log out of every session"
    await "pointerpipe of alice, started by the new session" 10 daemon_of alice
    local report
    report=$(as_user alice pointerpipe-doctor || true)
    grep -q '^fail  service groups: .*started before alice joined it; fix: log out of every session' \
        <<<"$report" || fail "the doctor did not name the old groups: $report"
    note "ok: pointerpipe-doctor names it too"
    # The documented step: end every session of the account, then log in.
    in_root loginctl terminate-user alice
    await "end of alice's user manager" 15 sh -c "! nsenter -t $leader -a -- pgrep -u alice -x systemd"
    in_root systemctl restart lightdm
    await "new session of alice" 20 session_of alice x11
    await "pointerpipe of alice" 20 daemon_of alice
    expect_clicks "after 'loginctl terminate-user alice' and a new login"
}
