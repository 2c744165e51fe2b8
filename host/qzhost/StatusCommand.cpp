// qzhost status: asks the host that runs on this settings file.
#include <sys/stat.h>

#include <cstdio>

#include "qzhost/Commands.h"
#include "status/ControlSocket.h"
#include "kernel/Registry.h"

namespace qzhost {

// Walks the candidate folders in order and lets the first one holding a socket of this settings
// file's name decide the outcome: its answer is printed, or its failed request ends the command,
// without a look at later folders.
int RunStatus(const CommandLine& line)
{
    const std::string settings = Registry::GetDatabasePath();
    const std::string name = ControlSocketName(settings);
    std::string looked;
    for (const std::string& folder : RuntimeFolderCandidates()) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        // A plain file or directory of that name does not count; its folder joins the list shown
        // in the closing error.
        if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            looked += (looked.empty() ? "" : ", ") + folder;
            continue;
        }
        std::string answer, error;
        if (!AskHost(path, line.status.json ? "json" : "table", answer, error)) {
            ReportError("status: " + error);
            return EXIT_FAILURE_RUN;
        }
        std::fputs(answer.c_str(), stdout);
        return EXIT_OK;
    }
    ReportError("status: no host runs on " + settings + " (no control socket in " + looked + ")");
    return EXIT_FAILURE_RUN;
}

}  // namespace qzhost
