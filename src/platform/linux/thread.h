// Win32 thread creation for Linux (bodies in thread.cpp).
#pragma once

#include "platform/sync.h"
#include "platform/win32.h"

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u

// Starts a thread running start(parameter). The handle is signalled when start returns; its
// result is then the thread's exit code. CREATE_SUSPENDED is not supported (NULL with
// ERROR_INVALID_PARAMETER). Attributes and stack size are ignored.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
