#pragma once

// Windows: a GUI program has no console of its own. Output goes to the console of the program
// that started it, or to a new console when a debugger runs it without one.
namespace windows_console {

void attach();

} // namespace windows_console
