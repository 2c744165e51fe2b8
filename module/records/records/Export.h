// The module is built with hidden visibility; the classes that the host
// uses across the module boundary are marked with this.
#pragma once

#define QZ_EXPORT __attribute__((visibility("default")))
