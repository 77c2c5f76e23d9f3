#pragma once
// The main screen's elements, built apart from running them so their layout and drawing
// can be checked on a cell buffer.
#include <memory>
#include <string>

#include "widgets/widgets.h"

namespace gui {

// A new text panel showing text: centred on its first line, wrapping, white on black.
std::unique_ptr<widgets::TextView> textPanel(std::string text);

// The five panels in a bordered grid: rows 3, rest, 3; columns 30, rest, 30. "Menu" and
// "Side Bar" show beside "Main content" only when the grid is at least 100 cells wide.
struct MainScreen {
  std::unique_ptr<widgets::TextView> menu, mainContent, sideBar, header, footer;
  widgets::Grid grid;
};
std::unique_ptr<MainScreen> makeMainScreen();

}  // namespace gui
