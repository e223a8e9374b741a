# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

# GDM's version on the system bus, before the login: gnome-shell sets up its
# lock screen only where it finds GDM.
add_gdm_stand_in() {
    cat >"$root/etc/dbus-1/system.d/gdm-stand-in.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root"><allow own="org.gnome.DisplayManager"/></policy>
  <policy context="default"><allow send_destination="org.gnome.DisplayManager"/></policy>
</busconfig>
EOF
    cat >"$root/etc/systemd/system/gdm-stand-in.service" <<'EOF'
[Unit]
Description=GDM's version on the system bus, for gnome-shell's lock screen
Before=lightdm.service
[Service]
Type=dbus
BusName=org.gnome.DisplayManager
ExecStart=/usr/local/bin/gdm-stand-in
[Install]
WantedBy=multi-user.target
EOF
    offline systemctl enable gdm-stand-in.service >/dev/null
}

doctor_in_session() {
    as_user alice env WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland pointerpipe-doctor
}

scenario_gnome() {
    # GNOME 43 (Debian 12) through its RemoteDesktop's input calls, GNOME 48
    # (Debian 13) through its EIS.
    local route=RemoteDesktop
    [[ $POINTERPIPE_SESSION_RELEASE == bookworm ]] || route=EIS
    add_gdm_stand_in
    offline usermod -aG pointerpipe alice
    enable_for alice
    autologin alice tiny-gnome
    boot
    await "Wayland session of alice" 20 session_of alice wayland
    await "the observer on gnome-shell" 60 observed "wayland wayland-0 1"
    await "pointerpipe of alice" 20 daemon_of alice
    # The first motion opens the daemon's remote desktop session, and the
    # seat gains its pointer with it.
    in_root timeout 5 pointerpipe-send move 1 1 area 2 3 1 1 || fail "no daemon read the record"
    await "the seat's pointer" 10 observed pointer
    # The line comes once the route is open, which on a seat that had no
    # pointer is a moment after the seat shows the daemon's.
    await "the daemon's word on its way in" 10 journal_says "pointer input goes to mutter on the session bus through its $route"
    expect_wayland_moves_and_clicks
    note "ok: in a GNOME login the service starts with the session and lands the records on the exact pixels, and clicks"

    local session
    session=$(session_of alice wayland)
    in_root loginctl lock-session "$session"
    await "the daemon's word on the lock" 10 journal_says "the screen is locked: records move the pointer over GNOME's lock screen"
    await "the observer left behind the lock screen" 10 observed leave
    local report
    report=$(doctor_in_session) ||
        fail "the doctor found a fault in a locked session: $report"
    grep -q "^warn  screen lock: the screen is locked" <<<"$report" ||
        fail "the doctor did not name the lock: $report"
    # A record meanwhile moves the pointer over the lock screen: the observer
    # finds it there once the screen is unlocked.
    in_root pointerpipe-send move 1 1 area 500 400 1 1
    in_root loginctl unlock-session "$session"
    await "the daemon's word on the unlock" 10 journal_says "the screen is unlocked"
    await "the pointer, moved while locked, at (500, 400)" 10 observed "enter 500 400"
    in_root pointerpipe-send move 1 1 area 600 300 1 1
    await "the pointer at (600, 300)" 10 observed "\(enter\|motion\) 600 300"
    note "ok: GNOME's lock screen is said, and named by the doctor; a record meanwhile moves the pointer over it, and after the unlock the records reach the windows again"

    report=$(doctor_in_session) ||
        fail "the doctor found a fault: $report"
    grep -q "^ok    display: Wayland: pointer input goes to gnome-shell through mutter's $route; GNOME shows its remote desktop indicator" \
        <<<"$report" || fail "the doctor did not name the way in: $report"
    note "ok: pointerpipe-doctor, run in that session, names gnome-shell's way in and passes"
    # The shell killed, as the OOM killer would: gnome-shell outlives a
    # SIGTERM of its session for a while.
    in_root pkill -KILL -x gnome-shell
    await "the daemon's end" 20 no_daemon_of alice
    await "its word on mutter's end" 10 journal_says "mutter went away from the session bus"
    [[ $(as_user alice systemctl --user is-active pointerpipe) == inactive ]] ||
        fail "the service did not end cleanly"
    note "ok: the daemon ends with GNOME's shell, killed, and says so"
}
