# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_wayland() {
    offline usermod -aG pointerpipe alice
    enable_for alice
    autologin alice tiny-wayland
    boot
    await "Wayland session of alice" 20 session_of alice wayland
    await "weston" 10 in_root pgrep -u alice -x weston
    await "the hook's word on Wayland" 10 journal_says "this is a Wayland session"
    # As GNOME and Plasma do: the session hands the user manager its display.
    as_user alice systemctl --user set-environment WAYLAND_DISPLAY=wayland-1
    as_user alice systemctl --user start pointerpipe || true
    await "the unit's word on Wayland" 5 journal_says "not started: this is a Wayland session"
    no_daemon_of alice || fail "pointerpipe runs in a Wayland session"
    in_root timeout 3 pointerpipe-send move 1 1 area 0 0 1024 768 && fail "something read a record"
    in_root pgrep -x Xwayland >/dev/null && fail "Xwayland was started"
    note "ok: in a Wayland session the daemon does not run, says why in the journal, and starts no Xwayland"
    # Now an X client starts Xwayland, and the doctor, asked there, names it.
    local report
    report=$(as_user alice env DISPLAY=:0 pointerpipe-doctor || true)
    grep -q '^fail  Xwayland: :0.0 is Xwayland: XTEST input on Xwayland reaches X11 windows only; fix: log in to an Xorg session' \
        <<<"$report" || fail "the doctor did not name Xwayland: $report"
    note "ok: pointerpipe-doctor, run against that session's Xwayland, says so"
}
