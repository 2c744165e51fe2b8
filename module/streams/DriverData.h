// Chunks of received bytes travel to a module window as WM_DRIVER_DATA with
// a heap block in wParam; whoever takes the message frees the block.
#pragma once

#include "windowing/Types.h"

constexpr long CHUNK_BLOCK_SIZE = 5002;
constexpr long CHUNK_MAX_BYTES = 5000;

char* NewChunkBlock();
void FreeChunkBlock(char* block);

// Takes the window's own queued WM_DRIVER_DATA messages off its thread's
// queue and frees their blocks, so nothing posted leaks when the window
// goes; returns how many there were.
int DrainDriverData(HWND hWnd);
