#!/usr/bin/env python3
"""One qzhost process with N simulated stations: CPU, memory, timing, losses.

For each N the stations go into a fresh settings store by one import, qzhost
runs them with --jsonl, and this script tails the file, stamping every line
with the wall time it was read. A fixed number of interval boundaries is
measured once every station has given its first sample; CPU is read from
/proc between the midpoints around those boundaries, so it covers whole
intervals and nothing of the start or the stop.

Run from anywhere:  run_scale.py --qzhost BUILD/bin/qzhost
"""
import argparse
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procstat as proc  # noqa: E402
import scale_figures as figures  # noqa: E402

SIM_DELAY_MS = 30          # the sim: instrument model answers this late
READ_PERIOD_S = 0.002      # how often the JSON Lines file is read
START_LIMIT_S = 600        # all stations must have reported by then
STOP_LIMIT_S = 300
SETTLE_S = 1.0             # first boundary at least this long after the start
SIGHUP_GAP_S = 0.01        # between the two SIGHUPs of the reload measurement
SIGHUP_LIMIT_S = 120       # a reload not reported by then counts as not reported
SIGHUP_LINE = b"SIGHUP: "
RELOAD_DONE_LINE = b"settings store read again"
STARTED_LINE = b'" started'  # a station's line once it runs
SERVICE_UNIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "qzhost", "qzhost.service.in")


def station_names(count):
    return ["S%05d" % i for i in range(count)]


SITE_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def site_id(index):
    """A nine-character site id whose first four characters, which name the
    station's RINEX 2.11 files, no other station of the run shares."""
    code = ""
    for _ in range(4):
        index, digit = divmod(index, len(SITE_DIGITS))
        code = SITE_DIGITS[digit] + code
    return code + "00XXX"


def store_text(names, interval, barometer_every, rinex=False):
    """The settings store's text export for simulated stations of these NAMES."""
    line = ['"Baud Rate" = int:{baud}', '"Data Bits" = int:7', '"Device" = string:"{device}"',
            '"Flow Control" = string:"none"', '"Parity" = string:"even"', '"Stop Bits" = int:1']
    probe = "\n".join(line).format(baud=4800, device="sim:hmp243")
    barometer = "\n".join(line).format(baud=9600, device="sim:ptb220")
    out = ["[]", "[Stations]"]
    for i, name in enumerate(names):
        with_barometer = barometer_every > 0 and i % barometer_every == 0
        key = "[Stations\\%s]" % name
        out += [key, '"Add Barometer" = bool:%s' % ("true" if with_barometer else "false"),
                '"Interval" = int:%d' % interval,
                '"Name of Connection" = string:"%s"' % ("Barometer" if with_barometer else "")]
        if rinex:
            out.append('"Site ID" = string:"%s"' % site_id(i))
        if with_barometer:
            out += ["[Stations\\%s\\Barometer Connections]" % name,
                    "[Stations\\%s\\Barometer Connections\\Barometer]" % name, barometer]
        out += ["[Stations\\%s\\Probe]" % name, probe]
    return "\n".join(out) + "\n"


def make_store(qzhost, folder, names, interval, barometer_every, rinex):
    text_path = os.path.join(folder, "stations.txt")
    store = os.path.join(folder, "settings.db")
    with open(text_path, "w") as f:
        f.write(store_text(names, interval, barometer_every, rinex))
    began = time.monotonic()
    subprocess.run([qzhost, "settings", "import", text_path, "--settings", store], check=True,
                   stdout=subprocess.DEVNULL)
    return store, time.monotonic() - began


class Run:
    """One qzhost run of COUNT stations, measured over BOUNDARIES intervals."""

    def __init__(self, args, count, folder):
        self.args = args
        self.count = count
        self.names = station_names(count)
        self.folder = folder
        self.lines = []            # (wall time read, raw line)
        self.snapshots = {}

    def tail(self, reader):
        now = time.time()
        for line in reader.read():
            self.lines.append((now, line))

    def tail_log(self, log):
        now = time.time()
        for line in log.read():
            self.log_lines.append((now, line))

    def log_seen(self, part, since):
        """Wall time of the first log line read after SINCE holding PART."""
        for read_at, line in self.log_lines:
            if read_at >= since and part in line:
                return read_at
        return None

    def wait_tailing(self, reader, until, condition=None):
        """Reads the file until the wall time UNTIL or CONDITION holds."""
        while time.time() < until:
            self.tail(reader)
            if self.log_tail:
                self.tail_log(self.log_tail)
            if condition and condition():
                return True
            time.sleep(READ_PERIOD_S)
        return False

    def all_reported(self):
        for _, line in self.lines[self.looked_at:]:
            self.reported.add(figures.station_of(line))
        self.looked_at = len(self.lines)
        return len(self.reported) >= self.count

    def execute(self):
        args = self.args
        store, self.import_s = make_store(args.qzhost, self.folder, self.names, args.interval,
                                          args.barometer_every, args.rinex)
        jsonl = os.path.join(self.folder, "samples.jsonl")
        log_path = os.path.join(self.folder, "qzhost.log")
        reader = proc.LineTail(jsonl)
        self.log_tail, self.log_lines = proc.LineTail(log_path), []
        self.reported, self.looked_at = set(), 0
        with open(log_path, "w") as log:
            started = time.time()
            command = [args.qzhost, "run", "--settings", store, "--quiet", "--jsonl", jsonl, "--verbose"]
            if args.rinex:
                os.makedirs(os.path.join(self.folder, "rinex"), exist_ok=True)
                command += ["--rinex", os.path.join(self.folder, "rinex")]
            host = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log, env=args.host_env)
            try:
                self.measure(host, reader, started)
            finally:
                if host.poll() is None:
                    host.kill()
                    host.wait()
            self.tail(reader)
            reader.close()
        self.exit_status = host.returncode
        with open(log_path) as f:
            self.log = f.read()
        return self

    def measure(self, host, reader, started):
        interval = self.args.interval
        if not self.wait_tailing(reader, started + START_LIMIT_S, self.all_reported):
            raise RuntimeError("only %d of %d stations reported" % (len(self.reported), self.count))
        ready = time.time()
        self.start_s = ready - started
        self.tail_log(self.log_tail)
        starts = [t for t, l in self.log_lines if STARTED_LINE in l]
        self.started_s = starts[self.count - 1] - started if len(starts) >= self.count else None
        leap = figures.leap_seconds(self.lines[0][1])
        first = math.ceil(figures.gps_of_wall(ready + SETTLE_S, leap) / interval) * interval
        self.boundaries = [first + k * interval for k in range(self.args.boundaries)]
        # From midpoint to midpoint: whole intervals, each with its boundary inside.
        half = interval / 2.0
        self.wait_tailing(reader, figures.wall_of_gps(self.boundaries[0] - half, leap))
        self.snapshots["begin"] = proc.snapshot(host.pid)
        if self.args.sighup:
            self.reload(host, reader)
        self.wait_tailing(reader, figures.wall_of_gps(self.boundaries[-1] + half, leap))
        self.snapshots["end"] = proc.snapshot(host.pid)
        stop = time.time()
        host.send_signal(signal.SIGINT)
        host.wait(STOP_LIMIT_S)
        self.stop_s = time.time() - stop

    def reload(self, host, reader):
        """Two SIGHUPs with nothing changed: how long until the host answers the
        second (the UI thread is held while a reload runs there) and until it
        reports the reload done; the boundaries measured tell whether a sample
        was missed meanwhile."""
        self.tail_log(self.log_tail)
        sent = time.time()
        host.send_signal(signal.SIGHUP)
        time.sleep(SIGHUP_GAP_S)
        host.send_signal(signal.SIGHUP)
        answers = lambda: sum(1 for t, l in self.log_lines if t >= sent and SIGHUP_LINE in l) >= 2
        self.wait_tailing(reader, sent + SIGHUP_LIMIT_S, answers)
        # A host that does not report the reload's end is given one interval.
        self.wait_tailing(reader, time.time() + self.args.interval,
                          lambda: self.log_seen(RELOAD_DONE_LINE, sent) is not None)
        second = [t for t, l in self.log_lines if t >= sent and SIGHUP_LINE in l][1:2]
        self.sighup_answer_s = second[0] - sent - SIGHUP_GAP_S if second else None
        finished = self.log_seen(RELOAD_DONE_LINE, sent)
        self.reload_s = finished - sent if finished is not None else None

    def save_arrivals(self, path):
        with open(path, "w") as f:
            for read_at, line in self.lines:
                f.write("%.6f\t%s\n" % (read_at, line.decode()))

    def result(self):
        return figures.summarise(self, SIM_DELAY_MS)


def service_env():
    """This process's environment with the service unit's Environment= lines on top; --settings
    still names the bench's store, whatever QZHOST_SETTINGS says."""
    env = dict(os.environ)
    with open(SERVICE_UNIT) as unit:
        for line in unit:
            name, _, value = line.strip().partition("=")
            if name == "Environment" and "=" in value:
                key, _, val = value.partition("=")
                env[key] = val
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qzhost", required=True, help="the qzhost program")
    parser.add_argument("--counts", default="1,100,1000,10000",
                        help="station counts, comma-separated (default %(default)s; the first is the baseline)")
    parser.add_argument("--interval", type=int, default=10, help="seconds between samples (default 10)")
    parser.add_argument("--boundaries", type=int, default=9,
                        help="interval boundaries measured per run (default 9, i.e. 90 s at 10 s)")
    parser.add_argument("--barometer-every", type=int, default=2,
                        help="every Kth station has a barometer (default 2; 0: none, 1: all)")
    parser.add_argument("--sighup", action="store_true",
                        help="send two SIGHUPs half an interval before the first measured boundary and time the reload")
    parser.add_argument("--rinex", action="store_true",
                        help="every station also writes daily RINEX files, each with a site id of its own")
    parser.add_argument("--as-service", action="store_true",
                        help="run qzhost with the environment its service unit gives it (the unit's Environment= lines)")
    parser.add_argument("--keep", action="store_true", help="keep the run folders")
    args = parser.parse_args()
    args.host_env = service_env() if args.as_service else None
    if args.interval < 2 or args.boundaries < 1:
        parser.error("--interval must be at least 2 and --boundaries at least 1")
    counts = [int(c) for c in args.counts.split(",") if c.strip()]

    results = []
    for count in counts:
        folder = tempfile.mkdtemp(prefix="qz-scale-%d-" % count)
        print("N=%d: running in %s" % (count, folder), file=sys.stderr, flush=True)
        run = Run(args, count, folder).execute()
        results.append(run.result())
        if args.keep:
            run.save_arrivals(os.path.join(folder, "arrivals.tsv"))
        else:
            proc.remove_folder(folder)
    print(figures.table(results, args))
    return 0 if all(r["ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
