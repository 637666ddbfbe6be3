#pragma once
// The window process without the GL driver. With the DMA-BUF renderer off, the engine paints the
// page in software and the window shows it as a plain image: the window process draws nothing
// with GL. GTK (choosing visuals when it opens an X11 display) and the engine (learning what the
// display offers) would still start the system's GL driver, and on Mesa that maps the driver and
// its shader compiler into the process, some 20 MiB that stay for the whole session. The page's
// process is left as it is: the engine needs GL there.
#include <string>
#include <vector>

#include "base/env.h"

namespace tw::shell {

// Whether the window will open on X11 with the DMA-BUF renderer off (on Wayland the engine's
// window side composites with GL). Follows GTK's own choice of display: GDK_BACKEND when set,
// else Wayland whenever a Wayland display can be reached.
bool window_draws_without_gl(const EnvLookup& env);

// When window_draws_without_gl, turns GTK's GL off (GDK_GL=disable, unless the variable is set)
// and lets the GL loader of this process find no driver, then puts the loader's variable back,
// so the page's process, started later, finds its driver as usual. Call before any thread
// exists. Answers the variables it set and left set, which programs started later should not
// inherit.
std::vector<std::string> keep_gl_out_of_the_window(const EnvLookup& env);

}  // namespace tw::shell
