/*
 * Drives MojHandler alone, without a base install. Each test builds settings, sends one event
 * straight to on_event, then looks at the edited data, at what reached the inner handler, or at
 * the stored error. The two event types used here never load the manifest, so no network is
 * needed.
 */
#include <gtest/gtest.h>

#include "../../base/tests/install_fixture.hpp"
#include "tessellark/moj/installer.hpp"

namespace tessellark {
namespace {

// Every entry starts with a path, so a test can tell whether a fix cleared it. The text must be a
// valid coordinate, as the parse result is dereferenced unchecked.
LibraryEntry lib(const char* text) { return LibraryEntry{"some/path.jar", std::nullopt, *parse_gav(text), false}; }

TEST(MojHandler, LibraryFixesRewriteTheList) {
  MojInstaller settings{BaseInstaller{}};
  settings.lwjgl_version = "3.3.1";
  test::RecordingInstallHandler inner;
  MojHandler handler(inner, settings);
  // The second authlib shows that only the first is moved, the one with a classifier that the
  // whole coordinate counts, and org.lwjglx that the group is not matched by prefix.
  std::vector<LibraryEntry> list{lib("org.lwjgl:lwjgl:3.2.2"), lib("org.lwjgl:lwjgl:3.2.2:natives-linux"),
                                 lib("org.lwjgl:lwjgl-glfw:3.2.2"), lib("com.mojang:authlib:2.1.28"),
                                 lib("com.mojang:authlib:2.1.28"), lib("com.mojang:authlib:2.1.28:natives"),
                                 lib("org.lwjglx:other:1.0")};
  handler.on_event(event::LibrariesEditable{&list});
  std::vector<std::string> names;
  for (const auto& l : list) names.push_back(l.gav.text());
  // Seven entries become eight: the old natives jar is dropped, and each of the two main jars adds
  // one at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.1", "org.lwjgl:lwjgl-glfw:3.3.1",
                                             "com.mojang:authlib:2.2.30", "com.mojang:authlib:2.1.28",
                                             "com.mojang:authlib:2.1.28:natives", "org.lwjglx:other:1.0",
                                             "org.lwjgl:lwjgl:3.3.1:natives-linux",
                                             "org.lwjgl:lwjgl-glfw:3.3.1:natives-linux"}));
  EXPECT_EQ(list[0].download->url, "https://repo1.maven.org/maven2/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar");
  EXPECT_FALSE(list[0].download->size || list[0].download->sha1 || list[0].path);
  EXPECT_EQ(list[7].download->url,
            "https://repo1.maven.org/maven2/org/lwjgl/lwjgl-glfw/3.3.1/lwjgl-glfw-3.3.1-natives-linux.jar");
  EXPECT_EQ(list[2].download->url, "https://libraries.minecraft.net/com/mojang/authlib/2.2.30/authlib-2.2.30.jar");
  EXPECT_FALSE(list[2].path);
  EXPECT_EQ(inner.count(event::FixedAuthlib::kKind), 1u);
  EXPECT_EQ(inner.count(event::LibrariesEditable::kKind), 1u);
  EXPECT_FALSE(handler.stored_error());
}

TEST(MojHandler, UnsupportedLwjglStopsTheEvent) {
  MojInstaller settings{BaseInstaller{}};
  // Its minor number is 2, not above 2, and it is not the accepted 3.2.3.
  settings.lwjgl_version = "3.2.2";
  test::RecordingInstallHandler inner;
  MojHandler handler(inner, settings);
  std::vector<LibraryEntry> list{lib("org.lwjgl:lwjgl:3.2.1")};
  handler.on_event(event::LibrariesEditable{&list});
  ASSERT_TRUE(handler.stored_error());
  EXPECT_EQ(handler.stored_error()->kind, MojError::Kind::UnsupportedLwjglVersion);
  EXPECT_EQ(inner.count(event::LibrariesEditable::kKind), 0u);
}

TEST(MojHandler, FeaturesComeInOrder) {
  MojInstaller settings{BaseInstaller{}};
  settings.demo = true;
  settings.resolution = std::pair<std::uint16_t, std::uint16_t>{1280, 720};
  settings.quick_play = QuickPlay{QuickPlay::Kind::Realms, {}, "realm", 0};
  // Copies the set at the moment the event arrives, so a feature inserted after passing it on
  // would be missing from the comparison.
  struct Seen final : InstallHandler {
    void on_event(const InstallEvent& e) override {
      if (auto* f = std::get_if<event::FeaturesEditable>(&e)) features = *f->features;
    }
    FeatureSet features;
  } inner;
  MojHandler handler(inner, settings);
  FeatureSet features;
  handler.on_event(event::FeaturesEditable{&features});
  EXPECT_EQ(inner.features, (FeatureSet{"has_custom_resolution", "is_demo_user", "is_quick_play_realms"}));
}

}  // namespace
}  // namespace tessellark
