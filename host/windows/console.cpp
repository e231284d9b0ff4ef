#include "console.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <windows.h>

namespace windows_console {

namespace {

// Reopens `stream` on the new console; when that fails it shares standard output instead.
void reopen(FILE* stream, int descriptor) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) {
        _dup2(_fileno(stdout), descriptor);
    }
}

} // namespace

void attach() {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE* reopened = nullptr;
        freopen_s(&reopened, "CONOUT$", "w", stdout);
        freopen_s(&reopened, "CONOUT$", "w", stderr);
    } else if (IsDebuggerPresent() && AllocConsole()) {
        reopen(stdout, 1);
        reopen(stderr, 2);
    } else {
        return;
    }
    std::ios::sync_with_stdio();
}

} // namespace windows_console
