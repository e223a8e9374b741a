# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_two-accounts() {
    # alice's user manager lingers after her logout; bob logs in on :0.
    offline usermod -aG pointerpipe alice
    offline usermod -aG pointerpipe bob
    enable_for alice
    enable_for bob
    mkdir -p "$root/var/lib/systemd/linger"
    touch "$root/var/lib/systemd/linger/alice"
    boot
    await "pointerpipe of alice" 20 daemon_of alice
    logout alice
    await "end of alice's pointerpipe" 5 no_daemon_of alice
    autologin bob tiny
    in_root systemctl restart lightdm
    await "session of bob" 20 session_of bob x11
    await "pointerpipe of bob" 20 daemon_of bob
    in_root pgrep -u alice -x systemd >/dev/null || fail "alice's user manager does not linger"
    local clauses=() expected=() i
    for i in $(seq 20); do
        clauses+=("move 1 1 area $((10 * i)) 100 1024 768")
        expected+=("motion $((10 * i)) 100")
    done
    local seen
    seen=$(at_the_server 20 "${clauses[@]}")
    [[ $seen == "$(IFS=,; echo "${expected[*]}")" ]] || fail "bob's X server saw [$seen]"
    no_daemon_of alice || fail "alice's pointerpipe runs beside bob's"
    note "ok: 20 of 20 records reached bob's pointer; alice's lingering manager runs no pointerpipe"
}
