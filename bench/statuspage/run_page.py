#!/usr/bin/env python3
"""The status page with 1,000 stations, each with a day of history.

The same store (simulated stations, 10 s interval) and the same CSV file of
a day of minutes per station run twice: without --http, as the baseline,
and with --http, filled from the file. For each run the host's CPU (share
of one core) and memory are read from /proc over a quiet stretch; with the
page, the response times of /, /metrics, /api/stations and one station's
samples are measured, one request at a time, and the CPU while they are
asked.

Run from anywhere:  run_page.py --qzhost BUILD/bin/qzhost
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scale"))
import procstat as proc  # noqa: E402
from run_scale import make_store, station_names  # noqa: E402

GPS_EPOCH_UNIX = 315964800
LEAP_S = 18
WEEK_S = 604800
MINUTES = 1440
START_LIMIT_S = 300


def write_history(path, names):
    now_minute = int((time.time() - GPS_EPOCH_UNIX + LEAP_S) // 60)
    with open(path, "w") as f:
        f.write("utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa\n")
        for m in range(now_minute - MINUTES, now_minute):
            gps = m * 60 + 30
            utc = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(gps + GPS_EPOCH_UNIX - LEAP_S))
            head = "%s,%d,%d.000," % (utc, gps // WEEK_S, gps % WEEK_S)
            t = "%.2f" % (15 + (m % 600) / 100)
            f.write("".join("%s%s,%s,%.1f,%s\n" % (head, n, t, 50 + (i % 30), "1013.25" if i % 2 == 0 else "")
                            for i, n in enumerate(names)))


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


class Host:
    def __init__(self, qzhost, store, csv, folder, http):
        self.err_path = os.path.join(folder, "host-%s.err" % ("http" if http else "plain"))
        args = [qzhost, "run", "--settings", store, "--quiet", "--csv", csv]
        if http:
            args += ["--http", "0"]
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(self.err_path, "w"))
        self.port = None

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, limit=START_LIMIT_S):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            match = re.search(pattern, self.log())
            if match:
                return match
            if self.process.poll() is not None:
                raise SystemExit("qzhost ended:\n" + self.log())
            time.sleep(0.2)
        raise SystemExit("timed out waiting for %r:\n%s" % (pattern, self.log()[-2000:]))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=120)


def quiet_figures(pid, seconds):
    a = proc.snapshot(pid)
    time.sleep(seconds)
    b = proc.snapshot(pid)
    wall = b["wall"] - a["wall"]
    return {"cpu": (b["run"] - a["run"]) / wall, "cpu_main": (b["run_main"] - a["run_main"]) / wall,
            "rss_mb": b["rss_kb"] / 1024,
            "hwm_mb": b["hwm_kb"] / 1024}


def timed_gets(port, target, count):
    times, size = [], 0
    for _ in range(count):
        began = time.perf_counter()
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=60) as answer:
            size = len(answer.read())
        times.append((time.perf_counter() - began) * 1000)
    return times, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qzhost", required=True)
    parser.add_argument("--stations", type=int, default=1000)
    parser.add_argument("--interval", type=int, default=10)
    parser.add_argument("--quiet-s", type=float, default=30)
    parser.add_argument("--requests", type=int, default=50)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="qz-bench-page-")
    try:
        names = station_names(args.stations)
        store, _ = make_store(args.qzhost, folder, names, args.interval, 2)
        history = os.path.join(folder, "history.csv")
        began = time.monotonic()
        write_history(history, names)
        print("%d stations, history file %.0f MB written in %.0f s" % (
            args.stations, os.path.getsize(history) / 1e6, time.monotonic() - began))

        results = {}
        for http in (False, True):
            csv = os.path.join(folder, "run.csv")
            shutil.copyfile(history, csv)
            host = Host(args.qzhost, store, csv, folder, http)
            started = time.monotonic()
            host.wait_for(r"station \"%s\" started" % names[-1])
            if http:
                host.port = int(host.wait_for(r"status page on http://127\.0\.0\.1:(\d+)/").group(1))
                match = host.wait_for(r"status page: (\d+) samples of the last day read")
                print("refill: %s samples, %.1f s after the start" % (match.group(1), time.monotonic() - started))
            time.sleep(2 * args.interval)  # past the start
            figures = quiet_figures(host.process.pid, args.quiet_s)
            if http:
                a = proc.snapshot(host.process.pid)
                for target, count in (("/", args.requests), ("/metrics", args.requests),
                                      ("/api/stations", args.requests // 2),
                                      ("/api/stations/%s/samples" % names[0], args.requests)):
                    times, size = timed_gets(host.port, target, count)
                    figures[target] = (percentile(times, 50), percentile(times, 99), size)
                b = proc.snapshot(host.process.pid)
                figures["cpu_asked"] = (b["run"] - a["run"]) / (b["wall"] - a["wall"])
                figures["cpu_asked_main"] = (b["run_main"] - a["run_main"]) / (b["wall"] - a["wall"])
                figures["rss_after_mb"] = b["rss_kb"] / 1024
            host.stop()
            results[http] = figures

        plain, page = results[False], results[True]
        print()
        print("%-28s %12s %12s" % ("", "no --http", "--http"))
        print("%-28s %11.1f%% %11.1f%%" % ("CPU, quiet (one core)", 100 * plain["cpu"], 100 * page["cpu"]))
        print("%-28s %11.1f%% %11.1f%%" % ("  of it the UI thread", 100 * plain["cpu_main"], 100 * page["cpu_main"]))
        print("%-28s %12.0f %12.0f" % ("RSS, quiet (MiB)", plain["rss_mb"], page["rss_mb"]))
        print("%-28s %12.0f %12.0f" % ("peak RSS (MiB)", plain["hwm_mb"], page["hwm_mb"]))
        print("%-28s %12s %11.1f%%" % ("CPU while asked", "", 100 * page["cpu_asked"]))
        print("%-28s %12s %11.1f%%" % ("  of it the UI thread", "", 100 * page["cpu_asked_main"]))
        print()
        print("%-34s %10s %10s %10s" % ("one request at a time", "p50 ms", "p99 ms", "bytes"))
        for target in ("/", "/metrics", "/api/stations", "/api/stations/%s/samples" % names[0]):
            p50, p99, size = page[target]
            print("%-34s %10.1f %10.1f %10d" % (target, p50, p99, size))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
