#pragma once
// add's define-database form, built in one place for add and for the tests of its look,
// its focus and its mouse.
#include <functional>

#include "widgets/form.h"

namespace cmd {

// The form titled "define database": hostname, databaseName, username and password
// (shown as stars) in that order, then the buttons Save and Quit, which call onSave and
// onQuit.
widgets::Form defineDatabaseForm(std::function<void()> onSave, std::function<void()> onQuit);

}  // namespace cmd
