#pragma once
#include "database/database.h"

namespace gui {
// Builds and runs the main screen; returns once the user has left it with Ctrl+C.
// Ends the process with the fatal report when the screen cannot start.
void Gui(database::HostDetails details);
}  // namespace gui
