/*
 * Holds the style sheet and the script of the status page as raw string constants. The two and the
 * page's HTML meet in class names, ids and data attributes, so renaming one on one side breaks the
 * others without any compile error. The script runs two paths: a timer polls /api/stations and
 * updates the table rows, fetching new plots or the whole main element when needed, and mouse
 * moves over a plot look up the nearest minute in a station's samples. Both share the samples map;
 * a redraw drops the station's entry, so the next hover fetches anew.
 */
#include "statuspage/PageAssets.h"

namespace qzhost {

// The second "svg.plot .line" rule has to stay below the quantity rules: they have the same
// specificity and set fill, so without it each curve would be drawn as a filled shape. The row
// colours rely on the class the script builds from the state, with spaces turned into hyphens:
// "not answering" becomes state-not-answering. The hover box ignores the pointer, so it does not
// become the target of the mouse moves that place it, and it keeps white space as written, since
// its text is split by line feeds.
const char* const PAGE_CSS = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1em 2em; color: #1b1f24; background: #fff; }
h1 { font-size: 1.5em; margin: 0.2em 0; }
h2 { font-size: 1.15em; margin: 1.2em 0 0.3em; }
.clock, .note { color: #555; }
table { border-collapse: collapse; }
th, td { padding: 0.25em 0.6em; border-bottom: 1px solid #ddd; text-align: left; vertical-align: top; }
thead th { background: #f3f4f6; }
td.samples, td.lost, td.unanswered, td.interval, td.age { text-align: right; font-variant-numeric: tabular-nums; }
tr.state-running td.state { color: #116329; }
tr.state-lost td.state, tr.state-failed td.state { color: #b3261e; font-weight: 600; }
tr.state-not-answering td.state, tr.state-starting td.state { color: #9a6700; }
.problem, .barometer-device, .when { color: #666; font-size: 0.9em; }
.plots { display: flex; flex-wrap: wrap; gap: 0.5em 1.5em; }
figure { margin: 0; flex: 1 1 380px; max-width: 640px; }
figcaption { font-size: 0.9em; color: #333; }
svg.plot { width: 100%; height: auto; display: block; }
svg.plot .grid { stroke: #e5e7eb; stroke-width: 1; }
svg.plot .frame { stroke: #6b7280; stroke-width: 1; }
svg.plot text { font-size: 12px; fill: #4b5563; }
svg.plot .ytick, svg.plot .unit { text-anchor: end; }
svg.plot .xtick, svg.plot .xlabel, svg.plot .empty { text-anchor: middle; }
svg.plot .line { fill: none; stroke-width: 1.5; stroke-linejoin: round; stroke-linecap: round; }
svg.plot .band { stroke-width: 1.2; opacity: 0.35; }
svg.temperature .line, svg.temperature .band, svg.temperature .dot { stroke: #c2410c; fill: #c2410c; }
svg.humidity .line, svg.humidity .band, svg.humidity .dot { stroke: #1d4ed8; fill: #1d4ed8; }
svg.pressure .line, svg.pressure .band, svg.pressure .dot { stroke: #047857; fill: #047857; }
svg.plot .line { fill: none; }
.hover { position: absolute; pointer-events: none; background: #111827; color: #f9fafb; padding: 0.35em 0.6em;
         border-radius: 4px; font-size: 12px; white-space: pre; }
nav.pages { margin: 1em 0; }
)css";

// tick sets its next timer in finally, so turns never overlap and a failed fetch does not end
// them. Station names that differ from the rows, in number or order, reload main. Plots are
// redrawn when the key of point count and newest minute changes; the first turn only records it.
// pointsOf stores null while its fetch runs, so further moves start no second one. In onMove, with
// x0 50, x1 650 and 1440 minutes, x 350 means minute 720 of the plot; a point more than 5 minutes
// off is not shown.
const char* const PAGE_JS = R"js(
"use strict";
(function () {
  const DASH = "\u2013";
  const UNITS = { temperature: "\u00b0C", humidity: "%", pressure: "hPa" };
  const DECIMALS = { temperature: 2, humidity: 1, pressure: 2 };
  const KEYS = { temperature: "temperature_c", humidity: "humidity_percent", pressure: "pressure_hpa" };
  const refresh = Math.max(1, Number(document.body.dataset.refresh) || 10) * 1000;
  const plotKeys = new Map();   // station -> what its plots were drawn from
  const samples = new Map();    // station -> points, fetched on the first hover
  const hover = document.getElementById("hover");

  function show(key, value) {
    return value === null || value === undefined ? DASH : value.toFixed(DECIMALS[key]);
  }
  function ageText(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    if (s < 60) return s + " s";
    if (s < 3600) return Math.floor(s / 60) + " min " + (s % 60) + " s";
    if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
    return Math.floor(s / 86400) + " d " + Math.floor((s % 86400) / 3600) + " h";
  }
  function gpsText(week, seconds) { return "GPS week " + week + ", " + Math.floor(seconds) + " s"; }
  function stationPath(name, what) { return "/stations/" + encodeURIComponent(name) + "/" + what; }
  function setText(el, text) { if (el && el.textContent !== text) el.textContent = text; }

  function updateRow(row, s) {
    row.className = "state-" + s.state.replace(/ /g, "-");
    const state = row.querySelector("td.state");
    state.textContent = s.state;
    if (s.problem) {
      const p = document.createElement("span");
      p.className = "problem";
      p.textContent = ": " + s.problem;
      state.appendChild(p);
    }
    const last = row.querySelector("td.last");
    if (!s.last) {
      setText(last, "none yet");
    } else {
      const l = s.last;
      const values = document.createElement("span");
      values.className = "values";
      values.textContent = show("temperature", l.temperature_c) + " " + UNITS.temperature + ", " +
        show("humidity", l.humidity_percent) + " " + UNITS.humidity + ", " +
        show("pressure", l.pressure_hpa) + " " + UNITS.pressure;
      const when = document.createElement("span");
      when.className = "when";
      when.textContent = l.utc + " (" + gpsText(l.gps_week, l.gps_seconds) + ")";
      last.replaceChildren(values, " ", when);
    }
    setText(row.querySelector("td.age"), s.last_age_s === null ? DASH : ageText(s.last_age_s));
    setText(row.querySelector("td.samples"), String(s.samples));
    setText(row.querySelector("td.lost"), String(s.lost));
    setText(row.querySelector("td.unanswered"), String(s.unanswered_polls));
    setText(row.querySelector("td.barometer"), s.barometer);
  }

  async function replaceMain() {
    const res = await fetch(location.pathname + location.search, { cache: "no-store" });
    if (!res.ok) return;
    const doc = new DOMParser().parseFromString(await res.text(), "text/html");
    const main = doc.querySelector("main");
    if (main) document.querySelector("main").replaceWith(document.adoptNode(main));
    plotKeys.clear();
    samples.clear();
  }

  async function redrawPlots(section, name) {
    const res = await fetch(stationPath(name, "plots"), { cache: "no-store" });
    if (!res.ok) return;
    const doc = new DOMParser().parseFromString(await res.text(), "text/html");
    const plots = doc.querySelector("div.plots");
    const old = section.querySelector("div.plots");
    if (plots && old) old.replaceWith(document.adoptNode(plots));
    samples.delete(name);
  }

  async function tick() {
    try {
      const res = await fetch("/api/stations", { cache: "no-store" });
      if (!res.ok) return;
      const data = await res.json();
      setText(document.getElementById("made-utc"), data.utc);
      setText(document.getElementById("made-gps"), gpsText(data.gps_week, data.gps_seconds));
      const rows = Array.from(document.querySelectorAll("table.stations tbody tr"));
      const names = rows.map(r => r.dataset.station);
      if (names.length !== data.stations.length || data.stations.some((s, i) => s.name !== names[i])) {
        await replaceMain();
        return;
      }
      data.stations.forEach((s, i) => updateRow(rows[i], s));
      const byName = new Map(data.stations.map(s => [s.name, s]));
      for (const section of document.querySelectorAll("section.station")) {
        const s = byName.get(section.dataset.station);
        if (!s) continue;
        const key = s.history_points + ":" + (s.last ? Math.floor(s.last.gps_seconds / 60) : "");
        if (!plotKeys.has(s.name)) { plotKeys.set(s.name, key); continue; }
        if (plotKeys.get(s.name) === key) continue;
        plotKeys.set(s.name, key);
        await redrawPlots(section, s.name);
      }
    } catch (e) {
      // The host may be restarting; the next turn tries again.
    } finally {
      setTimeout(tick, refresh);
    }
  }

  async function pointsOf(name) {
    if (!samples.has(name)) {
      samples.set(name, null);
      const res = await fetch("/api/stations/" + encodeURIComponent(name) + "/samples", { cache: "no-store" });
      if (res.ok) samples.set(name, (await res.json()).points);
      else samples.delete(name);
    }
    return samples.get(name);
  }

  async function onMove(event) {
    const svg = event.target.closest("svg.plot");
    const section = svg && svg.closest("section.station");
    if (!svg || !section || !svg.getScreenCTM()) { hover.hidden = true; return; }
    const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(svg.getScreenCTM().inverse());
    const x0 = Number(svg.dataset.x0), x1 = Number(svg.dataset.x1);
    if (point.x < x0 || point.x > x1) { hover.hidden = true; return; }
    const minute = Number(svg.dataset.firstMinute) +
      Math.floor((point.x - x0) / (x1 - x0) * Number(svg.dataset.minutes));
    const points = await pointsOf(section.dataset.station);
    if (!points) return;
    const quantity = svg.dataset.quantity;
    let best = null;
    for (const p of points) {
      const m = Math.floor((p.gps_week * 604800 + p.gps_seconds) / 60);
      if (!best || Math.abs(m - minute) < Math.abs(best.m - minute)) best = { m: m, p: p };
    }
    if (!best || Math.abs(best.m - minute) > 5) { hover.hidden = true; return; }
    const v = best.p[KEYS[quantity]];
    hover.textContent = best.p.utc + " UTC\n" + gpsText(best.p.gps_week, best.p.gps_seconds) + "\n" +
      (v ? show(quantity, v.mean) + " " + UNITS[quantity] + "  (" + show(quantity, v.min) + " " + DASH + " " +
           show(quantity, v.max) + ", " + v.samples + (v.samples === 1 ? " sample)" : " samples)") : "no value");
    hover.style.left = (event.pageX + 14) + "px";
    hover.style.top = (event.pageY + 14) + "px";
    hover.hidden = false;
  }

  document.addEventListener("mousemove", event => { onMove(event); });
  setTimeout(tick, refresh);
})();
)js";

}  // namespace qzhost
