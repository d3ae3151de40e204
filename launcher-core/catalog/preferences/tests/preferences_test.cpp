/*
 * Pins down the preference files, the recommendation arithmetic, the launch check and the two page
 * commands. The arithmetic tests feed in made-up figures, so their results do not depend on the
 * machine, and the file tests work in a fresh folder. Expected files and page objects are compared
 * as exact text, which fixes key order and compact form too. A change to a constant in the
 * recommendation shows up in several tables here at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/preferences/memory.hpp"
#include "core/preferences/preference_commands.hpp"
#include "core/preferences/preferences.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Gives each test its own data folder, with helpers to plant a file and to load the merged value
// through the same folder handle type the launcher uses.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // root_.
    ASSERT_TRUE(folder_.created());
    root_ = folder_.path();
  }
  void put(std::string_view rel, std::string_view bytes) { fixtures::write_bytes(root_ / rel, bytes); }
  PreferencesValue load() {
    auto folder = open_install_folder(root_);
    EXPECT_TRUE(folder);
    auto v = load_preferences(*folder);
    EXPECT_TRUE(v) << v.error().message;
    // Falls back to the defaults so that a failed load is reported by the expectation above and
    // not by reading a missing value.
    return v ? *v : PreferencesValue{};
  }
  fixtures::FreshFolder folder_{"halv-prefs"};
  fs::path root_;
};

TEST(PreferencesRecords, ReadersAndWriters) {
  // The last two members count only for texts that read; refused ones leave them at their
  // defaults.
  struct Case {
    std::string text;
    bool reads;
    std::uint32_t ram = 0;
    bool automatic = false;
  };
  // Covers both forms, then the refusals: a missing size, surplus elements, unknown or repeated
  // keys, wrong types and trailing text. 4294967296 is 2^32, one more than the field can hold.
  const std::vector<Case> cases = {
      {R"({"ramMb":8192})", true, 8192, false},
      {R"({"ramMb":10240,"automaticMemory":true})", true, 10240, true},
      {R"( [4096, true] )", true, 4096, true},
      {"[4096]", true, 4096, false},
      {"[]", false},
      {"[4096,true,1]", false},
      {R"({"automaticMemory":true})", false},
      {R"({"ramMb":8192,"extra":1})", false},
      {R"({"ramMb":8192,"ramMb":8192})", false},
      {R"({"ramMb":-1})", false},
      {R"({"ramMb":4294967296})", false},
      {R"({"ramMb":8192.5})", false},
      {R"({"ramMb":8192,"automaticMemory":1})", false},
      {R"({"ramMb":8192} x)", false},
  };
  for (const auto& c : cases) {
    auto r = read_preferences(c.text);
    // Fatal on purpose: past this line r is known to match the expected outcome, and the text in
    // the message names the case.
    ASSERT_EQ(r.has_value(), c.reads) << c.text;
    if (r) {
      EXPECT_EQ(r->ram_mb, c.ram) << c.text;
      EXPECT_EQ(r->automatic_memory, c.automatic) << c.text;
    }
  }
  // The single field may be left out in either form, but an explicit null is refused below.
  EXPECT_FALSE(read_memory_policy("{}")->ignore_memory_checks);
  EXPECT_FALSE(read_memory_policy("[]")->ignore_memory_checks);
  EXPECT_TRUE(read_memory_policy("[true]")->ignore_memory_checks);
  EXPECT_TRUE(read_memory_policy(R"({"ignoreMemoryChecks":true})")->ignore_memory_checks);
  EXPECT_FALSE(read_memory_policy("[true,false]"));
  EXPECT_FALSE(read_memory_policy(R"({"ignoreMemoryChecks":null})"));

  EXPECT_EQ(write_preferences({.ram_mb = 10240, .automatic_memory = true}), R"({"ramMb":10240,"automaticMemory":true})");
  EXPECT_EQ(write_memory_policy(false), R"({"ignoreMemoryChecks":false})");
}

TEST_F(DataFolderTest, LoadFallsBackToDefaultsPerFile) {
  // Neither file exists yet, so this is the plain default value.
  EXPECT_EQ(load(), (PreferencesValue{10240, true, false}));
  put(".halvenrod/preferences.json", R"({"ramMb":8192})");
  put(".halvenrod/memory-policy.json", "{}");
  // Both files read here. Automatic mode turns false because the file leaves the key out, which
  // differs from having no file.
  EXPECT_EQ(load(), (PreferencesValue{8192, false, false}));
  put(".halvenrod/preferences.json", R"({"ramMb":8000,"automaticMemory":false})");
  put(".halvenrod/memory-policy.json", R"({"ignoreMemoryChecks":true})");
  // 8000 is not a multiple of 512, so the file's automaticMemory is dropped along with the size,
  // while the policy file still counts.
  EXPECT_EQ(load(), (PreferencesValue{10240, true, true}));
  put(".halvenrod/preferences.json", R"({"ramMb":8192,"automaticMemory":false,"x":1})");
  put(".halvenrod/memory-policy.json", "not json");
  // An unknown key is enough to lose an otherwise good size, and text that is not JSON puts the
  // policy back to false.
  EXPECT_EQ(load(), (PreferencesValue{10240, true, false}));
}

TEST_F(DataFolderTest, LoadFailsOnALinkOnTheWay) {
  fs::create_directories(root_ / "elsewhere");
  // The link replaces the directory that holds both files. Its target lies inside the same data
  // folder, and loading must still fail and not fall back to defaults.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / ".halvenrod");
  auto folder = open_install_folder(root_);
  ASSERT_TRUE(folder);
  auto v = load_preferences(*folder);
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is_invalid(kLinkInFolderMessage));
}

// All three are in bytes, in the order total RAM, available RAM, page file.
MemoryFigures figures(std::uint64_t total, std::uint64_t phys, std::uint64_t page) {
  return {.total_phys = total, .avail_phys = phys, .avail_page_file = page};
}

TEST(MemoryRecommendation, WorkedExamples) {
  struct Case {
    std::string name;
    MemoryFigures f;
    std::uint32_t selected;
    bool automatic;
    MemoryStatus expected;
  };
  // Expected values follow the field order of MemoryStatus. In the report example RAM leaves 9216
  // - 2048 = 7168, but the page file leaves 12288 - 8192 = 4096, so the automatic minimum does not
  // fit. With 32 GiB the headrooms are 21952 and 21808, half the RAM is 16384, and the cap of
  // 10240 makes a fixed 12288 "high".
  const std::vector<Case> cases = {
      {"16 GiB automatic", figures(16 * kGiB, 10 * kGiB, 20 * kGiB), 10240, true,
       {16384, 10240, 8192, 8192, true, true, true, std::nullopt}},
      {"8 GiB automatic", figures(8 * kGiB, 5000 * kMiB, 12000 * kMiB), 10240, true,
       {8192, 5000, 7168, 7168, true, false, false, std::nullopt}},
      {"8 GiB fixed 4096", figures(8 * kGiB, 5000 * kMiB, 12000 * kMiB), 4096, false,
       {8192, 5000, 7168, 4096, false, true, false, "low"}},
      {"32 GiB fixed 12288", figures(32 * kGiB, 24000 * kMiB, 30000 * kMiB), 12288, false,
       {32768, 24000, 10240, 12288, false, true, true, "high"}},
      {"16 GiB report example", figures(16 * kGiB, 9 * kGiB, 12 * kGiB), 10240, true,
       {16384, 9216, 7168, 7168, true, false, false, std::nullopt}},
      {"all zero", figures(0, 0, 0), 10240, true, {0, 0, 7168, 7168, true, false, false, std::nullopt}},
      {"fixed within cap", figures(32 * kGiB, 24000 * kMiB, 30000 * kMiB), 8192, false,
       {32768, 24000, 10240, 8192, false, true, true, std::nullopt}},
      {"fixed below 4 GiB free", figures(16 * kGiB, 4095 * kMiB, 20 * kGiB), 8192, false,
       {16384, 4095, 7168, 8192, false, false, false, "high"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(memory_recommendation(c.selected, c.automatic, c.f), c.expected) << c.name;
  }
}

TEST(MemoryFiguresOnThisSystem, MachinesWithoutSwapAreJudgedByTheirRam) {
  // 16 GiB, 12 GiB available, no swap: both headrooms are 10240, so the automatic size fits.
  const auto no_swap = memory_recommendation(10240, true, memory_figures_from_system(16 * kGiB, 12 * kGiB, 0));
  // Half of the 16 GiB is the tighter bound here, below the headroom of 10240.
  EXPECT_EQ(no_swap.recommended_mb, 8192u);
  EXPECT_TRUE(no_swap.can_launch);
  // The smaller of 12 GiB of RAM and 18 GiB of page file, so the added allowance does not show in
  // the page's number.
  EXPECT_EQ(no_swap.available_mb, 12288u);
  // 16 GiB with only 6 GiB available: not enough for the automatic minimum, swap or not.
  EXPECT_FALSE(memory_recommendation(10240, true, memory_figures_from_system(16 * kGiB, 6 * kGiB, 0)).can_launch);
  // A fixed size needs 4 GiB of free RAM.
  EXPECT_FALSE(memory_recommendation(4096, false, memory_figures_from_system(8 * kGiB, 3 * kGiB, 8 * kGiB)).can_launch);
  // Exactly 4 GiB is enough, as the comparison includes the limit. The case before it has ample
  // swap, so it is the 3 GiB of RAM that fails.
  EXPECT_TRUE(memory_recommendation(4096, false, memory_figures_from_system(8 * kGiB, 4 * kGiB, 0)).can_launch);
}

TEST(CheckMemoryPolicy, Table) {
  // RAM leaves 2952 MiB and the page file 3808, so 2560 is usable after rounding: too little for
  // automatic mode, yet above the 4096 free that a fixed size needs.
  const auto low = figures(8 * kGiB, 5000 * kMiB, 12000 * kMiB);
  const auto plenty = figures(16 * kGiB, 10 * kGiB, 20 * kGiB);
  const std::string bad(kBadMemoryLimitMessage);
  const std::string short_of_memory(kLowMemoryMessage);
  struct Case {
    std::uint32_t ram;
    bool automatic;
    bool ignore;
    MemoryFigures f;
    std::uint32_t heap;   // when it passes
    std::string error;    // when it fails
  };
  // The first three sizes are refused whatever the other switches say, even in automatic mode,
  // where the number would not become the heap. Ignoring the checks lets a valid size through with
  // no memory at all, and in automatic mode it yields the recommended 7168, not the stored 10240.
  const std::vector<Case> cases = {
      {2047, true, true, plenty, 0, bad},
      {16896, false, true, plenty, 0, bad},
      {3000, true, false, plenty, 0, bad},
      {16384, false, true, figures(0, 0, 0), 16384, ""},
      {10240, true, false, low, 0, short_of_memory},
      {10240, true, true, low, 7168, ""},
      {4096, false, false, low, 4096, ""},
      {10240, true, false, plenty, 8192, ""},
  };
  for (const auto& c : cases) {
    auto r = check_memory_policy(c.ram, c.automatic, c.ignore, c.f);
    // An empty error text marks a case that should pass.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.ram << ": " << r.error().message;
      EXPECT_EQ(*r, c.heap) << c.ram;
    } else {
      ASSERT_FALSE(r) << c.ram;
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.ram << ": " << r.error().message;
    }
  }
}

TEST_F(DataFolderTest, SavePreferencesWritesBothFiles) {
  // The passed-in current value is false, so the true in the result can only come from the
  // arguments.
  auto saved = save_preferences(root_, {.ram_mb = 2048, .automatic_memory = false, .ignore_memory_checks = true}, false);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, (PreferencesValue{2048, false, true}));
  EXPECT_EQ(fixtures::read_bytes(root_ / ".halvenrod" / "preferences.json"), R"({"ramMb":2048,"automaticMemory":false})");
  EXPECT_EQ(fixtures::read_bytes(root_ / ".halvenrod" / "memory-policy.json"), R"({"ignoreMemoryChecks":true})");

  // Without the switch the current value is written again.
  saved = save_preferences(root_, {.ram_mb = 16384, .automatic_memory = true, .ignore_memory_checks = std::nullopt},
                           true);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (PreferencesValue{16384, true, true}));
  EXPECT_EQ(fixtures::read_bytes(root_ / ".halvenrod" / "preferences.json"), R"({"ramMb":16384,"automaticMemory":true})");
  EXPECT_EQ(fixtures::read_bytes(root_ / ".halvenrod" / "memory-policy.json"), R"({"ignoreMemoryChecks":true})");
  // Loading the files again must give the value that was returned, which ties the writers to the
  // readers.
  EXPECT_EQ(load(), (PreferencesValue{16384, true, true}));
}

TEST_F(DataFolderTest, SavePreferencesRefusesOtherSizesAndWritesNothing) {
  // One step below the range, one step above it, a size between steps, and zero.
  for (std::uint32_t ram : {1536u, 16896u, 3000u, 0u}) {
    auto saved = save_preferences(root_, {.ram_mb = ram, .automatic_memory = true, .ignore_memory_checks = false}, false);
    ASSERT_FALSE(saved) << ram;
    EXPECT_EQ(user_message(saved.error()), "Выбери от 2 до 16 ГБ с шагом 512 МБ");
  }
  // The directory itself must be absent, which shows that the size is checked before anything is
  // written.
  EXPECT_FALSE(fs::exists(root_ / ".halvenrod"));
}

TEST(MemoryStatusCommand, AnswersThePageObject) {
  // Too tight for automatic mode but enough for a fixed size, so the answers below differ by mode
  // alone.
  const auto low = figures(8 * kGiB, 5000 * kMiB, 12000 * kMiB);
  auto automatic = memory_status(PreferencesValue{10240, true, false}, low);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(json::to_string(*automatic),
            R"({"totalMb":8192,"availableMb":5000,"recommendedMb":7168,"selectedMb":7168,"automatic":true,)"
            R"("canLaunch":false,"canAutoLaunch":false,"warning":null})");
  auto fixed = memory_status(PreferencesValue{4096, false, false}, low);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(json::to_string(*fixed),
            R"({"totalMb":8192,"availableMb":5000,"recommendedMb":7168,"selectedMb":4096,"automatic":false,)"
            R"("canLaunch":true,"canAutoLaunch":false,"warning":"low"})");
  // Same figures and size as the fixed case: ignoring the checks clears the "low" warning and
  // turns canAutoLaunch true, while the sizes stay the same.
  auto ignored = memory_status(PreferencesValue{4096, false, true}, low);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(json::to_string(*ignored),
            R"({"totalMb":8192,"availableMb":5000,"recommendedMb":7168,"selectedMb":4096,"automatic":false,)"
            R"("canLaunch":true,"canAutoLaunch":true,"warning":null})");

  // Stands for a failed system query, so both outcomes can be tested without breaking the real
  // one.
  const CoreResult<MemoryFigures> failed = std::unexpected(CoreError::io(std::error_code(EIO, std::system_category())));
  auto refused = memory_status(PreferencesValue{10240, true, false}, failed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(user_message(refused.error()).starts_with("Ошибка файлов установки:"));
  // With checks ignored the same failure still gives an answer, built from zero figures: nothing
  // total or available, and the 7168 minimum as the automatic size.
  auto zero = memory_status(PreferencesValue{10240, true, true}, failed);
  ASSERT_TRUE(zero);
  EXPECT_EQ(json::to_string(*zero),
            R"({"totalMb":0,"availableMb":0,"recommendedMb":7168,"selectedMb":7168,"automatic":true,)"
            R"("canLaunch":true,"canAutoLaunch":true,"warning":null})");

  // The machine's own figures are readable and give a status.
  EXPECT_TRUE(memory_status(PreferencesValue{}));
}

}  // namespace
}  // namespace halvenrod::core
