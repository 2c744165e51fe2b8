/*
 * Allocates and frees the blocks that carry received bytes, and clears a window's queue of them.
 */
#include "streams/DriverData.h"

#include "host_sdk/Ids.h"
#include "windowing/Window.h"

char* NewChunkBlock() { return new char[CHUNK_BLOCK_SIZE]; }

void FreeChunkBlock(char* block) { delete[] block; }

int DrainDriverData(HWND hWnd)
{
    // A null handle would make PeekMessage take the messages of every window on the thread.
    if (!hWnd)
        return 0;
    int drained = 0;
    MSG msg;
    while (PeekMessage(&msg, hWnd, WM_DRIVER_DATA, WM_DRIVER_DATA, PM_REMOVE)) {
        FreeChunkBlock(reinterpret_cast<char*>(msg.wParam));
        ++drained;
    }
    return drained;
}
