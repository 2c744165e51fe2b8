"""Figures of one scale run from its JSON Lines samples, and the table of all runs.

Times: a sample's GPS time is the moment its poll tick fired (the driver polls
on the 1 s tick that rounds to an interval boundary), so three things are
told apart:
  offset   GPS time of the sample less its boundary: how long after the GPS
           second the host's 1 s tick came, a few ms by design;
  lag      wall time the line was read less the sample's time (as UTC) less
           the simulated instrument's answer delay: what the host adds
           between the poll and the written sample;
  tick     how much later than 1000 ms each tick came, on average over one
           interval: from the change of offset between consecutive samples
           of a station, since a late tick moves every later tick with it.
"""
import calendar
import json
import time

GPS_EPOCH_UNIX = 315964800
SECONDS_PER_WEEK = 604800


# A poll on a tick that came after the boundary's own tick was skipped is
# stamped with the tick's time less one second (the poll rule keeps the
# boundary's phase): it shows as half a second before its boundary and one
# second late. Such samples are counted, and their lag taken less that second.
EDGE_OFFSET_MS = -400.0
CAUGHT_UP_LAG_MS = 900.0


def parse(line):
    """(station, GPS seconds since the GPS epoch, UTC as Unix seconds)."""
    record = json.loads(line)
    gps = record["gps_week"] * SECONDS_PER_WEEK + record["gps_seconds"]
    utc = record["utc"]
    whole = calendar.timegm(time.strptime(utc[:19], "%Y-%m-%dT%H:%M:%S"))
    return record["station"], gps, whole + float("0" + utc[19:-1])


def station_of(line):
    return json.loads(line)["station"]


def leap_seconds(line):
    """GPS less UTC as the host wrote it in this sample."""
    _, gps, utc = parse(line)
    return round(gps + GPS_EPOCH_UNIX - utc)


def gps_of_wall(wall, leap):
    return wall + leap - GPS_EPOCH_UNIX


def wall_of_gps(gps, leap):
    return gps - leap + GPS_EPOCH_UNIX


def percentile(values, share):
    """Nearest-rank percentile; None for no values."""
    if not values:
        return None
    ordered = sorted(values)
    rank = max(0, min(len(ordered) - 1, int(round(share * len(ordered) + 0.5)) - 1))
    return ordered[rank]


def spread(values):
    return {"p50": percentile(values, 0.50), "p99": percentile(values, 0.99), "max": max(values) if values else None}


def unwrapped(seconds):
    """SECONDS brought into [-0.5, 0.5): a poll that moved to the neighbouring tick."""
    return seconds - round(seconds)


def summarise(run, sim_delay_ms):
    interval = run.args.interval
    wanted = set(run.boundaries)
    per_slot = {}
    per_station = {}
    lag_ms, offset_ms = [], []
    caught_up = 0
    for read_at, line in run.lines:
        if not line.strip():
            continue
        station, gps, utc = parse(line)
        boundary = round(gps / interval) * interval
        if boundary not in wanted:
            continue
        per_slot[(station, boundary)] = per_slot.get((station, boundary), 0) + 1
        per_station.setdefault(station, []).append((boundary, gps))
        offset = (gps - boundary) * 1000.0
        lag = (read_at - utc) * 1000.0 - sim_delay_ms
        if offset < EDGE_OFFSET_MS and lag > CAUGHT_UP_LAG_MS:
            caught_up += 1
            lag -= 1000.0
        offset_ms.append(offset)
        lag_ms.append(lag)

    tick_ms = []
    for samples in per_station.values():
        samples.sort()
        for (b1, g1), (b2, g2) in zip(samples, samples[1:]):
            if b2 - b1 == interval:
                tick_ms.append(unwrapped(g2 - g1 - interval) / interval * 1000.0)

    expected = run.count * len(run.boundaries)
    begin, end = run.snapshots["begin"], run.snapshots["end"]
    wall_s = end["wall"] - begin["wall"]
    cpu_s = end["run"] - begin["run"]
    main_s = end["run_main"] - begin["run_main"]
    log_lines = run.log.splitlines()
    problems = [l for l in log_lines if " warning: " in l or " error: " in l]
    balanced = not any("records " in l and " error: " in l for l in log_lines)
    lost = sum(1 for b in wanted for s in run.names if (s, b) not in per_slot)
    extra = sum(c - 1 for c in per_slot.values() if c > 1)
    return {
        "count": run.count,
        "barometers": len(range(0, run.count, run.args.barometer_every)) if run.args.barometer_every else 0,
        "import_s": run.import_s,
        "start_s": run.start_s,
        "started_s": getattr(run, "started_s", None),
        "stop_s": run.stop_s,
        "wall_s": wall_s,
        "cpu_s": cpu_s,
        "main_s": main_s,
        "rss_kb": end["rss_kb"],
        "hwm_kb": end["hwm_kb"],
        "anon_kb": end["anon_kb"],
        "expected": expected,
        "lost": lost,
        "caught_up": caught_up,
        "extra": extra,
        "lag_ms": spread(lag_ms),
        "offset_ms": spread(offset_ms),
        "offset_min_ms": min(offset_ms) if offset_ms else None,
        "tick_ms": spread(tick_ms),
        "sighup_answer_s": getattr(run, "sighup_answer_s", None),
        "reload_s": getattr(run, "reload_s", None),
        "exit_status": run.exit_status,
        "problems": problems,
        "ok": lost == 0 and extra == 0 and run.exit_status == 0 and balanced,
    }


def number(value, digits=1):
    return "-" if value is None else "%.*f" % (digits, value)


def markdown(header, rows):
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + \
        ["| " + " | ".join(row) + " |" for row in rows]


def resource_rows(results):
    base = results[0]
    for r in results:
        per_station = hwm_per_station = None
        if r["count"] > base["count"]:
            per_station = (r["rss_kb"] - base["rss_kb"]) / (r["count"] - base["count"])
            hwm_per_station = (r["hwm_kb"] - base["hwm_kb"]) / (r["count"] - base["count"])
        yield [str(r["count"]), str(r["barometers"]), number(r["import_s"], 2), number(r["started_s"], 2),
               number(r["start_s"], 2),
               number(r["stop_s"], 2), number(100.0 * r["cpu_s"] / r["wall_s"], 2),
               number(1e6 * r["cpu_s"] / (r["count"] * r["wall_s"]), 2), number(100.0 * r["main_s"] / r["wall_s"], 2),
               number(r["rss_kb"] / 1024.0), number(r["anon_kb"] / 1024.0), number(r["hwm_kb"] / 1024.0),
               number(per_station), number(hwm_per_station),
               number(r["sighup_answer_s"], 3), number(r["reload_s"], 3),
               str(r["expected"]), str(r["lost"]), str(r["extra"]), str(r["exit_status"])]


def timing_rows(results):
    for r in results:
        lag, tick, offset = r["lag_ms"], r["tick_ms"], r["offset_ms"]
        yield [str(r["count"]), str(r["caught_up"]), number(lag["p50"]), number(lag["p99"]), number(lag["max"]),
               number(tick["p50"], 2), number(tick["p99"], 2), number(tick["max"], 2),
               number(r["offset_min_ms"]), number(offset["p50"]), number(offset["p99"]), number(offset["max"])]


NOTES = [
    "all started: from launch until the log said every station started;"
    " start: from launch until every station had given a sample (the first poll is at the first boundary);"
    " stop: from SIGINT to exit.",
    "SIGHUP answered: from a second SIGHUP, sent 10 ms after a first, to its log line (with --sighup);"
    " reload: from the first to the host's line that the store was read again ('-': none written).",
    "CPU: scheduler run time of all threads; UI thread: the main thread's alone (the rest is mostly I/O).",
    "KiB per station: VmRSS beyond the first run's, per station beyond its count, at the end, between two"
    " boundaries; peak: the same of VmHWM, which holds the boundaries' chunks in flight and the start.",
    "lag: read time less sample time less the model's answer delay; the file is read every 2 ms.",
    "stamped 1 s early: polled on the tick after a skipped boundary tick, stamped a second before it"
    " (their lag is taken less that second).",
    "tick late: mean lateness of the 1 s poll tick over one interval; offset: sample time less boundary"
    " (the poll's tick after the GPS second).",
]


def table(results, args):
    out = ["", "qzhost scale: sim:hmp243 probes, sim:ptb220 barometers on every %s station, interval %d s, "
           "%d boundaries measured per run" % (args.barometer_every or "no", args.interval, args.boundaries), ""]
    out += markdown(["stations", "barometers", "import s", "all started s", "start s", "stop s", "CPU % of a core",
                     "CPU us per station-s", "UI thread %", "VmRSS MiB", "anonymous MiB", "VmHWM MiB",
                     "KiB per station", "peak KiB per station",
                     "SIGHUP answered s", "reload s", "expected", "lost", "extra", "exit"], resource_rows(results))
    out += [""] + markdown(["stations", "stamped 1 s early", "lag p50 ms", "lag p99 ms", "lag max ms",
                            "tick late p50 ms", "tick late p99 ms", "tick late max ms", "offset min ms",
                            "offset p50 ms", "offset p99 ms", "offset max ms"], timing_rows(results))
    out += [""] + NOTES
    for r in results:
        if r["problems"]:
            out.append("N=%d log: %d warnings or errors, first: %s" % (r["count"], len(r["problems"]),
                                                                        r["problems"][0]))
    return "\n".join(out)
