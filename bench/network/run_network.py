#!/usr/bin/env python3
"""A station network on one machine: HOSTS qzhost processes of STATIONS
simulated stations each (1 s) into one mosquitto broker and one collector.

Three phases, all in this one run:
  baseline  the hosts without --mqtt, for their CPU per sample without
            publishing;
  steady    the hosts with --mqtt for SECONDS: latency from a host's own CSV
            line to the archive's line of the same sample (each stamped with
            the wall time this script read it) and from the sample's own
            time, the collector's CPU per 1,000 samples, the hosts' extra CPU
            per sample against the baseline;
  outage    the broker killed (SIGKILL) for OUTAGE seconds and started
            again: the time until every host's outbox is drained and the
            archive has caught up.
At the end every host's CSV rows are set against the archive's: lost and
doubled samples over the whole networked time.

Run from anywhere:  run_network.py --qzhost BUILD/bin/qzhost
"""
import argparse
import calendar
import collections
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scale"))
import procstat as proc  # noqa: E402
from run_scale import store_text  # noqa: E402

READ_PERIOD_S = 0.005
START_LIMIT_S = 120
CATCH_UP_LIMIT_S = 300
PREFIX = "bench"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=10):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the broker does not listen on %d" % port)


def csv_key(line):
    """(station, gps week, gps seconds) of a CSV data line; None for the header."""
    fields = line.decode().rsplit(",", 3)[0].split(",", 3)
    if len(fields) < 4 or fields[0] == "utc":
        return None
    return fields[3], fields[1], fields[2]


def utc_of(line):
    text = line.decode().split(",", 1)[0]
    whole = calendar.timegm(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))
    return whole + float("0" + text[19:-1])


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, int(round(share * len(ordered) + 0.5)) - 1))]


class Network:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.port = free_port()
        self.broker = None
        self.hosts = []
        self.collector = None
        self.host_tails = []
        self.archive_tail = None
        self.host_seen = {}      # key: wall time read in a host's CSV
        self.archive_seen = {}   # key: wall time read in the archive
        self.archive_count = collections.Counter()
        self.latency_host = []   # archive less host CSV, seconds
        self.latency_sample = []  # archive less the sample's own UTC
        self.measuring = False

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def start_broker(self):
        conf = self.path("broker.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence true\npersistence_location %s/\n"
                    "autosave_interval 1\nmax_queued_messages 0\nuser root\n" % (self.port, self.folder))
        log = open(self.path("broker.log"), "ab")
        self.broker = subprocess.Popen(["mosquitto", "-c", conf], stdout=log, stderr=log)
        wait_port(self.port)

    def kill_broker(self):
        self.broker.send_signal(signal.SIGKILL)
        self.broker.wait()

    def make_hosts(self):
        for h in range(self.args.hosts):
            folder = self.path("host%02d" % h)
            os.makedirs(folder)
            names = ["H%02dS%03d" % (h, s) for s in range(self.args.stations)]
            with open(os.path.join(folder, "stations.txt"), "w") as f:
                f.write(store_text(names, 1, 0))
            subprocess.run([self.args.qzhost, "settings", "import", os.path.join(folder, "stations.txt"),
                            "--settings", os.path.join(folder, "settings.db")], check=True,
                           stdout=subprocess.DEVNULL)

    def start_hosts(self, networked, tag):
        self.hosts = []
        for h in range(self.args.hosts):
            folder = self.path("host%02d" % h)
            args = [self.args.qzhost, "run", "--settings", os.path.join(folder, "settings.db"), "--quiet",
                    "--csv", os.path.join(folder, tag + ".csv")]
            if networked:
                args += ["--mqtt", "mqtt://127.0.0.1:%d/%s" % (self.port, PREFIX), "--host-name", "host%02d" % h]
            log = open(os.path.join(folder, tag + ".log"), "ab")
            self.hosts.append(subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=log))

    def stop(self, processes):
        for p in processes:
            p.send_signal(signal.SIGTERM)
        for p in processes:
            p.wait(timeout=60)

    def host_log(self, h, tag):
        with open(self.path("host%02d" % h, tag + ".log")) as f:
            return f.read()

    def tail(self):
        now = time.time()
        for reader in self.host_tails:
            for line in reader.read():
                key = csv_key(line)
                if key:
                    self.host_seen.setdefault(key, now)
        for line in self.archive_tail.read():
            key = csv_key(line)
            if not key:
                continue
            self.archive_count[key] += 1
            if key in self.archive_seen:
                continue
            self.archive_seen[key] = now
            if self.measuring:
                if key in self.host_seen:
                    self.latency_host.append(now - self.host_seen[key])
                self.latency_sample.append(now - utc_of(line))

    def tail_for(self, seconds, condition=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.tail()
            if condition and condition():
                return True
            time.sleep(READ_PERIOD_S)
        return False

    def cpu(self, processes):
        return sum(proc.run_seconds(p.pid)[0] for p in processes)

    def execute(self):
        a = self.args
        self.make_hosts()
        total = a.hosts * a.stations

        # Baseline: the same hosts, no network.
        self.start_hosts(False, "baseline")
        tails = [proc.LineTail(self.path("host%02d" % h, "baseline.csv")) for h in range(a.hosts)]
        rows = [0]

        def count_rows():
            for t in tails:
                rows[0] += sum(1 for line in t.read() if csv_key(line))
            return rows[0]

        end = time.monotonic() + START_LIMIT_S
        while count_rows() < total * 2 and time.monotonic() < end:
            time.sleep(0.1)
        cpu0, rows0 = self.cpu(self.hosts), count_rows()
        time.sleep(a.baseline)
        cpu1, rows1 = self.cpu(self.hosts), count_rows()
        self.stop(self.hosts)
        base_per_sample = (cpu1 - cpu0) / max(1, rows1 - rows0)

        # Steady: broker, collector, hosts on the network.
        self.start_broker()
        archive = self.path("archive.csv")
        clog = open(self.path("collector.log"), "ab")
        self.collector = subprocess.Popen([a.qzhost, "collect", "--mqtt", "mqtt://127.0.0.1:%d/%s" % (self.port, PREFIX),
                                           "--csv", archive, "--settings", self.path("collector.db")],
                                          stdout=subprocess.DEVNULL, stderr=clog)
        time.sleep(1.0)
        self.start_hosts(True, "net")
        self.host_tails = [proc.LineTail(self.path("host%02d" % h, "net.csv")) for h in range(a.hosts)]
        self.archive_tail = proc.LineTail(archive)
        self.tail_for(START_LIMIT_S, lambda: len(self.archive_seen) >= total * 2)
        self.measuring = True
        hcpu0, ccpu0, arch0, host0 = self.cpu(self.hosts), self.cpu([self.collector]), len(self.archive_seen), len(self.host_seen)
        self.tail_for(a.seconds)
        hcpu1, ccpu1, arch1, host1 = self.cpu(self.hosts), self.cpu([self.collector]), len(self.archive_seen), len(self.host_seen)
        self.measuring = False
        net_per_sample = (hcpu1 - hcpu0) / max(1, host1 - host0)
        collector_per_1000 = (ccpu1 - ccpu0) / max(1, arch1 - arch0) * 1000

        # Outage.
        self.kill_broker()
        self.tail_for(a.outage)
        self.tail()
        waiting = set(self.host_seen) - set(self.archive_seen)
        backlog = len(waiting)
        self.start_broker()
        restarted = time.monotonic()
        drained_s = {}
        caught_up_s = [None]

        def done():
            now = time.monotonic() - restarted
            for h in range(a.hosts):
                if h not in drained_s and "outbox drained" in self.host_log(h, "net"):
                    drained_s[h] = now
            if caught_up_s[0] is None and waiting <= self.archive_seen.keys():
                caught_up_s[0] = now
            return len(drained_s) == a.hosts and caught_up_s[0] is not None

        drained = self.tail_for(CATCH_UP_LIMIT_S, done)
        drain_s = max(drained_s.values()) if drained_s else float("nan")

        self.stop(self.hosts)
        self.tail()
        self.tail_for(30, lambda: set(self.host_seen) <= set(self.archive_seen))
        self.stop([self.collector])
        self.tail()
        self.kill_broker()

        lost = len(set(self.host_seen) - set(self.archive_seen))
        doubled = sum(n - 1 for n in self.archive_count.values() if n > 1)
        ms = lambda v: v * 1000  # noqa: E731
        print("station network: %d hosts x %d stations at 1 s, %d s steady, %d s outage" %
              (a.hosts, a.stations, a.seconds, a.outage))
        print("  samples taken by the hosts  %d" % len(self.host_seen))
        print("  lost %d, doubled %d" % (lost, doubled))
        print("  host CSV to archive   p50 %.1f ms  p99 %.1f ms  (%d samples)" %
              (ms(percentile(self.latency_host, 0.5)), ms(percentile(self.latency_host, 0.99)), len(self.latency_host)))
        print("  sample time to archive p50 %.1f ms  p99 %.1f ms" %
              (ms(percentile(self.latency_sample, 0.5)), ms(percentile(self.latency_sample, 0.99))))
        print("  collector CPU per 1,000 samples  %.1f ms" % ms(collector_per_1000))
        print("  host CPU per sample: %.1f us without the network, %.1f us with it: %.1f us extra" %
              (base_per_sample * 1e6, net_per_sample * 1e6, (net_per_sample - base_per_sample) * 1e6))
        print("  outage: %d samples waiting in the outboxes at the restart" % backlog)
        print("  every outbox drained %.1f s after the broker's restart (the hosts' logs)%s; the archive held every"
              " sample of the outage %.1f s after it" % (drain_s, "" if drained else " (NOT ALL)",
                                                        caught_up_s[0] if caught_up_s[0] is not None else float("nan")))
        return 0 if lost == 0 and doubled == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qzhost", required=True)
    parser.add_argument("--hosts", type=int, default=10)
    parser.add_argument("--stations", type=int, default=100)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--baseline", type=int, default=20)
    parser.add_argument("--outage", type=int, default=30)
    parser.add_argument("--keep", action="store_true", help="keep the folder")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="qz-bench-net-")
    network = Network(args, folder)
    try:
        return network.execute()
    finally:
        for p in network.hosts + [network.collector, network.broker]:
            if p and p.poll() is None:
                p.kill()
        if args.keep:
            print("kept in", folder)
        else:
            proc.remove_folder(folder)


if __name__ == "__main__":
    sys.exit(main())
