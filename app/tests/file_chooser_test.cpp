#include "shell/file_chooser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using halvenrod::app::accepted_files_filter;

// What a file input accepts is offered as a named filter: a desktop portal's chooser takes only
// named ones, and an input without types keeps every file.
TEST(FileChooser, OffersTheAcceptedTypesUnderAName) {
  struct Case {
    std::vector<const gchar*> types;
    std::string_view name;
    std::string_view rules;  // as a portal receives them
  };
  const Case cases[] = {
      {{"image/png", nullptr}, "Файлы PNG", "[(1, 'image/png')]"},
      {{"image/png", "image/jpeg", nullptr}, "Файлы PNG, JPEG", "[(1, 'image/png'), (1, 'image/jpeg')]"},
  };
  for (const Case& c : cases) {
    GtkFileFilter* filter = g_object_ref_sink(accepted_files_filter(c.types.data()));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(std::string_view(gtk_file_filter_get_name(filter)), c.name);
    GVariant* sent = g_variant_ref_sink(gtk_file_filter_to_gvariant(filter));
    gchar* text = g_variant_print(sent, FALSE);
    EXPECT_EQ(std::string(text), "('" + std::string(c.name) + "', " + std::string(c.rules) + ")");
    g_free(text);
    g_variant_unref(sent);
    g_object_unref(filter);
  }

  const gchar* none[] = {nullptr};
  EXPECT_EQ(accepted_files_filter(none), nullptr);
  EXPECT_EQ(accepted_files_filter(nullptr), nullptr);
}
