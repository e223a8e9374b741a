#!/usr/bin/python3
"""Runs every contender through the same measurements, interleaved, inside the
sandbox, and prints a table and the ratios the daemon is held to.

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


def contenders(build):
    """name, feed, throughput command, latency command"""
    daemon = [f"{build}/pointerpipe"]
    pipe_limit = [f"{build}/bench/bench_pipe_limit"]
    x_limit = f"{build}/bench/bench_x_limit"
    python = ["/usr/bin/python3", f"{HERE}/xlib_loop.py"]
    return [
        ("pointerpipe", "fifo", daemon, daemon),
        ("pipe limit", "fifo", pipe_limit, pipe_limit),
        ("X limit", "self", [x_limit, "throughput", str(THROUGHPUT_RECORDS)],
         [x_limit, "latency", str(LATENCY_RECORDS)]),
        ("xte", "lines", ["xte"], ["xte"]),
        ("xdotool -", "lines", ["xdotool", "-"], ["xdotool", "-"]),
        ("python3-xlib", "lines", python, python),
    ]


def drive(build, feed, mode, count, command, samples):
    line = subprocess.run(
        [f"{build}/bench/bench_driver", feed, mode, str(count), samples, "--", *command],
        check=True, capture_output=True, text=True, timeout=600).stdout
    return {k: float(v) for k, v in (item.split("=") for item in line.split())}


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
        figures = drive(build, "fifo", "buttons", BUTTON_RECORDS, everyone[0][2], "/dev/null")
        runs.append({"round": r, "contender": "pointerpipe", "mode": "buttons", **figures})

    with open(os.path.join(args.out, "runs.csv"), "w", newline="") as f:
        keys = sorted({k for run in runs for k in run}, key=lambda k: (k not in ("round", "contender", "mode"), k))
        writer = csv.DictWriter(f, fieldnames=keys)
        writer.writeheader()
        writer.writerows(runs)

    def median(name, mode, key):
        values = [run[key] for run in runs if run["contender"] == name and run["mode"] == mode]
        return statistics.median(values) if values else float("nan")

    names = [c[0] for c in everyone]
    print(f"medians of {args.rounds} interleaved rounds; {os.cpu_count()} cores; "
          f"{THROUGHPUT_RECORDS} records for throughput, {LATENCY_RECORDS} 1 ms apart for latency\n")
    header = (f"{'contender':13} {'records/s':>10} {'lost':>5} {'p50 us':>8} {'p99 us':>8} "
              f"{'max us':>8} {'peak KiB':>9} {'CPU ns/rec':>11}")
    print(header)
    print("-" * len(header))
    summary = {}
    for name in names:
        row = {
            "rate": median(name, "throughput", "per_second"),
            "lost": median(name, "throughput", "lost"),
            "p50": median(name, "latency", "p50_us"),
            "p99": median(name, "latency", "p99_us"),
            "max": median(name, "latency", "max_us"),
            "peak": median(name, "throughput", "peak_kib"),
            "peak10k": median(name, "throughput", "peak_kib_at_10k"),
            "cpu": median(name, "throughput", "cpu_ns_per_record"),
        }
        summary[name] = row
        print(f"{name:13} {row['rate']:10.0f} {row['lost']:5.0f} {row['p50']:8.1f} {row['p99']:8.1f} "
              f"{row['max']:8.1f} {row['peak']:9.0f} {row['cpu']:11.0f}")
    with open(os.path.join(args.out, "summary.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["contender", *summary[names[0]].keys()])
        for name in names:
            writer.writerow([name, *summary[name].values()])

    button_ms = median("pointerpipe", "buttons", "ms_per_record")
    d = summary["pointerpipe"]
    print(f"\nbutton records: {button_ms:.3f} ms each (pause 50 ms, so {button_ms - 50:.3f} ms more)")
    print(f"pointerpipe peak RSS after 10,000 records {d['peak10k']:.0f} KiB, "
          f"after {THROUGHPUT_RECORDS}: {d['peak']:.0f} KiB")
    plot(args.out, names, args.rounds)

    print("\nratios (pointerpipe / other; throughput wants >= 0.9 of a limit and > 1 of a peer,"
          " latency <= 1.1 of the pipe limit + 20 us)")
    for name in names[1:]:
        o = summary[name]
        print(f"  {name:13} throughput {d['rate'] / o['rate']:.3f}   p50 {d['p50'] / o['p50']:.3f}"
              f"   p99 {d['p99'] / o['p99']:.3f}   CPU/record {d['cpu'] / o['cpu']:.3f}")
    p = summary["pipe limit"]
    checks = [
        ("throughput >= 0.9 x each limit",
         all(d["rate"] >= 0.9 * summary[n]["rate"] for n in ("pipe limit", "X limit"))),
        ("throughput above every peer",
         all(d["rate"] > summary[n]["rate"] for n in names[3:])),
        ("p50 <= 1.1 x pipe limit + 20 us", d["p50"] <= 1.1 * p["p50"] + 20),
        ("p99 <= 1.1 x pipe limit + 20 us", d["p99"] <= 1.1 * p["p99"] + 20),
        ("p50 no worse than any peer", all(d["p50"] <= summary[n]["p50"] for n in names[3:])),
        ("peak RSS < 4 MiB and flat", d["peak"] < 4096 and d["peak"] - d["peak10k"] <= 64),
        ("CPU/record <= 1.1 x pipe limit", d["cpu"] <= 1.1 * p["cpu"]),
    ]
    for what, ok in checks:
        print(f"  {'met   ' if ok else 'MISSED'} {what}")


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
