// The status page's style sheet and script, served by the host itself.
#pragma once

namespace qzhost {

extern const char* const PAGE_CSS;
// Keeps the rows and plots current without a reload and shows a minute's
// UTC and GPS time and values under the pointer; the page works without it.
extern const char* const PAGE_JS;

}  // namespace qzhost
