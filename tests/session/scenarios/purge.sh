# shellcheck shell=bash
# shellcheck disable=SC2154 # the globals of tests/session/run
# One scenario of tests/session/run, sourced after lib.sh.

scenario_purge() {
    alice_at_work "before the purge"
    in_root dpkg -P pointerpipe >/dev/null
    await "end of alice's pointerpipe after the purge" 5 no_daemon_of alice
    [[ ! -e $root/opt/kavrenot/comReadPipe ]] || fail "the pipe is still there"
    [[ -z $(find "$root/home/alice/.config/systemd/user" -name pointerpipe.service 2>/dev/null) ]] ||
        fail "a link to the unit is left in alice's home"
    in_root id -nG alice | tr ' ' '\n' | grep -x pointerpipe >/dev/null ||
        fail "the purge took alice out of group pointerpipe, or removed the group"
    note "ok: the purge left no daemon, no pipe and no link to the unit, and alice in the group"
}
