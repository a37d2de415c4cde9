// GTK handles for plugins that need them (dialogs).
#pragma once

#include <gtk/gtk.h>

namespace lumora::gtkshell {

// The window "main"; nullptr before it exists or after it is gone.
// Main thread only.
GtkWindow* main_gtk_window();

}  // namespace lumora::gtkshell
