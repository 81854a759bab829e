// What the operator does in the window reaches the form.
#pragma once

#include "app/main_form.h"
#include "console/mirant_main.h"

namespace mirant::app {

// Binds the window's switches to the form's relay state and its buttons and
// tray menu to the form's handlers. Before the form's creation sequence.
void ConnectWindow(console::TMirantMain& window, MainForm& form);

}  // namespace mirant::app
