// Message maps: static tables that route a window message to a member
// function. Dispatch looks in the class's own table first, then in its base
// class's table, and so on up the chain.
#pragma once

#include "windowing/Types.h"

class CCmdTarget;

using AFX_PMSGFN = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;    // notification code for WM_COMMAND entries
    UINT nID;      // first control id for WM_COMMAND entries
    UINT nLastID;  // last control id for WM_COMMAND entries
    AFX_PMSGFN pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Finds the entry for a message (and, for WM_COMMAND, its code and id) along
// the chain that starts at map; null when no class handles it.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);

#define DECLARE_MESSAGE_MAP()                              \
protected:                                                 \
    static const AFX_MSGMAP* GetThisMessageMap();          \
    const AFX_MSGMAP* GetMessageMap() const override;       \
                                                           \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                \
    {                                                                              \
        using ThisClass [[maybe_unused]] = theClass;                               \
        typedef baseClass TheBaseClass;                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                             \
    { 0, 0, 0, 0, nullptr }                                                           \
    }                                                                                 \
    ;                                                                                 \
    static const AFX_MSGMAP messageMap = { &TheBaseClass::GetThisMessageMap, &_messageEntries[0] }; \
    return &messageMap;                                                               \
    }

// void OnTimer(UINT nIDEvent)
#define ON_WM_TIMER()                                                              \
    { WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {           \
          static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT>(w));                \
          return 0;                                                                 \
      } },

// void OnDestroy()
#define ON_WM_DESTROY()                                                            \
    { WM_DESTROY, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {           \
          static_cast<ThisClass*>(t)->OnDestroy();                                  \
          return 0;                                                                 \
      } },

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                             \
    { message, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {          \
          return static_cast<ThisClass*>(t)->memberFxn(w, l);                       \
      } },

// void memberFxn(), for a WM_COMMAND with the code from control id
#define ON_COMMAND_CODE(code, id, memberFxn)                                       \
    { WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
      [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {                                \
          static_cast<ThisClass*>(t)->memberFxn();                                  \
          return 0;                                                                 \
      } },

#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND_CODE(BN_CLICKED, id, memberFxn)
#define ON_COMMAND(id, memberFxn) ON_COMMAND_CODE(0, id, memberFxn)
