#!/usr/bin/env python3
"""The status page of a running qzhost in headless Chromium.

Three stations: North (probe and barometer, simulated in the host), one
named <script>alert(1)</script> without a barometer, and Lost, whose probe
is an instrument-sim pty that goes away. Their last five hours are in the
CSV file before the host starts, with a stretch of missing pressures for
North, so the plots are filled from the file. The page must show the
right rows and states, as many points per plot as the history holds, the
hostile name as text, and a new sample without a reload; with JavaScript
off it must still show rows and plots. Then /metrics through the
Prometheus client's parser, /api through json, and bad requests.
"""
import argparse
import csv
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Chromium  # noqa: E402

HOSTILE = "<script>alert(1)</script>"
STATIONS = sorted(["North", HOSTILE, "Lost"])
GPS_EPOCH_UNIX = 315964800
LEAP_S = 18
WEEK_S = 604800
HISTORY_MINUTES = 300
# North's pressures are missing for these minutes of its history.
GAP = range(100, 120)
DEADLINE_S = 30


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def wait_until(what, condition, deadline=DEADLINE_S):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Run:
    def __init__(self, args):
        self.args = args
        self.folder = tempfile.mkdtemp(prefix="qz-e2e-page-")
        self.settings = os.path.join(self.folder, "settings.db")
        self.csv = os.path.join(self.folder, "samples.csv")
        self.processes = []
        self.port = None

    def path(self, name):
        return os.path.join(self.folder, name)

    def qz(self, *words):
        done = subprocess.run([self.args.qzhost, *words, "--settings", self.settings], capture_output=True, text=True,
                              timeout=DEADLINE_S)
        check(done.returncode == 0, "qzhost %s: %s" % (" ".join(words), done.stderr))

    def start(self, name, argv):
        out = open(self.path(name + ".out"), "w")
        err = open(self.path(name + ".err"), "w")
        process = subprocess.Popen(argv, stdout=out, stderr=err, cwd=self.folder)
        self.processes.append(process)
        return process

    def text(self, name):
        with open(self.path(name), errors="replace") as f:
            return f.read()

    def url(self, target):
        return "http://127.0.0.1:%d%s" % (self.port, target)

    def get(self, target):
        with urllib.request.urlopen(self.url(target), timeout=10) as answer:
            return answer.status, answer.read().decode()

    def api(self):
        return json.loads(self.get("/api/stations")[1])

    def station(self, name):
        return next(s for s in self.api()["stations"] if s["name"] == name)

    def cleanup(self, keep):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        if keep:
            print("outputs kept in", self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)


def gps_of_unix(unix):
    return unix - GPS_EPOCH_UNIX + LEAP_S


def write_history(path):
    """Five hours up to ten minutes ago, one sample in the middle of each GPS minute."""
    now_minute = int(gps_of_unix(time.time()) // 60)
    rows = []
    for station in STATIONS:
        for i in range(HISTORY_MINUTES):
            gps = (now_minute - 10 - HISTORY_MINUTES + i) * 60 + 30
            pressure = "" if station != "North" or i in GAP else "%.2f" % (1010 + i * 0.01)
            unix = gps + GPS_EPOCH_UNIX - LEAP_S
            utc = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(unix))
            rows.append([utc, str(gps // WEEK_S), "%d.000" % (gps % WEEK_S), station, "%.2f" % (15 + i * 0.01),
                         "%.1f" % (60 + (i % 7)), pressure])
    with open(path, "w", newline="") as f:
        f.write("utc,gps_week,gps_seconds,station,temperature_c,humidity_percent,pressure_hpa\n")
        csv.writer(f, lineterminator="\n").writerows(rows)


def expected_points(path, first_minute):
    """Per station and quantity: the GPS minutes from first_minute on that hold the value."""
    minutes = {}
    with open(path, newline="") as f:
        reader = csv.reader(f)
        next(reader)
        for row in reader:
            if len(row) != 7:
                continue  # a line being written
            minute = int((int(row[1]) * WEEK_S + float(row[2])) // 60)
            if minute < first_minute:
                continue
            for key, value in zip(("temperature", "humidity", "pressure"), row[4:7]):
                if value:
                    minutes.setdefault((row[3], key), set()).add(minute)
    return {k: len(v) for k, v in minutes.items()}


PLOT_POINTS_JS = """
(() => {
  const out = {};
  for (const section of document.querySelectorAll("section.station")) {
    for (const svg of section.querySelectorAll("svg.plot")) {
      const lines = Array.from(svg.querySelectorAll("polyline.line")).map(l => l.points.numberOfItems);
      const ticks = Array.from(svg.querySelectorAll("text.ytick")).map(t => Number(t.textContent));
      out[section.dataset.station + "|" + svg.dataset.quantity] =
        { lines: lines, first: Number(svg.dataset.firstMinute), bottom: Math.min(...ticks),
          empty: (svg.querySelector("text.empty") || {}).textContent || "" };
    }
  }
  return out;
})()
"""

ROWS_JS = """
Array.from(document.querySelectorAll("table.stations tbody tr")).map(r => ({
  name: r.querySelector("th.name").textContent, station: r.dataset.station,
  state: r.querySelector("td.state").textContent, barometer: r.querySelector("td.barometer").textContent,
  samples: Number(r.querySelector("td.samples").textContent), last: r.querySelector("td.last").textContent }))
"""


def check_plots(browser, run):
    """Every plot holds as many points as there are minutes with the value."""
    for attempt in range(20):
        plots = browser.evaluate(PLOT_POINTS_JS)
        first = next(iter(plots.values()))["first"]
        before = expected_points(run.csv, first)
        plots = browser.evaluate(PLOT_POINTS_JS)
        after = expected_points(run.csv, first)
        if before != after:
            continue  # a minute began meanwhile
        counts = {key: sum(p["lines"]) for key, p in plots.items()}
        wanted = {"%s|%s" % k: n for k, n in after.items()}
        for name in STATIONS:
            for q in ("temperature", "humidity", "pressure"):
                wanted.setdefault("%s|%s" % (name, q), 0)
        if counts == wanted:
            return plots
        time.sleep(0.5)  # the page redraws a plot a turn after its history grew
    raise Failure("points per plot %s, history %s" % (counts, wanted))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qzhost", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()
    args.qzhost, args.sim = os.path.abspath(args.qzhost), os.path.abspath(args.sim)
    if not shutil.which(args.chromium):
        print("chromium is not installed (scripts/setup.sh installs it)")
        return 1

    run = Run(args)
    browser = None
    ok = False
    try:
        link = run.path("lost-probe")
        sim = run.start("sim", [args.sim, "hmp243", "--pty", link])
        wait_until("the simulator", lambda: " ready on " in run.text("sim.out"))
        run.qz("station", "add", "North", "--probe", "sim:hmp243", "--barometer", "sim:ptb220", "--interval", "1")
        run.qz("station", "add", HOSTILE, "--probe", "sim:hmp243", "--interval", "1")
        run.qz("station", "add", "Lost", "--probe", link, "--interval", "1")
        write_history(run.csv)
        host = run.start("host", [args.qzhost, "run", "--settings", run.settings, "--quiet", "--verbose", "--csv",
                                  run.csv, "--http", "0"])
        match = wait_until("the page's address",
                           lambda: re.search(r"status page on http://127\.0\.0\.1:(\d+)/", run.text("host.err")))
        run.port = int(match.group(1))
        wait_until("the refill", lambda: "samples of the last day read from" in run.text("host.err"))
        check("%d samples of the last day" % (3 * HISTORY_MINUTES) in run.text("host.err"), run.text("host.err"))
        wait_until("Lost's first sample", lambda: run.station("Lost")["samples"] > 0)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=DEADLINE_S)
        wait_until("Lost to be lost", lambda: run.station("Lost")["state"] == "lost")

        browser = Chromium(args.chromium, 1400, 1250)
        browser.open_page()
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": 1400, "height": 1250, "deviceScaleFactor": 1, "mobile": False})
        browser.navigate(run.url("/"))

        rows = browser.evaluate(ROWS_JS)
        check([r["name"] for r in rows] == STATIONS, "rows %s" % rows)
        by_name = {r["name"]: r for r in rows}
        check(by_name["North"]["state"] == "running" and by_name["North"]["barometer"] == "running", rows)
        check(by_name[HOSTILE]["state"] == "running" and by_name[HOSTILE]["barometer"] == "none", rows)
        check(by_name["Lost"]["state"] == "lost", rows)
        check(" hPa" in by_name["North"]["last"] and "\u2013 hPa" in by_name[HOSTILE]["last"], rows)
        devices = {name: (run.station(name)["device"], run.station(name)["barometer_device"])
                   for name in ("North", HOSTILE)}
        check(devices["North"][1] == "sim:ptb220" and devices[HOSTILE][1] is None, devices)

        # The hostile name is text: in the row, the heading, the link; no script of its own ran.
        check(browser.evaluate("document.scripts.length") == 1, "a script more than the page's own")
        check(browser.evaluate("Array.from(document.querySelectorAll('h2')).map(h => h.textContent)") == STATIONS,
              "headings")
        check(browser.evaluate("decodeURIComponent(document.querySelector('th.name a').pathname)") ==
              "/stations/%s/table" % HOSTILE, "the hostile name's link")

        plots = check_plots(browser, run)
        north_pressure = plots["North|pressure"]
        check(len(north_pressure["lines"]) >= 2, "North's missing pressures are no gap: %s" % north_pressure)
        check(north_pressure["bottom"] >= 1000, "missing pressures drawn as numbers: %s" % north_pressure)
        check(plots[HOSTILE + "|pressure"]["lines"] == [] and
              plots[HOSTILE + "|pressure"]["empty"] == "no pressure in the last 24 hours", plots)
        api_points = json.loads(run.get("/api/stations/%s/samples" % urllib.parse.quote(HOSTILE, safe=""))[1])
        check(api_points["station"] == HOSTILE, api_points["station"])
        check(abs(len(api_points["points"]) - sum(plots[HOSTILE + "|temperature"]["lines"])) <= 1,
              "the API's points and the plot's")

        # A new sample shows without a reload.
        check(not any(e.get("method") == "Page.javascriptDialogOpening" for e in browser.events), "an alert")
        browser.events.clear()
        browser.evaluate("window.qzMarker = 'still here'")
        seen = by_name["North"]["samples"]
        wait_until("a new sample on the page",
                   lambda: browser.evaluate(ROWS_JS)[STATIONS.index("North")]["samples"] > seen + 1)
        check(browser.evaluate("window.qzMarker") == "still here", "the page was loaded again")
        check(not any(e.get("method") == "Page.frameNavigated" for e in browser.events), "the page navigated")
        check(not any(e.get("method") == "Page.javascriptDialogOpening" for e in browser.events), "an alert")

        # Hovering a plot shows the minute's UTC and GPS time.
        box = browser.evaluate("(() => { const r = document.querySelector("
                               "'section.station[data-station=North] svg.plot.temperature').getBoundingClientRect();"
                               " return [r.left + r.width * 0.86, r.top + r.height * 0.4]; })()")
        browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": box[0], "y": box[1]})
        hover = wait_until("the hover text", lambda: browser.evaluate(
            "(() => { const h = document.getElementById('hover'); return h.hidden ? '' : h.textContent; })()"))
        check(re.search(r"UTC\nGPS week \d+, \d+ s\n\d+\.\d\d \u00b0C", hover), "hover: %r" % hover)
        shot = browser.send("Page.captureScreenshot", {"format": "png"})["data"]
        import base64
        with open(args.screenshot, "wb") as f:
            f.write(base64.b64decode(shot))

        # Without JavaScript: the same rows and plots, as made by the host.
        browser.send("Emulation.setScriptExecutionDisabled", {"value": True})
        browser.navigate(run.url("/"))
        static_rows = browser.evaluate(ROWS_JS)
        check([r["name"] for r in static_rows] == STATIONS, "rows without JavaScript")
        static_plots = browser.evaluate(PLOT_POINTS_JS)
        check(len(static_plots) == 9 and sum(static_plots["North|temperature"]["lines"]) >= HISTORY_MINUTES,
              "plots without JavaScript: %s" % static_plots.keys())
        browser.send("Emulation.setScriptExecutionDisabled", {"value": False})

        # /metrics through the Prometheus client's parser.
        status, text = run.get("/metrics")
        families = {f.name: f for f in text_string_to_metric_families(text)}
        for name in ("qzhost_stations", "qzhost_station_up", "qzhost_station_state", "qzhost_station_samples",
                     "qzhost_station_lost_samples", "qzhost_station_unanswered_polls",
                     "qzhost_station_last_sample_age_seconds", "qzhost_station_pressure_hectopascals"):
            check(name in families, "no metric %s" % name)
        value = {(s.name, tuple(sorted(s.labels.items()))): s.value for f in families.values() for s in f.samples}
        check(value[("qzhost_station_samples_total", (("station", HOSTILE),))] > 0, "the hostile name's label")
        check(value[("qzhost_station_up", (("station", "Lost"),))] == 0, "Lost is up")
        check(value[("qzhost_station_state", (("state", "lost"), ("station", "Lost")))] == 1, "Lost's state")
        check(("qzhost_station_pressure_hectopascals", (("station", HOSTILE),)) not in value, "a pressure, no barometer")
        check(families["qzhost_station_samples"].type == "counter", "samples is no counter")

        # /api through json.
        stations = run.api()["stations"]
        check([s["name"] for s in stations] == STATIONS, "api names")
        check(all(s["history_points"] >= HISTORY_MINUTES for s in stations), "api history")

        # Malformed and oversized requests get 400, and the host goes on.
        def raw(request):
            with socket.create_connection(("127.0.0.1", run.port), timeout=10) as s:
                s.sendall(request)
                answer = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return answer.decode(errors="replace").split("\r\n", 1)[0]
                    answer += chunk
        for request, wanted in ((b"HELLO\r\n\r\n", "400"),
                                (b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 100000 + b"\r\n\r\n", "400"),
                                (b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", "400"),
                                (b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", "400"),
                                (b"POST /api/stations HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", "400"),
                                (b"DELETE /api/stations HTTP/1.1\r\nHost: x\r\n\r\n", "405")):
            line = raw(request)
            check(line.startswith("HTTP/1.1 " + wanted), "%r: %s" % (request[:30], line))
        before = run.station("North")["samples"]
        wait_until("samples after the bad requests", lambda: run.station("North")["samples"] > before)
        check(host.poll() is None, "the host ended")

        host.send_signal(signal.SIGTERM)
        check(host.wait(timeout=DEADLINE_S) == 0, run.text("host.err"))
        check("stopped cleanly" in run.text("host.err"), run.text("host.err"))
        ok = True
    except Failure as failure:
        print("FAILED:", failure)
    finally:
        if browser:
            browser.close()
        run.cleanup(keep=not ok)
    print("1 passed, 0 failed" if ok else "0 passed, 1 failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
