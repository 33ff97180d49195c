// What the machine offers for drawing.
#pragma once

namespace kova::platform {

// True when a graphics processor can be used for drawing: on Linux, a render
// node of the kernel's display drivers (/dev/dri/renderD*) is present.
// Without one, anything drawn with OpenGL is drawn by the processor through a
// software emulation, which is slower than drawing without OpenGL at all.
bool gpu_available();

}  // namespace kova::platform
