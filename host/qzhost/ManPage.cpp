// Prints qzhost's manual page, made of its help texts, for the build.
#include <cstdio>

#include "qzhost/CommandLine.h"

int main()
{
    const std::string page = qzhost::ManPage();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
