#pragma once
// The chooser that a page's file input opens.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace halvenrod::app {

// A named filter of the MIME types a file input accepts, floating; nullptr when it accepts any
// file.
GtkFileFilter* accepted_files_filter(const gchar* const* mime_types);

// Opens the view's file choosers with the accepted types offered and chosen. WebKit's own
// chooser sets an unnamed filter outside the chooser's list, which a desktop portal's chooser
// cannot take, and it then shows every file.
void offer_accepted_files(WebKitWebView* view);

}  // namespace halvenrod::app
