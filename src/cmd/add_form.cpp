/*
 * Builds the form whose values the add command reads back by position once its loop ends.
 */
#include "cmd/add_form.h"

#include <utility>

namespace cmd {

widgets::Form defineDatabaseForm(std::function<void()> onSave, std::function<void()> onQuit) {
  widgets::Form form("define database");
  form.setBackground(8);
  form.setTitleColour(11);
  // configWriter reads these as field(0) to field(3), so a new order here must be matched there.
  form.addInputField("hostname");
  form.addInputField("databaseName");
  form.addInputField("username");
  form.addPasswordField("password");
  form.addButton("Save", std::move(onSave));
  form.addButton("Quit", std::move(onQuit));
  return form;
}

}  // namespace cmd
