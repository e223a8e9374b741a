"""The benchmark on a Wayland compositor, headless sway, mutter or KWin: the daemon
against a minimal relay on the same route (the floor: the same reads and
requests, and nothing else), in interleaved rounds. Per round and contender:
the CPU of the contender per record over a burst, and the latency from a
record's write to the observer's report of its pixel, p50 and p90. Run
inside scripts/sandbox --bare, as bench/run --wayland, --mutter and --kwin do.

    wayland.py BUILD [--mutter | --shell | --kwin] [--rounds N]

--shell runs GNOME's own shell on mutter, as the tests do. On mutter the
route is its EIS where the build has libei and mutter is 46
or later, else its D-Bus input calls; on KWin its EIS where the build has
libei and KWin is 6 or later, else its fake input. On every Wayland route
the records go at a mouse's rate, 1000 a second, so the burst is 5,000
records and the latency samples are 2 ms apart, as a mouse's reports would
be.
"""
import collections
import csv
import os
import select
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

RUNTIME = "/tmp/runtime"
PIPE = "/opt/kavrenot/comReadPipe"
WIDTH, HEIGHT = 1024, 768
BURST = 5000
SAMPLES = 300
SAMPLE_GAP = 0.002


def record(x, y):
    """A motion to exactly (x, y): a one-pixel area."""
    return struct.pack("<iiiiiiii", 0, 1, 1, 1, x, y, 1, 1)


def pixel(i):
    return 10 + i % 1000, 10 + (i // 1000) % 700


class Observer:
    """The observer's lines, as its compositor reports them to it."""

    def __init__(self, fd):
        self.fd = fd
        self.partial = b""
        self.lines = collections.deque()

    def line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not self.lines:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the observer went quiet")
            if select.select([self.fd], [], [], left)[0]:
                # Split once per read: a slow reader would stall the
                # observer, and its compositor would drop it.
                *whole, self.partial = (self.partial + os.read(self.fd, 65536)).split(b"\n")
                self.lines.extend(whole)
        return self.lines.popleft().decode()

    def until_at(self, x, y):
        """Reads until the pointer is reported at (x, y); returns the time."""
        want = f"{x} {y}"
        while True:
            self.last = self.line()
            words = self.last.split(" ", 1)
            if words[0] in ("enter", "motion") and words[1] == want:
                return time.monotonic()


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view[:65536]):]


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


def start_sway(build):
    observed = f"{RUNTIME}/observed"
    os.mkfifo(observed, 0o666)
    os.chmod(observed, 0o666)
    observer = Observer(os.open(observed, os.O_RDWR))
    config = f"{RUNTIME}/sway.config"
    with open(config, "w") as out:
        out.write(f"output HEADLESS-1 mode {WIDTH}x{HEIGHT} position 0 0\n"
                  "default_border none\nxwayland disable\n"
                  f"exec {build}/testing/wayland_observer >{observed} 2>&1\n")
    env = dict(os.environ, WLR_BACKENDS="headless", WLR_HEADLESS_OUTPUTS="1",
               WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman", XDG_RUNTIME_DIR=RUNTIME)
    log = open(f"{RUNTIME}/sway.log", "w")
    sway = subprocess.Popen(["unshare", "--user", "--map-user=1000", "--map-group=1000", "--",
                             "sway", "-c", config], env=env, stdout=log, stderr=log)
    ready = observer.line(20).split()
    return [sway], observer, ready[1]


def mutter_version():
    out = subprocess.run(["mutter", "--version"], capture_output=True, text=True).stdout
    return int(out.split()[1].split(".")[0])


def start_bus(name, log):
    address = f"unix:path={RUNTIME}/{name}"
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                            f"--address={address}"], stdout=log, stderr=log)
    deadline = time.monotonic() + 10
    while not os.path.exists(f"{RUNTIME}/{name}") and time.monotonic() < deadline:
        time.sleep(0.01)
    return bus, address


def start_mutter(shell):
    """A session bus and PipeWire of its own, mutter on them, then the observer.
    The shell, as the tests run it: GNOME's user session without the overview
    and banners, and a bus of its own in place of the system bus."""
    os.environ.update(XDG_RUNTIME_DIR=RUNTIME)
    log = open(f"{RUNTIME}/mutter.log", "w")
    bus, address = start_bus("bus", log)
    os.environ.update(DBUS_SESSION_BUS_ADDRESS=address)
    started = [bus]
    command = ["mutter", "--headless", "--wayland", "--no-x11",
               f"--virtual-monitor={WIDTH}x{HEIGHT}"]
    if shell:
        system, address = start_bus("system_bus", log)
        started.append(system)
        modes = f"{RUNTIME}/share/gnome-shell/modes"
        os.makedirs(modes)
        with open(f"{modes}/pointerpipe-bench.json", "w") as mode:
            mode.write('{"parentMode": "user", "hasOverview": false, "hasNotifications": false}\n')
        os.environ.update(DBUS_SYSTEM_BUS_ADDRESS=address,
                          XDG_DATA_DIRS=f"{RUNTIME}/share:/usr/share")
        command = ["gnome-shell", *command[1:], "--mode=pointerpipe-bench"]
    started.append(subprocess.Popen(["pipewire"], stdout=log, stderr=log))
    started.append(subprocess.Popen(command, stdout=log, stderr=log))
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "20",
                    "org.gnome.Mutter.RemoteDesktop"], check=True)
    watcher = subprocess.Popen([f"{sys.argv[1]}/testing/wayland_observer"],
                               env=dict(os.environ, WAYLAND_DISPLAY="wayland-0"),
                               stdout=subprocess.PIPE, stderr=log)
    started.append(watcher)
    observer = Observer(watcher.stdout.fileno())
    observer.line(20)
    return started, observer, "wayland-0"


def kwin_version():
    """KWin's major version, from a copy that runs where the installed binary's
    file capability can't be granted (Debian 12's)."""
    copy = f"{RUNTIME}/kwin_wayland"
    if not os.path.exists(copy):
        subprocess.run(["cp", subprocess.run(["sh", "-c", "command -v kwin_wayland"],
                                             capture_output=True, text=True).stdout.strip(),
                        copy], check=True)
    out = subprocess.run([copy, "--version"], capture_output=True, text=True).stdout
    return int(out.split()[-1].split(".")[0])


def start_kwin():
    """A session bus of its own, KWin on it with one virtual output, offering
    fake input to every client, then the observer. The output is the tests':
    1280x960 at scale 1.25, 1024x768 logical. At 1024x768 and scale 1, KWin
    6.3 never read the last 191 motions of a burst through its EIS, from
    the relay as from the daemon."""
    kwin_version()
    os.environ.update(XDG_RUNTIME_DIR=RUNTIME, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
    log = open(f"{RUNTIME}/kwin.log", "w")
    bus, address = start_bus("bus", log)
    os.environ.update(DBUS_SESSION_BUS_ADDRESS=address)
    kwin = subprocess.Popen([f"{RUNTIME}/kwin_wayland", "--virtual", "--width", "1280",
                             "--height", "960", "--socket", "wayland-0", "--no-lockscreen",
                             "--no-global-shortcuts"], stdout=log, stderr=log)
    deadline = time.monotonic() + 20
    while not os.path.exists(f"{RUNTIME}/wayland-0") and time.monotonic() < deadline:
        time.sleep(0.01)
    subprocess.run([f"{sys.argv[1]}/testing/kwin_outputs", "0,0,1.25"],
                   env=dict(os.environ, WAYLAND_DISPLAY="wayland-0"), check=True)
    watcher = subprocess.Popen([f"{sys.argv[1]}/testing/wayland_observer"],
                               env=dict(os.environ, WAYLAND_DISPLAY="wayland-0"),
                               stdout=subprocess.PIPE, stderr=log)
    observer = Observer(watcher.stdout.fileno())
    observer.line(20)
    return [bus, kwin, watcher], observer, "wayland-0"


def measure(name, command, socket, observer, primer, mutter):
    env = dict(os.environ, WAYLAND_DISPLAY=socket, XDG_SESSION_TYPE="wayland",
               XDG_RUNTIME_DIR=RUNTIME)
    contender = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                 stderr=None if os.environ.get("BENCH_DEBUG") else subprocess.DEVNULL)
    writer = os.open(PIPE, os.O_WRONLY)
    # The first record opens the daemon's way in (after its second's wait).
    # On mutter the seat gains its pointer with it, before the observer can
    # see it move: a second one is seen.
    os.write(writer, record(*primer))
    if mutter:
        while observer.line() != "pointer":
            pass
        primer = (primer[0] + 100, primer[1])
        os.write(writer, record(*primer))
    observer.until_at(*primer)

    latencies = []
    for i in range(SAMPLES):
        x, y = pixel(i)
        time.sleep(SAMPLE_GAP)
        start = time.monotonic()
        os.write(writer, record(x, y))
        latencies.append((observer.until_at(x, y) - start) * 1e6)

    records = BURST
    burst = b"".join(record(*pixel(i)) for i in range(records))
    last = pixel(records - 1)
    before = cpu_ns(contender.pid)
    started = time.monotonic()
    # Written from a thread while the observer's lines are read: an observer
    # that can't write them stops reading its compositor, which drops it.
    feed = threading.Thread(target=write_all, args=(writer, burst))
    feed.start()
    observer.until_at(*last)
    feed.join()
    elapsed = time.monotonic() - started
    used = cpu_ns(contender.pid) - before

    contender.send_signal(signal.SIGTERM)
    contender.wait()
    os.close(writer)
    return {"contender": name, "cpu_ns_per_record": used / records,
            "records_per_s": records / elapsed,
            "p50_us": statistics.median(latencies),
            "p90_us": statistics.quantiles(latencies, n=10)[-1]}


def spread(values):
    return f"{statistics.median(values):.3f} [{min(values):.3f}..{max(values):.3f}]"


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 5
    os.makedirs("/opt/kavrenot", exist_ok=True)
    os.mkfifo(PIPE, 0o666)
    shell = "--shell" in sys.argv
    mutter = "--mutter" in sys.argv or shell
    kwin = "--kwin" in sys.argv
    with open(f"{build}/CMakeCache.txt") as cache:
        built_with_eis = "EI_FOUND:INTERNAL=1" in cache.read()
    if mutter:
        eis = built_with_eis and mutter_version() >= 46
        route = "eis" if eis else "dbus"
        floor = (f"mutter {route} relay", [f"{build}/bench/bench_desktop_relay", route])
        started, observer, socket = start_mutter(shell)
    elif kwin:
        started, observer, socket = start_kwin()
        eis = built_with_eis and kwin_version() >= 6
        mutter = True  # its seat, too, gains its pointer with the first record
        floor = (("kwin eis relay", [f"{build}/bench/bench_desktop_relay", "kwin-eis"]) if eis
                 else ("kwin fake input relay", [f"{build}/bench/bench_kwin_relay"]))
    else:
        floor = ("wlr relay", [f"{build}/bench/bench_wlr_relay", str(WIDTH), str(HEIGHT)])
        started, observer, socket = start_sway(build)
    contenders = [("pointerpipe", [f"{build}/pointerpipe"]), floor]
    runs = []
    try:
        for r in range(rounds):
            # Alternating the order, so that what drifts falls on both alike.
            for k, (name, command) in enumerate(contenders[::1 if r % 2 == 0 else -1]):
                primer = (2 + r, 3 + k)
                runs.append({"round": r + 1,
                             **measure(name, command, socket, observer, primer, mutter)})
    except TimeoutError:
        sys.stderr.write(f"after {len(runs)} measurements, last seen: {observer.last}\n")
        with open(f"{RUNTIME}/{'kwin' if kwin else 'mutter' if mutter else 'sway'}.log") as log:
            sys.stderr.write("".join(log.readlines()[-15:]))
        raise
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait()

    print(f"{'round':>5} {'contender':21} {'CPU ns/rec':>11} {'records/s':>10} "
          f"{'p50 us':>8} {'p90 us':>8}")
    for run in runs:
        print(f"{run['round']:>5} {run['contender']:21} {run['cpu_ns_per_record']:>11.0f} "
              f"{run['records_per_s']:>10.0f} {run['p50_us']:>8.0f} {run['p90_us']:>8.0f}")
    ratios = {key: [] for key in ("cpu_ns_per_record", "p50_us", "records_per_s")}
    for r in range(1, rounds + 1):
        ours = next(run for run in runs if run["round"] == r and run["contender"] == "pointerpipe")
        least = next(run for run in runs if run["round"] == r and run["contender"] == floor[0])
        for key in ratios:
            ratios[key].append(ours[key] / least[key])
    print(f"pointerpipe / {floor[0]}, per round, median [min..max]:")
    for key, values in ratios.items():
        print(f"  {key:18} {spread(values)}   rounds: " +
              " ".join(f"{value:.3f}" for value in values))

    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
    os.makedirs(out, exist_ok=True)
    name = "shell" if shell else "kwin" if kwin else "mutter" if mutter else "wayland"
    with open(os.path.join(out, f"{name}.csv"), "w",
              newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(runs[0].keys()))
        writer.writeheader()
        writer.writerows(runs)


if __name__ == "__main__":
    main()
