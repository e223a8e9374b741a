#!/usr/bin/python3
"""Runs every contender through the same measurements, interleaved, inside the
sandbox, and prints a table, the per-round ratios with their spread, and the
gates the daemon is held to. The floors: a minimal xcb relay and a relay
that writes its requests raw, both with the daemon's read pattern, and the
server's ceiling (motions batched, no pipe).

    bench/bench.py BUILD-DIR [--rounds N] [--out DIR]
"""
import argparse
import csv
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
THROUGHPUT_RECORDS = 200_000
LATENCY_RECORDS = 2_000
BUTTON_RECORDS = 20
FRESH_WRITERS = 100
SOAK_RECORDS = 1_000_000


def contenders(build):
    """name, feed, throughput command, latency command"""
    daemon = [f"{build}/pointerpipe"]
    xcb_relay = [f"{build}/bench/bench_xcb_relay"]
    raw_relay = [f"{build}/bench/bench_raw_relay"]
    ceiling = f"{build}/bench/bench_ceiling"
    python = ["/usr/bin/python3", f"{HERE}/xlib_loop.py"]
    return [
        ("pointerpipe", "fifo", daemon, daemon),
        ("xcb relay", "fifo", xcb_relay, xcb_relay),
        ("raw relay", "fifo", raw_relay, raw_relay),
        ("ceiling", "self", [ceiling, "throughput", str(THROUGHPUT_RECORDS)],
         [ceiling, "latency", str(LATENCY_RECORDS)]),
        ("xte", "lines", ["xte"], ["xte"]),
        ("xdotool -", "lines", ["xdotool", "-"], ["xdotool", "-"]),
        ("python3-xlib", "lines", python, python),
    ]


def drive(build, feed, mode, count, command, samples):
    line = subprocess.run(
        [f"{build}/bench/bench_driver", feed, mode, str(count), samples, "--", *command],
        check=True, capture_output=True, text=True, timeout=600).stdout
    return {k: float(v) for k, v in (item.split("=") for item in line.split())}


def spread(values, fmt="{:.3f}"):
    """median (min-max)"""
    if not values:
        return "-"
    return (fmt.format(statistics.median(values)) + " (" + fmt.format(min(values)) + "-"
            + fmt.format(max(values)) + ")")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    build = os.path.abspath(args.build)
    runs = []  # one dict per measurement

    everyone = contenders(build)
    daemon = everyone[0][2]
    for r in range(args.rounds):
        # Interleaved, and in a shifted order each round, so that drift of the
        # machine falls on every contender alike.
        order = everyone[r % len(everyone):] + everyone[:r % len(everyone)]
        for name, feed, throughput_cmd, latency_cmd in order:
            for mode, count, command in (("throughput", THROUGHPUT_RECORDS, throughput_cmd),
                                         ("latency", LATENCY_RECORDS, latency_cmd)):
                samples = os.path.join(args.out, f"latency-{name.split()[0]}-{r}.txt")
                figures = drive(build, feed, mode, count, command, samples)
                runs.append({"round": r, "contender": name, "mode": mode, **figures})
                print(f"round {r + 1}/{args.rounds} {name:13} {mode:10} "
                      + " ".join(f"{k}={v:g}" for k, v in figures.items()), file=sys.stderr)
        for mode, count in (("buttons", BUTTON_RECORDS), ("fresh", FRESH_WRITERS)):
            figures = drive(build, "fifo", mode, count, daemon, "/dev/null")
            runs.append({"round": r, "contender": "pointerpipe", "mode": mode, **figures})
            print(f"round {r + 1}/{args.rounds} pointerpipe   {mode:10} "
                  + " ".join(f"{k}={v:g}" for k, v in figures.items()), file=sys.stderr)
    soak = drive(build, "fifo", "throughput", SOAK_RECORDS, daemon, "/dev/null")

    with open(os.path.join(args.out, "runs.csv"), "w", newline="") as f:
        keys = sorted({k for run in runs for k in run}, key=lambda k: (k not in ("round", "contender", "mode"), k))
        writer = csv.DictWriter(f, fieldnames=keys)
        writer.writeheader()
        writer.writerows(runs)

    def values(name, mode, key):
        return [run[key] for run in runs if run["contender"] == name and run["mode"] == mode]

    def median(name, mode, key):
        found = values(name, mode, key)
        return statistics.median(found) if found else float("nan")

    def ratios(name, mode, key):
        """pointerpipe's figure over the other's, round by round"""
        mine = {run["round"]: run[key] for run in runs
                if run["contender"] == "pointerpipe" and run["mode"] == mode}
        return [mine[run["round"]] / run[key] for run in runs
                if run["contender"] == name and run["mode"] == mode and run[key] > 0]

    names = [c[0] for c in everyone]
    print(f"{args.rounds} interleaved rounds; {os.cpu_count()} cores; {THROUGHPUT_RECORDS} records "
          f"for throughput, {LATENCY_RECORDS} 1 ms apart for latency. Medians; records/s and p99 "
          "are noisy on a shared machine, CPU per record is not.\n")
    header = (f"{'contender':13} {'records/s':>10} {'lost':>5} {'client ns':>10} {'server ns':>10} "
              f"{'observer ns':>12} {'p50 us':>20} {'p99 us':>8} {'peak KiB':>9}")
    print(header)
    print("-" * len(header))
    summary = {}
    for name in names:
        row = {
            "rate": median(name, "throughput", "per_second"),
            "lost": median(name, "throughput", "lost"),
            "cpu": median(name, "throughput", "cpu_ns_per_record"),
            "server": median(name, "throughput", "server_cpu_ns_per_record"),
            "observer": median(name, "throughput", "observer_cpu_ns_per_record"),
            "p50": median(name, "latency", "p50_us"),
            "p99": median(name, "latency", "p99_us"),
            "peak": median(name, "throughput", "peak_kib"),
            "peak10k": median(name, "throughput", "peak_kib_at_10k"),
        }
        summary[name] = row
        p50 = spread(values(name, "latency", "p50_us"), "{:.1f}")
        print(f"{name:13} {row['rate']:10.0f} {row['lost']:5.0f} {row['cpu']:10.0f} "
              f"{row['server']:10.0f} {row['observer']:12.0f} {p50:>20} {row['p99']:8.1f} "
              f"{row['peak']:9.0f}")
    with open(os.path.join(args.out, "summary.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["contender", *summary[names[0]].keys()])
        for name in names:
            writer.writerow([name, *summary[name].values()])

    button_ms = median("pointerpipe", "buttons", "ms_per_record")
    d = summary["pointerpipe"]
    print(f"\nbutton records: {button_ms:.3f} ms each (pause 50 ms, so {button_ms - 50:.3f} ms more)")
    print(f"a new writer's first record, over {FRESH_WRITERS} fresh connections: p50 "
          f"{spread(values('pointerpipe', 'fresh', 'first_p50_us'), '{:.1f}')} us, "
          f"max {spread(values('pointerpipe', 'fresh', 'first_max_us'), '{:.1f}')} us")
    print(f"wake-ups a second with no writer: "
          f"{spread(values('pointerpipe', 'fresh', 'idle_wakeups_per_s'), '{:.1f}')}")
    print(f"peak RSS after 10,000 records {d['peak10k']:.0f} KiB, after {THROUGHPUT_RECORDS}: "
          f"{d['peak']:.0f} KiB, after {SOAK_RECORDS}: {soak['peak_kib']:.0f} KiB "
          f"({soak['cpu_ns_per_record']:.0f} ns a record)")
    plot(args.out, names, args.rounds)

    print("\nratios, pointerpipe / other, round by round: median (min-max)")
    print(f"  {'against':13} {'client CPU/record':>24} {'throughput':>24} {'p50':>24}")
    for name in names[1:]:
        print(f"  {name:13} {spread(ratios(name, 'throughput', 'cpu_ns_per_record')):>24} "
              f"{spread(ratios(name, 'throughput', 'per_second')):>24} "
              f"{spread(ratios(name, 'latency', 'p50_us')):>24}")
    cpu_vs_xcb = ratios("xcb relay", "throughput", "cpu_ns_per_record")
    rate_vs_xcb = ratios("xcb relay", "throughput", "per_second")
    checks = [
        ("client CPU/record <= 1.1 x the xcb relay's, in every round",
         bool(cpu_vs_xcb) and max(cpu_vs_xcb) <= 1.1),
        ("client CPU/record below every peer's",
         all(d["cpu"] < summary[n]["cpu"] for n in names[4:])),
        ("peak RSS < 4 MiB and flat over the soak",
         soak["peak_kib"] < 4096 and soak["peak_kib"] - d["peak10k"] <= 64),
        ("no wake-ups with no writer",
         max(values("pointerpipe", "fresh", "idle_wakeups_per_s"), default=1) == 0),
    ]
    print("\ngates:")
    for what, ok in checks:
        print(f"  {'met   ' if ok else 'MISSED'} {what}")
    print("reported, noisy here:")
    print(f"  {'met   ' if rate_vs_xcb and statistics.median(rate_vs_xcb) >= 0.95 else 'missed'} "
          "throughput >= 0.95 x the xcb relay's (median of the rounds)")
    sys.exit(0 if all(ok for _, ok in checks) else 1)


def plot(out, names, rounds):
    """A CDF of every contender's latency samples, all rounds together."""
    series = []
    for name in names:
        values = []
        for r in range(rounds):
            path = os.path.join(out, f"latency-{name.split()[0]}-{r}.txt")
            if os.path.exists(path):
                with open(path) as f:
                    values += [float(v) for v in f]
        values.sort()
        data = os.path.join(out, f"cdf-{name.split()[0]}.dat")
        with open(data, "w") as f:
            for i, v in enumerate(values):
                f.write(f"{v} {(i + 1) / len(values)}\n")
        series.append(f"'{data}' using 1:2 with lines lw 2 title '{name}'")
    script = "\n".join([
        "set terminal pngcairo size 900,560" if has_cairo() else "set terminal png size 900,560",
        f"set output '{os.path.join(out, 'latency.png')}'",
        "set title 'Write-to-server latency, 1 ms apart (CDF)'",
        "set xlabel 'latency (us, log scale)'", "set ylabel 'fraction of records'",
        "set logscale x", "set grid", "set key bottom right",
        "plot " + ", ".join(series),
    ])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"latency plot: {os.path.join(out, 'latency.png')}")


def has_cairo():
    probe = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
    return "pngcairo" in probe.stdout + probe.stderr


if __name__ == "__main__":
    main()
