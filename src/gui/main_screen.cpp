// The main screen shown after a host definition has been loaded.
#include "gui/gui.h"
#include "gui/main_screen.h"
#include "logger/logger.h"

namespace gui {
namespace {

// The toolkit theme's colours: white (basic 15) for text and lines, black (basic 0) for
// the panels, the terminal's own background behind the grid.
constexpr int kPrimaryText = 15;
constexpr int kGraphics = 15;
constexpr int kPanelBackground = 0;
constexpr int kDefault = -1;

// Below this width "Menu" and "Side Bar" leave the middle row to "Main content".
constexpr int kWideScreen = 100;

}  // namespace

std::unique_ptr<widgets::TextView> textPanel(std::string text) {
  auto panel = std::make_unique<widgets::TextView>(std::move(text));
  panel->setAlign(widgets::TextView::Align::Center)
      .setWrap(true)
      .setTextColour(kPrimaryText)
      .setBackgroundColour(kPanelBackground);
  return panel;
}

std::unique_ptr<MainScreen> makeMainScreen() {
  auto screen = std::make_unique<MainScreen>();
  screen->menu = textPanel("Menu");
  screen->mainContent = textPanel("Main content");
  screen->sideBar = textPanel("Side Bar");
  auto& grid = screen->grid;
  grid.setRows({3, 0, 3})
      .setColumns({30, 0, 30})
      .setBorders(true)
      .setBorderColour(kGraphics)
      .setBackgroundColour(kDefault);
  screen->header = textPanel("Header");
  screen->footer = textPanel("Footer");
  // Arguments: row, column, row span, column span, minimum grid height and width, focus.
  grid.addItem(screen->header.get(), 0, 0, 1, 3, 0, 0, false)
      .addItem(screen->footer.get(), 2, 0, 1, 3, 0, 0, false)
      .addItem(screen->mainContent.get(), 1, 0, 1, 3, 0, 0, false)
      .addItem(screen->menu.get(), 1, 0, 1, 1, 0, kWideScreen, false)
      .addItem(screen->mainContent.get(), 1, 1, 1, 1, 0, kWideScreen, false)
      .addItem(screen->sideBar.get(), 1, 2, 1, 1, 0, kWideScreen, false);
  return screen;
}

void Gui(database::HostDetails details) {
  static_cast<void>(details);  // the screen shows none of its values
  auto screen = makeMainScreen();
  widgets::Application app;
  app.setRoot(&screen->grid);
  app.setFocus(&screen->grid);
  app.enableMouse(false);
  auto ran = app.run();
  if (!ran) logger::fatalReport(ran.error());
}

}  // namespace gui
