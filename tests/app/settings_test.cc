/*
 * Checks how settings text becomes a Settings value, how a Settings value is written back as
 * indented JSON, and how SettingsStore loads, creates and repairs the file at its path.
 * DecodeSettings starts from a base value and applies the members of a JSON object one after
 * another, matching keys in any letter case; a wrongly typed or null value leaves that field as it
 * was, and text that is not an object leaves the whole base unchanged. SettingsStore::Load takes a
 * generator whose string becomes the install id when none is stored, writes the file when it must,
 * and moves a damaged file aside to a ".bad" sibling.
 */
#include "app/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

TEST(SettingsTest, DecodeRules) {
  // Every expected value below is this base with the file's members laid over it, e.g. "only id"
  // keeps reporting on and an empty mode.
  const Settings base{.error_reporting = true, .install_id = "", .mode = ""};
  struct Case {
    const char* name;
    const char* text;
    Settings want;
  };
  // The two malformed inputs, a missing closing brace and a top-level array, do not fail the call:
  // both give back the base untouched.
  const Case kCases[] = {
      {"all set", R"({"error_reporting":false,"install_id":"id","mode":"global"})", {false, "id", "global"}},
      {"only id", R"({"install_id":"id"})", {true, "id", ""}},
      {"any letter case", R"({"Error_Reporting":false,"INSTALL_ID":"id"})", {false, "id", ""}},
      {"wrong type keeps default, others taken", R"({"error_reporting":"no","mode":"smart"})",
       {true, "", "smart"}},
      {"null leaves field", R"({"install_id":null,"mode":null})", {true, "", ""}},
      {"unknown keys ignored", R"({"x":{"y":[1]},"mode":"auto"})", {true, "", "auto"}},
      {"not json", R"({"mode":"global")", {true, "", ""}},
      {"not an object", R"(["mode"])", {true, "", ""}},
      // Members apply in turn: a wrongly typed repeat leaves what the one
      // before it set, instead of dropping the field to its default.
      {"repeat of wrong type keeps earlier value",
       R"({"error_reporting":false,"error_reporting":"no","mode":"global","MODE":7})",
       {false, "", "global"}},
      {"later repeat wins", R"({"mode":"global","mode":"smart"})", {true, "", "smart"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeSettings(c.text, base), c.want);
  }
}

// Keys come out in a fixed order with a two-space indent and no trailing newline; an empty mode is
// left out entirely, as the second case shows.
TEST(SettingsTest, EncodeLayout) {
  EXPECT_EQ(EncodeSettings({true, "id-1", "global"}),
            "{\n  \"error_reporting\": true,\n  \"install_id\": \"id-1\",\n  \"mode\": \"global\"\n}");
  EXPECT_EQ(EncodeSettings({false, "id-1", ""}),
            "{\n  \"error_reporting\": false,\n  \"install_id\": \"id-1\"\n}");
}

// With no file there, the generator's id is used, reporting keeps its default of on, and the new
// file is written at once.
TEST(SettingsStoreTest, FirstStartCreatesPrivateFileWithNewId) {
  fakes::TempDir tmp;
  SettingsStore store(tmp.Sub("settings.json"));
  store.Load([] { return std::string("new-id"); });
  EXPECT_EQ(store.Get(), (Settings{true, "new-id", ""}));
  EXPECT_EQ(*files::Read(store.path()), "{\n  \"error_reporting\": true,\n  \"install_id\": \"new-id\"\n}");
  struct stat sb {};
  ASSERT_EQ(::stat(store.path().c_str(), &sb), 0);
  // Masking with 0777 drops the file-type bits, so 0600 means owner read and write and nothing for
  // anyone else.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// A file that already holds an id is read, including the "Mode" key in another case, but never
// rewritten, so its own layout survives; an empty id counts as none, so the generator fills it and
// the file is rewritten in the encoder's layout with reporting still off.
TEST(SettingsStoreTest, ExistingIdIsNotRewrittenMissingIdIs) {
  fakes::TempDir tmp;
  const std::string path = tmp.Sub("settings.json");
  const std::string hand_written = R"({"install_id": "kept", "Mode": "auto"})";
  ASSERT_TRUE(files::Write(path, hand_written));
  SettingsStore store(path);
  store.Load([] { return std::string("unused"); });
  EXPECT_EQ(store.Get(), (Settings{true, "kept", "auto"}));
  EXPECT_EQ(*files::Read(path), hand_written);

  ASSERT_TRUE(files::Write(path, R"({"install_id": "", "error_reporting": false})"));
  SettingsStore again(path);
  again.Load([] { return std::string("fresh"); });
  EXPECT_EQ(*files::Read(path), "{\n  \"error_reporting\": false,\n  \"install_id\": \"fresh\"\n}");
}

// A settings file that is there but cannot be read as one is moved aside
// whole, and the new file starts with reporting off and a new id.
TEST(SettingsStoreTest, DamagedFileIsKeptAsideAndReportingTurnsOff) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    // The bytes expected in settings.json.bad, when it is a regular file.
    std::optional<std::string> kept;
  };
  // One byte past the read cap, and 100000 nested arrays; both must count as damage rather than be
  // parsed.
  const std::string too_big(files::kDataFileCap + 1, ' ');
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A good file with reporting off; reached only through a symlink, it must still be treated as
  // damage, so reporting ends up off because of the damage rule, not because of this content.
  const std::string opted_out = R"({"error_reporting":false,"install_id":"old","mode":"global"})";
  const Case kCases[] = {
      {"not JSON", [](const std::string& p) { ASSERT_TRUE(files::Write(p, R"({"error_reporting":false)")); },
       R"({"error_reporting":false)"},
      {"not an object", [](const std::string& p) { ASSERT_TRUE(files::Write(p, "[false]")); }, "[false]"},
      {"nested too deep", [&](const std::string& p) { ASSERT_TRUE(files::Write(p, deep)); }, deep},
      {"over the size cap", [&](const std::string& p) { ASSERT_TRUE(files::Write(p, too_big)); }, too_big},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, std::nullopt},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"a link to a good file",
       [&](const std::string& p) {
         ASSERT_TRUE(files::Write(p + ".target", opted_out));
         ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       std::nullopt},
  };
  // Each case gets its own temporary folder, so the ".bad" left by one case cannot satisfy the
  // next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::TempDir tmp;
    const std::string path = tmp.Sub("settings.json");
    c.make(path);
    SettingsStore store(path);
    store.Load([] { return std::string("fresh"); });
    // Damage gives reporting off, unlike the default of on for a missing file, together with the
    // fresh id and an empty mode.
    EXPECT_EQ(store.Get(), (Settings{false, "fresh", ""}));
    // Read with the data-file checks, so the rewritten settings must be a regular file within the
    // cap, not the folder, FIFO or link that was there before.
    auto saved = files::Read(path, files::kDataFile);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(*saved, "{\n  \"error_reporting\": false,\n  \"install_id\": \"fresh\"\n}");
    struct stat sb {};
    // lstat does not follow a link, so a moved-aside symlink counts as present even if its target
    // were gone.
    ASSERT_EQ(::lstat((path + ".bad").c_str(), &sb), 0) << "nothing moved aside";
    // Only the regular-file cases record their bytes; for the folder, FIFO and link it is enough
    // that something was moved aside.
    if (c.kept) {
      EXPECT_EQ(*files::Read(path + ".bad"), *c.kept);
    }
  }
}

// A value of the wrong type is dropped by decoding, leaving reporting at its default, but the file
// as a whole is fine: it stays as written and nothing is moved aside.
TEST(SettingsStoreTest, WronglyTypedFieldIsNotDamage) {
  fakes::TempDir tmp;
  const std::string path = tmp.Sub("settings.json");
  const std::string text = R"({"error_reporting":"off","install_id":"kept","mode":"global"})";
  ASSERT_TRUE(files::Write(path, text));
  SettingsStore store(path);
  store.Load([] { return std::string("unused"); });
  EXPECT_EQ(store.Get(), (Settings{true, "kept", "global"}));
  EXPECT_EQ(*files::Read(path), text);
  EXPECT_FALSE(files::Exists(path + ".bad"));
}

// The parent folder does not exist, so writing fails; Load still keeps the generated id in memory
// and creates no file.
TEST(SettingsStoreTest, UnwritableFolderKeepsSettingsInMemory) {
  fakes::TempDir tmp;
  SettingsStore store(tmp.Sub("missing/settings.json"));
  store.Load([] { return std::string("id"); });
  EXPECT_EQ(store.Get().install_id, "id");
  EXPECT_FALSE(files::Exists(store.path()));
}

}  // namespace
}  // namespace mirakon::app
