/*
 * Tests the launcher's start-up path: turning a UTF-8 argument into a wide path, choosing the
 * settings path from the command line or the ProgramData default, loading and vetting the settings
 * file, and failing the launch when no service is built. Tests that touch the default folder point
 * ORX_PROGRAMDATA at a per-thread temporary folder, then restore the old value and delete the
 * folder. LoadLaunchSettings is checked both for the tree it returns and for the exact Warning or
 * exception text, with Warnings read from a LogCapture after draining the logger.
 */
#include "framework/ServiceLauncher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SettingsDirectory.h"
#include "framework/IServe.h"
#include "platform/Platform.h"
#include "tests/framework/TransportTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Utf8ToWide gives std::nullopt rather than a partial string for input that is not valid UTF-8.
// The rows cover a stray continuation byte, a cut-short sequence, an overlong form, an encoded
// surrogate, a code point above U+10FFFF and a byte that cannot start a sequence.
TEST(ServiceLauncherTest, Utf8ToWide) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::wstring> want;
  };
  const Case cases[] = {
      {"ascii", "C:\\x\\orx.xml", L"C:\\x\\orx.xml"},
      {"empty", "", L""},
      {"two bytes", "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
      {"lone continuation", "\x80", std::nullopt},
      {"truncated", "\xE2\x82", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"bad lead", "\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToWide(c.in), c.want);
  }
}

// Only argv[1] is read. It becomes settingsPath, converted from UTF-8 with no check that the file
// exists, and later arguments are ignored; parsing sets no service.
TEST(ServiceLauncherTest, FirstArgumentIsTheSettingsPathEvenWhenMissing) {
  char program[] = "orx";
  char path[] = "no/such/dir/\xC3\xA9.xml";
  char extra[] = "ignored";
  char* argv[] = {program, path, extra, nullptr};
  const auto options = ParseLaunchOptions(3, argv);
  EXPECT_TRUE(options->pathSet);
  EXPECT_EQ(options->settingsPath, L"no/such/dir/\u00E9.xml");
  EXPECT_EQ(options->service, nullptr);
}

// A first argument that is not valid UTF-8 makes ParseLaunchOptions throw std::invalid_argument
// rather than carry on with a damaged path.
TEST(ServiceLauncherTest, MalformedFirstArgumentIsRefused) {
  char program[] = "orx";
  char path[] = "\xC0\xAF";
  char* argv[] = {program, path, nullptr};
  EXPECT_THROW(ParseLaunchOptions(2, argv), std::invalid_argument);
}

TEST(ServiceLauncherTest, DefaultsToOrxConfigUnderProgramData) {
  // On Linux the known folder is redirected into a private folder; Windows
  // (wine's prefix in the test run) uses its ProgramData.
  const fs::path temp = fs::temp_directory_path() / ("orx-launch-" + std::to_string(platform::CurrentThreadId()));
  fs::remove_all(temp);
  const char* old = std::getenv("ORX_PROGRAMDATA");
  // The value is copied because the pointer getenv returns may not stay valid once the variable
  // changes. old still tells whether the variable was set, so a null is passed back later to unset
  // it.
  const std::string saved = old ? old : "";
  platform::SetEnv("ORX_PROGRAMDATA", temp.string().c_str());

  char program[] = "orx";
  char* argv[] = {program, nullptr};
  // With only the program name, the default path ends in ORX/Config/orxconfig.xml under the data
  // folder. The Config folder exists afterwards, although the test removed the whole tree
  // beforehand.
  const auto options = ParseLaunchOptions(1, argv);
  platform::SetEnv("ORX_PROGRAMDATA", old ? saved.c_str() : nullptr);

  ASSERT_TRUE(options->pathSet);
  const fs::path settings(options->settingsPath);
  EXPECT_EQ(settings.filename(), fs::path("orxconfig.xml"));
  EXPECT_EQ(settings.parent_path().filename(), fs::path("Config"));
  EXPECT_EQ(settings.parent_path().parent_path().filename(), fs::path("ORX"));
  EXPECT_TRUE(fs::is_directory(settings.parent_path()));
  fs::remove_all(temp);
}

// The Warning lines logged so far.
std::vector<std::string> Warnings(transport_test::LogCapture& log) {
  // Called first so that records the logger still holds reach the capture before it is read.
  Logger::Helper::Drain();
  std::vector<std::string> warnings;
  for (const auto& record : log.Records()) {
    if (record.level == LogLevel_Warning) warnings.push_back(record.message);
  }
  return warnings;
}

// An empty settings path argument counts as none: the default file is
// read, and a Warning says that the path given was empty.
TEST(ServiceLauncherTest, AnEmptyArgumentReadsTheDefaultFile) {
  const fs::path temp =
      fs::absolute(fs::temp_directory_path() / ("orx-launch-empty-" + std::to_string(platform::CurrentThreadId())));
  fs::remove_all(temp);
  const char* old = std::getenv("ORX_PROGRAMDATA");
  const std::string saved = old ? old : "";
  platform::SetEnv("ORX_PROGRAMDATA", temp.string().c_str());
  // Windows keeps the data folder where it is: there the file is not
  // written, and only the path read and the Warning are checked.
  const fs::path file = platform::ProgramDataFolder() / "ORX" / "Config" / "orxconfig.xml";
  // The file is written only when the resolved default lies under the redirected folder, so the
  // test never writes into a real data folder.
  const bool written = file == temp / "ORX" / "Config" / "orxconfig.xml";
  if (written) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<Orx><OrxId>7</OrxId></Orx>";
  }
  // u8string gives the path's UTF-8 text, so the expected Warning, built as std::string, matches
  // what the launcher logs even for non-ASCII paths.
  const std::u8string fileText = file.u8string();
  struct Case {
    const char* name;
    int argc;
    std::vector<std::string> warnings;
  };
  // argc 1 passes no argument, and argc 2 passes the empty string in argv[1]. Both resolve to the
  // same default file, but only the empty argument is reported.
  const Case cases[] = {
      {"no argument", 1, {}},
      {"an empty one", 2,
       {"The settings path given is empty; the default settings file \"" + std::string(fileText.begin(), fileText.end()) +
        "\" is read instead"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_test::LogCapture log;
    char program[] = "orx";
    char empty[] = "";
    char* argv[] = {program, empty, nullptr};
    const auto options = ParseLaunchOptions(c.argc, argv);
    EXPECT_EQ(fs::path(options->settingsPath), file);
    const auto root = LoadLaunchSettings(*options);
    ASSERT_TRUE(root);
    if (written) {
      EXPECT_TRUE(root->GetChild("Orx"));
      EXPECT_EQ(Warnings(log), c.warnings);
    } else {
      const std::vector<std::string> warnings = Warnings(log);
      for (const std::string& warning : c.warnings)
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), warning), warnings.end()) << warning;
    }
  }
  platform::SetEnv("ORX_PROGRAMDATA", old ? saved.c_str() : nullptr);
  fs::remove_all(temp);
}

// A path that gives no settings leaves the service on its defaults; the
// Warning names the file and what it lacks, so a mistyped path or an empty
// file does not pass for a configuration.
TEST(ServiceLauncherTest, SettingsThatGiveNothingAreNamedInAWarning) {
  const fs::path temp =
      fs::absolute(fs::temp_directory_path() / ("orx-launch-settings-" + std::to_string(platform::CurrentThreadId())));
  fs::remove_all(temp);
  fs::create_directories(temp / "folder.xml");
  std::ofstream(temp / "empty.xml").close();
  std::ofstream(temp / "other.xml") << "<Other/>";
  std::ofstream(temp / "good.xml") << "<Orx><OrxId>7</OrxId></Orx>";
  const char* old = std::getenv("ORX_PROGRAMDATA");
  const std::string saved = old ? old : "";
  platform::SetEnv("ORX_PROGRAMDATA", (temp / "programdata").string().c_str());
  // Turns a path into the UTF-8 text the launcher quotes in its Warnings.
  const auto text = [](const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
  };
  // The manager's own default file; on Windows wine's ProgramData, where it may exist.
  const fs::path fallback = fs::absolute(Orx::Common::GetDefaultSettingsFolder() + std::wstring(L"settings.xml"));
  const std::string tail = "; the service runs on its default settings";
  std::vector<std::string> emptyPath = {"The settings path given is empty; the default settings file \"" +
                                        text(fallback) + "\" is read instead"};
  // If the fallback file is missing, a second Warning follows the first, worded as for any other
  // missing path.
  if (!fs::exists(fallback)) emptyPath.push_back("The settings file \"" + text(fallback) + "\" does not exist" + tail);

  struct Case {
    const char* name;
    fs::path path;
    std::vector<std::string> warnings;
  };
  std::vector<Case> cases = {
      {"missing", temp / "missing.xml", {"The settings file \"" + text(temp / "missing.xml") + "\" does not exist" + tail}},
      {"a folder", temp / "folder.xml",
       {"The settings file \"" + text(temp / "folder.xml") + "\" is a directory, not a file" + tail}},
      {"empty", temp / "empty.xml",
       {"The settings file \"" + text(temp / "empty.xml") + "\" is empty: it has no \"Orx\" element" + tail}},
      {"no Orx", temp / "other.xml", {"The settings file \"" + text(temp / "other.xml") + "\" has no \"Orx\" element" + tail}},
      {"empty path", fs::path(), emptyPath},
      {"good", temp / "good.xml", {}},
  };
  // A FIFO, whose read would wait for a writer.
  const bool fifo = std::string(platform::OsName()) == "linux" &&
                    std::system(("mkfifo '" + (temp / "fifo.xml").string() + "'").c_str()) == 0;
  // The FIFO case is added only on Linux, and only if mkfifo succeeded.
  if (fifo) {
    cases.push_back({"a FIFO", temp / "fifo.xml",
                     {"The settings file \"" + text(temp / "fifo.xml") +
                      "\" is not a regular file (a pipe, a device or a socket)" + tail}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_test::LogCapture log;
    LaunchOptions options;
    options.settingsPath = c.path.wstring();
    options.pathSet = true;
    std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> root;
    std::atomic<bool> loaded{false};
    // The load runs on its own thread so that a read blocked on the FIFO cannot hang the test. The
    // loop below polls up to 500 times at 10 ms, about five seconds, before giving up.
    std::thread load([&] {
      root = LoadLaunchSettings(options);
      loaded = true;
    });
    for (int k = 0; k < 500 && !loaded; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!loaded) {
      ADD_FAILURE() << "the settings load waits on the file";
      // Opening the FIFO and writing a line releases the blocked read so that join can return;
      // timeout bounds the writer if no reader is waiting.
      std::system(("timeout 5 sh -c 'echo > \"$0\"' '" + c.path.string() + "'").c_str());  // a writer lets it go on
    }
    load.join();
    // Every case yields a tree, even with a Warning. For a non-empty path, the tree has an Orx
    // child exactly when no Warning was expected.
    ASSERT_TRUE(root);
    if (!c.path.empty()) {
      EXPECT_EQ(root->GetChild("Orx") != nullptr, c.warnings.empty());
    }
    EXPECT_EQ(Warnings(log), c.warnings);
  }
  platform::SetEnv("ORX_PROGRAMDATA", old ? saved.c_str() : nullptr);
  fs::remove_all(temp);
}


// A damaged settings file (a NUL byte before good settings, UTF-16 text) or
// one far larger than any settings is refused with what is wrong with it,
// never run on the default settings as if it held none.
TEST(ServiceLauncherTest, DamagedOrOversizedSettingsAreRefusedNotRunOnDefaults) {
  const fs::path temp =
      fs::absolute(fs::temp_directory_path() / ("orx-launch-damaged-" + std::to_string(platform::CurrentThreadId())));
  fs::remove_all(temp);
  fs::create_directories(temp);
  const std::string good = "<?xml version=\"1.0\"?>\n<Orx><OrxId>7</OrxId></Orx>\n";
  std::string utf16;
  // Each ASCII character followed by a zero byte is the little-endian UTF-16 form of the same
  // text, with no byte order mark.
  for (char c : good) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    std::string content;
    uint64_t size;  // beyond the content: a hole
    std::string reason;
  };
  const Case cases[] = {
      {"one leading NUL", std::string(1, '\0') + good, 0, "(1): the text holds a NUL byte (at octet 0): it is not UTF-8 text"},
      {"UTF-16 without a byte order mark", utf16, 0, "(1): the text is UTF-16, not UTF-8 (it holds NUL bytes)"},
      {"above 16 MiB", good, 16777217,
       ": the file holds 16777217 octets, more than the 16777216 a settings file may hold; it is not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = temp / "orxconfig.xml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    // resize_file grows the file past its content to 16777217 octets, one over the limit named in
    // the reason, so the size check is reached without writing that much data.
    if (c.size != 0) fs::resize_file(file, c.size);
    transport_test::LogCapture log;
    LaunchOptions options;
    options.settingsPath = file.wstring();
    options.pathSet = true;
    try {
      LoadLaunchSettings(options);
      ADD_FAILURE() << "the settings were taken";
    } catch (const std::exception& e) {
      // The exception text is the file's path followed directly by the reason, and no Warning is
      // logged. A damaged file is refused, not treated as one that merely lacks settings.
      EXPECT_EQ(std::string(e.what()), file.string() + c.reason);
    }
    EXPECT_EQ(Warnings(log), std::vector<std::string>{});
  }
  fs::remove_all(temp);
}

// A service that cannot be built is a start-up failure: a Fatal line and a
// failing exit status, and the run callback is never reached.
TEST(ServiceLauncherTest, StartFailureIsFatalAndFailsTheProgram) {
  transport_test::LogCapture log;
  const fs::path temp = fs::temp_directory_path() / ("orx-launch-fail-" + std::to_string(platform::CurrentThreadId()));
  fs::create_directories(temp);
  // orx.xml is never created, so loading goes on with default settings and the failure comes from
  // the factory.
  std::string settings = (temp / "orx.xml").string();
  char program[] = "orx";
  char* argv[] = {program, settings.data(), nullptr};
  bool ran = false;
  const int status = LaunchServiceWith(
      2, argv, [] { return std::shared_ptr<IServe>(); }, [&](const std::shared_ptr<IServe>&) { ran = true; });
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  Logger::Helper::Drain();
  const auto fatal = log.Matching("Failed to start the service:  The service factory returned no service");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].level, LogLevel_Fatal);
  fs::remove_all(temp);
}

}  // namespace
