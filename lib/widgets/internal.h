#pragma once
// Text helpers shared by the widgets' sources; not part of the public interface.
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "widgets/widgets.h"

namespace widgets {
// Loads the terminfo entry for name on fd and checks that ncurses can drive it (cursor
// addressing). Returns the bytes that reset such a terminal: mouse reports off, plain
// attributes, keypad mode off, the alternate screen left, the cursor shown.
base::Result<std::string> probeTerminal(const char* name, int fd);
}  // namespace widgets
