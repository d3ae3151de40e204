/*
 * Checks that the page files built into the launcher unpack to exactly their sources on disk, and
 * pins the content types, the security policy and the rule for external links.
 */
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/web_shell.hpp"

using namespace halvenrod::app;

TEST(PageAssets, EmbeddedFilesDecompressToTheirSources) {
  const PageAsset* index = find_page_asset("/index.html");
  // Stops the test on null, since index is dereferenced further down.
  ASSERT_NE(index, nullptr);
  for (const auto& asset : page_assets()) {
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << asset.path;
    std::ifstream source(std::string(HALV_SOURCE_DIR) + "/app/tests/page" + std::string(asset.path), std::ios::binary);
    EXPECT_EQ(*bytes, std::string(std::istreambuf_iterator<char>(source), {})) << asset.path;
  }
  EXPECT_EQ(find_page_asset("/missing.js"), nullptr);
  PageAsset damaged = *index;
  // The recorded size is now one byte more than the data yields, which must be an error and not a
  // short result.
  damaged.original_size += 1;
  EXPECT_FALSE(decompress_asset(damaged));
}

TEST(PageAssets, TypesPolicyAndLinks) {
  EXPECT_EQ(content_type_for("/assets/index-1.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-1.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/launcher-metro-1.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for("/assets/font.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
  // Compared as a whole, so a change to any directive has to be repeated here.
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
            "connect-src ipc:; font-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'");
  for (const char* external : {"https://halvenrod.ru/", "http://a/", "mailto:a@b", "tel:+7"}) {
    EXPECT_TRUE(is_external_link(external)) << external;
  }
  // The halvenrod scheme, local files, scripts and ftp must not count as external links.
  for (const char* internal : {"halvenrod://app/x", "file:///etc/passwd", "javascript:alert(1)", "ftp://a/"}) {
    EXPECT_FALSE(is_external_link(internal)) << internal;
  }
}
