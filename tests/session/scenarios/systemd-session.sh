# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_systemd-session() {
    # A session that runs graphical-session.target, as GNOME's and Plasma's
    # do, and without the Xsession hook: the unit's own WantedBy= and PartOf=.
    offline usermod -aG pointerpipe alice
    enable_for alice
    rm "$root/etc/X11/Xsession.d/95pointerpipe"
    autologin alice managed
    boot
    await "pointerpipe of alice" 20 daemon_of alice
    [[ $(as_user alice systemctl --user is-active graphical-session.target) == active ]] ||
        fail "graphical-session.target is not active"
    expect_clicks "started by graphical-session.target"
    expect_status alice \
        "waiting for a writer on /opt/kavrenot/comReadPipe; pointer input goes to :0.0 through XTEST"
    note "ok: systemctl --user status shows where input goes"
    local start
    start=$(now_ms)
    logout alice
    await "end of alice's pointerpipe after her logout" 5 no_daemon_of alice
    note "ok: the session's end stopped the daemon in $(seconds_since "$start") s"
}
