// RefCount: the virtual base of every record handed to the host. It keeps
// the name of the object's class and tells the host's reference-count
// manager of each construction and destruction under that name.
#pragma once

#include <memory>

#include "records/Export.h"

class QZ_EXPORT RefCount {
public:
    // Keeps a copy of the name, then reports the construction.
    RefCount(const char* name);
    // A copy counts as one more object of the same name.
    RefCount(const RefCount& other);
    // Reports the destruction, then frees the name.
    virtual ~RefCount();

    // Takes the other object's name; reports nothing.
    RefCount& operator=(const RefCount& other);

private:
    // Class names fit the short buffer, so a record costs no allocation for
    // its name; a longer one goes to the heap.
    static constexpr int kShortName = 24;

    const char* Name() const;
    void SetName(const char* name);

    std::unique_ptr<char[]> m_pszName;
    char m_szShortName[kShortName] = {};
    bool m_bShort = false;
};
