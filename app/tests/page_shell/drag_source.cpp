// Another program's window to drag a link from, for the page shell window test: a small
// window at X Y that offers URI as text/uri-list when the first button drags from it. Each
// step of the drag is a line in LOG: "shown", "begun", "sent" (the window under the pointer
// read the link), "accepted" (it would take the drop), "ended"; it quits once the drag ends.
//   drag_source URI LOG X Y

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* offered_uri = nullptr;
const char* log_path = nullptr;

void note(const char* step) {
  if (std::FILE* file = std::fopen(log_path, "ab")) {
    std::fprintf(file, "%s\n", step);
    std::fclose(file);
  }
}

void send_link(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(offered_uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
  note("sent");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: drag_source URI LOG X Y\n");
    return 2;
  }
  offered_uri = argv[1];
  log_path = argv[2];

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 64, 64);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));

  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(window, GDK_BUTTON1_MASK, &target, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     note("shown");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer) {
                     note("begun");
                     g_signal_connect(context, "action-changed",
                                      G_CALLBACK(+[](GdkDragContext*, GdkDragAction action, gpointer) {
                                        if (action != 0) note("accepted");
                                      }),
                                      nullptr);
                   }),
                   nullptr);
  g_signal_connect(window, "drag-data-get", G_CALLBACK(send_link), nullptr);
  g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     note("ended");
                     gtk_main_quit();
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
