#include "shell/file_chooser.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace halvenrod::app {
namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* f = files; f != nullptr; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  const gboolean multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(multiple ? "Выбери файлы" : "Выбери файл", parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (GtkFileFilter* filter = accepted_files_filter(webkit_file_chooser_request_get_mime_types(request))) {
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

}  // namespace

GtkFileFilter* accepted_files_filter(const gchar* const* mime_types) {
  if (mime_types == nullptr || *mime_types == nullptr) return nullptr;
  GtkFileFilter* filter = gtk_file_filter_new();
  // "image/png" reads "Файлы PNG".
  std::string name = "Файлы";
  for (const gchar* const* type = mime_types; *type != nullptr; ++type) {
    gtk_file_filter_add_mime_type(filter, *type);
    std::string_view subtype(*type);
    subtype.remove_prefix(std::min(subtype.size(), subtype.find('/') + 1));
    name += type == mime_types ? " " : ", ";
    for (char c : subtype) name += static_cast<char>(g_ascii_toupper(c));
  }
  gtk_file_filter_set_name(filter, name.c_str());
  return filter;
}

void offer_accepted_files(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace halvenrod::app
