// The HTML faces of the status page, made on the server so that they work
// without JavaScript: the overview (a row per station, plots for a page of
// stations at a time), one station's plots alone (what the page's script
// fetches to redraw), and one station's day as a table.
#pragma once

#include <string>
#include <vector>

#include "statuspage/History.h"
#include "statuspage/PageTime.h"
#include "status/StationStatus.h"

namespace qzhost {

// Stations whose plots one overview page shows.
constexpr std::size_t PLOTS_PER_PAGE = 20;

// page counts from 1; one past the last shows the last.
std::string OverviewPage(const std::vector<StationStatus>& stations, const HistoryStore& history,
                         const PageTime& time, std::size_t page);

// The station's three plots, as the overview holds them.
std::string StationPlots(const StationStatus& station, const std::vector<Bucket>& buckets, const PageTime& time);

// Every bucket of the last day with its UTC and GPS times.
std::string StationTablePage(const StationStatus& station, const std::vector<Bucket>& buckets, const PageTime& time);

// A page saying that there is no such thing, for a 404.
std::string NotFoundPage(const std::string& what);

// How old a sample is, in words: "4 s", "3 min 20 s", "2 h 5 min", "3 d 4 h".
std::string AgeText(double seconds);

}  // namespace qzhost
