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
    # As GNOME and sway's Debian configuration do: the session hands the
    # user manager its socket, and the service starts with it.
    as_user alice systemctl --user set-environment WAYLAND_DISPLAY=wayland-1
    as_user alice systemctl --user start pointerpipe
    await "pointerpipe of alice" 20 daemon_of alice
    in_root timeout 5 pointerpipe-send move 1 1 area 0 0 1024 768 || fail "no daemon read the record"
    await "the daemon's word on weston" 10 journal_says "offers no way in for pointer input: weston on wayland-1 offers no wlroots virtual pointer"
    in_root pgrep -x Xwayland >/dev/null && fail "Xwayland was started"
    note "ok: in a Wayland session the daemon runs, names the compositor that offers it no way in, and starts no Xwayland"
    # Now an X client starts Xwayland, and the doctor, asked there, names it.
    local report
    report=$(as_user alice env DISPLAY=:0 pointerpipe-doctor || true)
    grep -q '^fail  Xwayland: :0.0 is Xwayland: XTEST input on Xwayland reaches X11 windows only; fix: log in to an Xorg session' \
        <<<"$report" || fail "the doctor did not name Xwayland: $report"
    note "ok: pointerpipe-doctor, run against that session's Xwayland, says so"
}
