// The root of the host framework's interfaces, the interface manager and the
// holder that releases one interface pointer.
#pragma once

#include "host_sdk/Ids.h"

class QZUnknown {
public:
    virtual QZUnknown* GetInterface(int id) = 0;  // slot 0; null when not offered
    virtual int Release() = 0;                    // slot 1

protected:
    ~QZUnknown() = default;
};

class QZInterMan : public QZUnknown {
public:
    virtual int Register(int id, QZUnknown* object) = 0;    // slot 2
    virtual int Unregister(int id, QZUnknown* object) = 0;  // slot 3

protected:
    ~QZInterMan() = default;
};

// The id under which the host offers an interface type.
template <class T> struct QZInterfaceId;
template <> struct QZInterfaceId<QZInterMan> {
    static constexpr int value = INTERMAN_ID;
};

// Holds one interface obtained from a source and releases it once when it
// ends.
template <class T> class QZPtr {
public:
    explicit QZPtr(QZUnknown* source) : m_pSource(source) { m_p = Query(); }
    QZPtr(const QZPtr&) = delete;
    QZPtr& operator=(const QZPtr&) = delete;

    // Obtains the interface again from the source.
    virtual T* Query()
    {
        return m_pSource ? static_cast<T*>(m_pSource->GetInterface(QZInterfaceId<T>::value)) : nullptr;
    }
    virtual ~QZPtr()
    {
        if (m_p)
            m_p->Release();
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
    QZUnknown* m_pSource;
};
