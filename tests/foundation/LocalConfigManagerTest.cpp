#include "foundation/LocalConfigManager.h"

#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/SettingsDirectory.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Orx::Service::LocalConfig::LocalConfigManager;

// Settings files are text files: lines end in CR LF on Windows.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring Separator() { return std::wstring(1, static_cast<wchar_t>(fs::path::preferred_separator)); }

class LocalConfigManagerTest : public ::testing::Test {
 protected:
  orx_test::TempFolder folder_{"settings"};
  orx_test::ScopedProgramData programData_{folder_.Path()};
};

TEST_F(LocalConfigManagerTest, FirstInstanceLoadsTheFallbackFileReadOnly) {
  std::shared_ptr<LocalConfigManager> manager = LocalConfigManager::GetInstance();
  EXPECT_TRUE(manager->IsReadOnly());
  const std::wstring suffix = Separator() + L"ORX Core" + Separator() + L"settings.xml";
  const std::wstring path = manager->GetFileName();
  ASSERT_GE(path.size(), suffix.size());
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
  EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
  ASSERT_TRUE(manager->GetConfig());
  EXPECT_EQ(LocalConfigManager::GetInstance(), manager);

  // A read-only tree is never written back.
  const bool existed = fs::exists(path);
  manager->GetConfig()->Set<std::string>("Marker", "1");
  EXPECT_EQ(fs::exists(path), existed);

  // Once the last holder has gone, a new manager loads the file again.
  manager.reset();
  std::shared_ptr<LocalConfigManager> fresh = LocalConfigManager::GetInstance();
  EXPECT_EQ(fresh->GetConfig()->Get<std::string>("Marker", "absent"), "absent");
}

TEST_F(LocalConfigManagerTest, ReadOnlyLoadOfAGivenFileKeepsItsBytes) {
  const fs::path file = folder_.Path() / "orxconfig.xml";
  const std::string content = "<Orx>\n   <OrxId>  12 </OrxId><!-- kept -->\n</Orx>\n";
  std::ofstream(file, std::ios::binary) << content;
  auto manager = std::make_shared<LocalConfigManager>();
  manager->SetFileName(file.wstring());
  manager->LoadReadOnly();
  std::shared_ptr<Orx::Common::TreeConfig> orx = manager->GetConfig()->GetChild("Orx");
  ASSERT_TRUE(orx);
  EXPECT_EQ(orx->Get<unsigned int>("OrxId", 0), 12u);
  orx->Get<unsigned int>("Missing", 3);
  EXPECT_EQ(ReadFile(file), content);

  manager->Unload();
  EXPECT_FALSE(manager->GetConfig());
}

TEST_F(LocalConfigManagerTest, WritableManagerSavesOnLoadAndOnEveryChange) {
  const fs::path file = folder_.Path() / "writable.xml";
  auto manager = std::make_shared<LocalConfigManager>();
  manager->SetFileName(file.wstring());
  manager->Load();
  EXPECT_EQ(ReadText(file), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");

  std::shared_ptr<Orx::Common::TreeConfig> orx = manager->GetConfig()->GetOrCreateChild("Orx");
  EXPECT_EQ(orx->Get<unsigned int>("OrxId", 0), 0u);
  EXPECT_EQ(ReadText(file), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Orx>\n\t<OrxId>0</OrxId>\n</Orx>\n");

  // Read-only from now on: the save connection of the writable load is kept,
  // but a new load makes none.
  manager->LoadReadOnly();
  manager->GetConfig()->GetOrCreateChild("Orx")->Set<unsigned int>("OrxId", 9);
  EXPECT_EQ(ReadText(file), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Orx>\n\t<OrxId>0</OrxId>\n</Orx>\n");
}

// A manager whose fallback file is malformed; its own type, so that its
// process-wide instance is separate from the real one.
class MalformedFallbackManager
    : public Orx::Common::GenericConfigManager<Orx::Service::LocalConfig::LocalConfig, MalformedFallbackManager> {
 public:
  static fs::path& File() {
    static fs::path file;
    return file;
  }
  void LoadReadOnly() override {
    SetFileName(File().wstring());
    GenericConfigManager::LoadReadOnly();
  }
};

TEST_F(LocalConfigManagerTest, MalformedFallbackFileErrorPassesOutOfGetInstance) {
  MalformedFallbackManager::File() = folder_.Path() / "malformed.xml";
  std::ofstream(MalformedFallbackManager::File()) << "<Orx><OrxId>1</Orx>";
  // Run apart, so that a manager that never returns fails the test instead of hanging it.
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = outcome->get_future();
  std::thread([outcome] {
    try {
      MalformedFallbackManager::GetInstance();
      outcome->set_value("no error");
    } catch (const boost::property_tree::xml_parser_error&) {
      outcome->set_value("xml_parser_error");
    } catch (...) {
      outcome->set_value("another error");
    }
  }).detach();
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "GetInstance deadlocked on a malformed fallback file";
    std::fflush(stdout);
    std::_Exit(1);  // the stuck thread holds the manager's lock for good
  }
  EXPECT_EQ(result.get(), "xml_parser_error");
  // The next call tries again, and still reports the error.
  EXPECT_THROW(MalformedFallbackManager::GetInstance(), boost::property_tree::xml_parser_error);
}

TEST_F(LocalConfigManagerTest, SettingsDirectoryIsTheSystemFolder) {
  const std::wstring folder = Orx::Common::GetSettingsDirectory();
  const std::wstring suffix = L"ORX" + Separator();
  ASSERT_GE(folder.size(), suffix.size());
  EXPECT_EQ(folder.substr(folder.size() - suffix.size()), suffix);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Orx::Common::GetSettingsDirectory(), folder);
}

}  // namespace
