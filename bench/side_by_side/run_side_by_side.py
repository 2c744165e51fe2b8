#!/usr/bin/env python3
"""The C floor, poll_probe.py and qzhost side by side, each polling its own simulated probe.

One instrument-sim pty each: the C floor program, the Python script, a
one-station qzhost (and, with --baseline, a second qzhost build) poll at the
same interval for the same stretch of one run; ratios are to the first. CPU and
memory are read from /proc between two midpoints of intervals, once both
have given their first sample, and from getrusage when each has ended
(only its CPU: its peak memory counts the runner's own, copied by the fork).
Beside them, with no probe, the C++ runtime's floor: a program that links
libstdc++ and sleeps, and one whose thread writes a line through iostreams
at every boundary. Resident memory per mapped file follows the table.

    run_side_by_side.py --build BUILD [--interval 1] [--seconds 120] [--baseline OTHER/qzhost]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scale"))
import procstat  # noqa: E402

READY_LIMIT_S = 10
FIRST_SAMPLE_LIMIT_S = 30
STOP_LIMIT_S = 30
POLL_S = 0.05


def wait_for(condition, limit_s, what):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(POLL_S)


def count_lines(path, header_lines=0):
    try:
        with open(path, "rb") as f:
            return max(0, f.read().count(b"\n") - header_lines)
    except FileNotFoundError:
        return 0


class Simulator:
    """instrument-sim hmp243 on a pty named LINK."""

    def __init__(self, program, link, log_path):
        self.link = link
        self.log_path = log_path
        with open(log_path, "w") as log:
            self.process = subprocess.Popen([program, "hmp243", "--pty", link], stdout=log,
                                            stderr=subprocess.STDOUT)
        wait_for(lambda: b" ready on " in open(log_path, "rb").read() or self.process.poll() is not None,
                 READY_LIMIT_S, "instrument-sim on " + link)
        if self.process.poll() is not None:
            raise RuntimeError("instrument-sim ended: " + open(log_path).read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(STOP_LIMIT_S)


class Contender:
    """One program under measurement, its samples one line each in OUTPUT."""

    def __init__(self, name, command, output, header_lines, stop_signal, env=None):
        self.name = name
        self.output = output
        self.header_lines = header_lines
        self.stop_signal = stop_signal
        with open(output, "w") as out, open(output + ".log", "w") as log:
            self.process = subprocess.Popen(command, stdout=out, stderr=log, env=env)
        self.snapshots = []
        self.counts = []
        self.mappings = {}

    def samples(self):
        return count_lines(self.output, self.header_lines)

    def snapshot(self):
        self.snapshots.append(procstat.snapshot(self.process.pid))
        self.counts.append(self.samples())
        self.mappings = procstat.mapping_kb(self.process.pid)

    def stop(self):
        """Ends the program and keeps what getrusage says of it."""
        self.process.send_signal(self.stop_signal)
        deadline = time.monotonic() + STOP_LIMIT_S
        while True:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.process.kill()
                pid, status, usage = os.wait4(self.process.pid, 0)
                break
            time.sleep(POLL_S)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.usage = usage
        self.total_samples = self.samples()

    def figures(self):
        begin, end = self.snapshots
        window_samples = self.counts[1] - self.counts[0]
        return {
            "name": self.name,
            "samples": window_samples,
            "cpu_per_sample": (end["run"] - begin["run"]) / window_samples if window_samples else None,
            "total_cpu": self.usage.ru_utime + self.usage.ru_stime,
            "total_samples": self.total_samples,
            "rss_kb": end["rss_kb"],
            "hwm_kb": end["hwm_kb"],
            "exit": self.process.returncode,
            "mappings": self.mappings,
        }


def qzhost_contender(name, program, folder, link, interval):
    """A one-station qzhost of its own settings store, polling LINK."""
    env = dict(os.environ, QZHOST_SETTINGS=os.path.join(folder, name + "-settings.db"))
    subprocess.run([program, "station", "add", "Side", "--probe", link, "--interval", str(interval)],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return Contender(name, [program, "run"], os.path.join(folder, name + ".txt"), 0, signal.SIGINT, env)


def run(args, folder):
    # (name, how to start it on its own simulator's pty, or None without
    # one); the floor comes first since every ratio is taken against it.
    plan = []
    if args.floor:
        plan.append(("C floor", lambda link: Contender(
            "C floor", [args.floor, link, str(args.interval)], os.path.join(folder, "floor.csv"), 1,
            signal.SIGTERM)))
    if args.floor_cxx:
        plan.append(("C++ sleeps", None))
    if args.floor_cxx_thread:
        plan.append(("C++ thread+iostream", None))
    plan.append(("poll_probe.py", lambda link: Contender(
        "poll_probe.py", [args.python, os.path.join(HERE, "poll_probe.py"), link, "--interval", str(args.interval)],
        os.path.join(folder, "python.csv"), 1, signal.SIGTERM)))
    if args.baseline:
        plan.append(("qzhost before", lambda link: qzhost_contender("qzhost before", args.baseline, folder, link,
                                                                  args.interval)))
    plan.append(("qzhost", lambda link: qzhost_contender("qzhost", args.qzhost, folder, link, args.interval)))
    sims = []
    contenders = []
    try:
        for i, (name, start) in enumerate(plan):
            if start is None:
                program = args.floor_cxx if name == "C++ sleeps" else args.floor_cxx_thread
                contenders.append(Contender(name, [program, str(args.interval)],
                                            os.path.join(folder, "floor-cxx-%d.txt" % i), 0, signal.SIGTERM))
                continue
            link = os.path.join(folder, "probe-%d" % i)
            sims.append(Simulator(args.sim, link, os.path.join(folder, "sim-%d.log" % i)))
            contenders.append(start(link))
        wait_for(lambda: all(c.samples() > 0 or c.process.poll() is not None for c in contenders),
                 FIRST_SAMPLE_LIMIT_S, "the first samples")
        for c in contenders:
            if c.process.poll() is not None:
                raise RuntimeError("%s ended early; see %s.log" % (c.name, c.output))
        # Midpoints between boundaries: no poll is in flight there.
        interval = args.interval
        begin = (int(time.time() / interval) + 1) * interval + interval / 2.0
        time.sleep(max(0.0, begin - time.time()))
        for c in contenders:
            c.snapshot()
        time.sleep(max(0.0, begin + args.seconds - time.time()))
        for c in contenders:
            c.snapshot()
    finally:
        for c in contenders:
            if c.process.returncode is None:
                c.stop()
        for s in sims:
            s.stop()
    return [c.figures() for c in contenders]


def ratio(a, b):
    return "-" if not a or not b else "%.2f" % (a / b)


def table(results, args):
    rows = [
        ("samples in the stretch", "%d", "samples"),
        ("CPU ms per sample (stretch, schedstat)", "%.3f", "cpu_per_sample"),
        ("CPU s, whole run (getrusage)", "%.3f", "total_cpu"),
        ("samples, whole run", "%d", "total_samples"),
        ("VmRSS KiB (end of stretch)", "%d", "rss_kb"),
        ("VmHWM KiB (end of stretch)", "%d", "hwm_kb"),
        ("exit status", "%d", "exit"),
    ]
    base = results[0]
    names = [r["name"] for r in results]
    head = "| | " + " | ".join(names) + " | " + " | ".join("%s / %s" % (n, base["name"]) for n in names[1:]) + " |"
    out = ["", "Side by side: one simulated HMP243 each, interval %d s, stretch %d s" % (args.interval, args.seconds),
           "", head, "|---" * (2 * len(results)) + "|"]
    for label, form, key in rows:
        scale = 1000.0 if key == "cpu_per_sample" else 1.0
        shown = [("-" if r[key] is None else form % (r[key] * scale)) for r in results]
        ratios = [ratio(r[key], base[key]) if key not in ("samples", "exit", "total_samples") else ""
                  for r in results[1:]]
        out.append("| %s | %s | %s |" % (label, " | ".join(shown), " | ".join(ratios)))
    return "\n".join(out)


def mapping_table(results, least_kb=16):
    """Resident KiB per mapped file, largest first; files under least_kb in every column are summed."""
    names = {}
    for r in results:
        for name, kb in r["mappings"].items():
            names[name] = max(names.get(name, 0), kb)
    shown = sorted((n for n, most in names.items() if most >= least_kb), key=lambda n: -names[n])
    out = ["", "Resident KiB per mapping (end of stretch)", "",
           "| mapping | " + " | ".join(r["name"] for r in results) + " |", "|---" * (len(results) + 1) + "|"]
    for name in shown:
        out.append("| %s | %s |" % (name, " | ".join(str(r["mappings"].get(name, 0)) for r in results)))
    rest = [sum(kb for n, kb in r["mappings"].items() if n not in shown) for r in results]
    out.append("| the rest | %s |" % " | ".join(str(kb) for kb in rest))
    out.append("| total | %s |" % " | ".join(str(sum(r["mappings"].values())) for r in results))
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="build folder holding bin/qzhost and bin/instrument-sim")
    parser.add_argument("--qzhost", help="the qzhost program (default BUILD/bin/qzhost)")
    parser.add_argument("--sim", help="the instrument-sim program (default BUILD/bin/instrument-sim)")
    parser.add_argument("--floor", help="the C floor program, floor_probe (default BUILD/bin/floor_probe if built)")
    parser.add_argument("--floor-cxx", help="the C++ runtime floor, floor_cxx_sleep (default BUILD/bin/floor_cxx_sleep)")
    parser.add_argument("--floor-cxx-thread",
                        help="the same with a thread and iostreams (default BUILD/bin/floor_cxx_thread)")
    parser.add_argument("--baseline", help="a second qzhost, run beside the first (e.g. a build from before a change)")
    parser.add_argument("--python", default="/usr/bin/python3",
                        help="the Python with pyserial for poll_probe.py (default %(default)s)")
    parser.add_argument("--interval", type=int, default=1, help="seconds between polls (default 1)")
    parser.add_argument("--seconds", type=int, default=120, help="measured stretch (default 120)")
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    args = parser.parse_args()
    if args.build:
        args.qzhost = args.qzhost or os.path.join(args.build, "bin", "qzhost")
        args.sim = args.sim or os.path.join(args.build, "bin", "instrument-sim")
        floor = os.path.join(args.build, "bin", "floor_probe")
        args.floor = args.floor or (floor if os.path.exists(floor) else None)
        for attribute, program in (("floor_cxx", "floor_cxx_sleep"), ("floor_cxx_thread", "floor_cxx_thread")):
            path = os.path.join(args.build, "bin", program)
            if not getattr(args, attribute) and os.path.exists(path):
                setattr(args, attribute, path)
    if not args.qzhost or not args.sim:
        parser.error("give --build, or --qzhost and --sim")
    if args.interval < 1 or args.seconds < args.interval:
        parser.error("--interval must be at least 1 and --seconds at least one interval")

    folder = tempfile.mkdtemp(prefix="qz-side-by-side-")
    try:
        results = run(args, folder)
    finally:
        if args.keep:
            print("run folder: " + folder, file=sys.stderr)
        else:
            procstat.remove_folder(folder)
    print(table(results, args))
    print(mapping_table(results))
    return 0 if all(r["exit"] == 0 for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
