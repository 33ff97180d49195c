// The process's drawing, set up before GTK and the web engine start.
#pragma once

namespace kova::shell {

// Called first thing, before any other thread runs and before GTK starts.
// Without a graphics processor GTK is told to use no OpenGL: it would
// otherwise load Mesa's software driver (and its compiler library) while it
// opens the display, before the window can appear, for nothing it draws.
// The web engine still needs that driver in this process before it launches
// its own processes, so it is loaded on a thread of its own from the start.
// A value the user set is kept. The web engine's warning that it then draws
// without OpenGL is not printed: it is what was asked for.
void start_graphics(bool gpu_available);

}  // namespace kova::shell
