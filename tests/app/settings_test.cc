#include "app/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "fakes/temp_dir.h"

namespace mirakon::app {
namespace {

TEST(SettingsTest, DecodeRules) {
  const Settings base{.error_reporting = true, .install_id = "", .mode = ""};
  struct Case {
    const char* name;
    const char* text;
    Settings want;
  };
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
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeSettings(c.text, base), c.want);
  }
}

TEST(SettingsTest, EncodeLayout) {
  EXPECT_EQ(EncodeSettings({true, "id-1", "global"}),
            "{\n  \"error_reporting\": true,\n  \"install_id\": \"id-1\",\n  \"mode\": \"global\"\n}");
  EXPECT_EQ(EncodeSettings({false, "id-1", ""}),
            "{\n  \"error_reporting\": false,\n  \"install_id\": \"id-1\"\n}");
}

TEST(SettingsStoreTest, FirstStartCreatesPrivateFileWithNewId) {
  fakes::TempDir tmp;
  SettingsStore store(tmp.Sub("settings.json"));
  store.Load([] { return std::string("new-id"); });
  EXPECT_EQ(store.Get(), (Settings{true, "new-id", ""}));
  EXPECT_EQ(*files::Read(store.path()), "{\n  \"error_reporting\": true,\n  \"install_id\": \"new-id\"\n}");
  struct stat sb {};
  ASSERT_EQ(::stat(store.path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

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

TEST(SettingsStoreTest, UnwritableFolderKeepsSettingsInMemory) {
  fakes::TempDir tmp;
  SettingsStore store(tmp.Sub("missing/settings.json"));
  store.Load([] { return std::string("id"); });
  EXPECT_EQ(store.Get().install_id, "id");
  EXPECT_FALSE(files::Exists(store.path()));
}

}  // namespace
}  // namespace mirakon::app
