// Marks the library's classes as exported, so that a module built with hidden
// visibility still shares one copy of their code and type information.
#pragma once

#define QZWIN_API __attribute__((visibility("default")))
