#!/usr/bin/env python3
"""One qzhost with a healthy simulated station beside a probe that floods
valid answers unasked, as fast as a pty takes them, against the same host
without the flood (the baseline) in the same run: the host's CPU share and
RSS, the healthy station's missing intervals, and how long SIGTERM takes."""
import argparse
import os
import pty
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scale"))
import procstat as proc  # noqa: E402

ANSWER = b"RH= 45.2 %RH T= 22.1 'C\r\n"
SECONDS_PER_WEEK = 604800.0


def flood(link, stop, sent):
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
    block = ANSWER * (4096 // len(ANSWER))
    os.set_blocking(master, False)
    while not stop.is_set():
        try:
            while os.read(master, 4096):
                pass
        except BlockingIOError:
            pass
        try:
            sent[0] += os.write(master, block)
        except BlockingIOError:
            time.sleep(0.005)
    os.unlink(link)
    os.close(master)
    os.close(slave)


def qz(qzhost, store, *args):
    subprocess.run([qzhost, *args, "--settings", store], check=True, stdout=subprocess.DEVNULL)


def healthy_times(csv, station):
    times = []
    with open(csv) as f:
        for line in f.readlines()[1:]:
            fields = line.rstrip("\n").split(",")
            if len(fields) == 7 and fields[3] == station:
                times.append(float(fields[1]) * SECONDS_PER_WEEK + float(fields[2]))
    return times


def missing(times):
    times = sorted(times)
    return sum(max(0, round(b - a) - 1) for a, b in zip(times, times[1:]))


def run(args, flooded):
    folder = tempfile.mkdtemp(prefix="qz-flood-")
    store = os.path.join(folder, "settings.db")
    csv = os.path.join(folder, "out.csv")
    qz(args.qzhost, store, "station", "add", "Calm", "--probe", "sim:hmp243", "--interval", "1")
    stop, sent, flooder = threading.Event(), [0], None
    if flooded:
        link = os.path.join(folder, "usb-flood")
        flooder = threading.Thread(target=flood, args=(link, stop, sent))
        flooder.start()
        while not os.path.exists(link):
            time.sleep(0.01)
        qz(args.qzhost, store, "station", "add", "Flood", "--probe", link, "--interval", "1")
    host = subprocess.Popen([args.qzhost, "run", "--settings", store, "--csv", csv, "--quiet"],
                            stderr=open(os.path.join(folder, "host.err"), "w"))
    time.sleep(args.warmup)
    first = proc.snapshot(host.pid)
    peak_rss = 0
    end = time.time() + args.seconds
    while time.time() < end:
        time.sleep(1)
        peak_rss = max(peak_rss, proc.snapshot(host.pid)["rss_kb"])
    last = proc.snapshot(host.pid)
    signalled = time.time()
    host.send_signal(signal.SIGTERM)
    host.wait()
    stop_s = time.time() - signalled
    stop.set()
    if flooder:
        flooder.join()
    times = healthy_times(csv, "Calm")
    wall = last["wall"] - first["wall"]
    return {
        "cpu_percent": 100.0 * (last["run"] - first["run"]) / wall,
        "ui_percent": 100.0 * (last["run_main"] - first["run_main"]) / wall,
        "rss_kb": last["rss_kb"], "peak_rss_kb": peak_rss,
        "flood_mb_s": sent[0] / 1e6 / (wall + args.warmup),
        "healthy_samples": len(times), "healthy_missing": missing(times),
        "csv_kb": os.path.getsize(csv) // 1024, "stop_s": stop_s,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qzhost", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--warmup", type=float, default=3.0)
    args = parser.parse_args()
    for name, flooded in (("baseline", False), ("flood", True)):
        r = run(args, flooded)
        print("%-8s CPU %5.1f %% (UI thread %5.1f %%)  RSS %6d KiB (peak %6d)  flood %6.2f MB/s  "
              "healthy %3d samples, %d missing  CSV %6d KiB  SIGTERM to exit %.2f s" %
              (name, r["cpu_percent"], r["ui_percent"], r["rss_kb"], r["peak_rss_kb"], r["flood_mb_s"],
               r["healthy_samples"], r["healthy_missing"], r["csv_kb"], r["stop_s"]), flush=True)


if __name__ == "__main__":
    main()
