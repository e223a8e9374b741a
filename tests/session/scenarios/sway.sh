# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_sway() {
    offline usermod -aG pointerpipe alice
    autologin alice tiny-sway
    boot
    local session
    await "Wayland session of alice" 20 session_of alice wayland
    session=$(session_of alice wayland)
    await "the observer on sway" 20 observed "wayland wayland-1 1"
    await "pointerpipe of alice" 20 daemon_of alice
    # A record that moves nothing opens the daemon's virtual pointer, which
    # gives the seat its pointer.
    in_root timeout 5 pointerpipe-send at 0 0 || fail "no daemon read the record"
    await "the seat's pointer" 10 observed pointer
    # The line comes once the route is open, which on a seat that had no
    # pointer is a moment after the seat shows the daemon's.
    await "the daemon's word on its way in" 10 journal_says "pointer input goes to sway on wayland-1 through the wlroots virtual pointer"
    expect_wayland_moves_and_clicks
    note "ok: in a sway login the daemon starts from sway's configuration and lands the records on the exact pixels, and clicks"
    in_root loginctl terminate-session "$session"
    await "the daemon's end" 20 no_daemon_of alice
    await "its word on sway's end" 10 journal_says "Wayland compositor sway on wayland-1 went away"
    note "ok: the daemon ends with sway, and says so"
}
