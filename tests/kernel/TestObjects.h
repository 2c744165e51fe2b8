// Small helpers shared by the kernel tests.
#pragma once

#include <memory>

#include "kernel/Object.h"

// Ends a kernel object the way its users do.
struct DestructObject {
    void operator()(Object* object) const { Object::Destruct(object); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, DestructObject>;
