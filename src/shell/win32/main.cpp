// The Windows program's entry: a windowed program, so no console opens.
#include <windows.h>

#include "shell/app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { kova::shell::run(0, nullptr); }
