// Linux behaviour of the service host's platform layer: what a child
// inherits, controls after the dispatcher's end, how an argument text is
// split, and the system's error texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ServiceHostTestSupport.h"
#include "foundation/SharedBuffer.h"
#include "messages/MessageCodec.h"
#include "servicehost/OrxWindowsMicroservice.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/ServiceControl.h"

using namespace servicehost_test;

namespace {

// Both globals exist because StartChildren is handed to RunServiceDispatcher as a plain function
// and can capture nothing. The test sets them before the dispatcher runs and resets the controller
// when it ends.
FakeInstall* g_install = nullptr;
std::shared_ptr<TestController> g_controller;

// Runs where the host's children are started: on a thread of the service
// main, whose signal mask the dispatcher set.
void StartChildren(uint32_t, wchar_t**) {
  // One native program and one Java role are launched so that both kinds of child write a record.
  // The two records are awaited here, inside the service main, so they exist by the time the
  // dispatcher returns and the test reads them.
  g_controller->LaunchExe(g_controller->GetStreamingServerPath(), g_controller->GetStreamingServerPath().parent_path());
  g_controller->LaunchJar("broker");
  g_install->WaitForRecords(2);
}

TEST(LinuxServiceHostTest, ChildrenInheritNoDescriptorNoMaskAndNoSession) {
  FakeInstall install;
  g_install = &install;
  g_controller = std::make_shared<TestController>(ShortTimings(), install.Install(),
                                                  std::make_shared<RecordingReporter>(), [](int) {});
  // Not close-on-exec, as the bus sockets are not.
  std::FILE* inherited = std::fopen((install.Install() / "open.txt").c_str(), "w");
  ASSERT_NE(inherited, nullptr);
  // The file stays open through both launches. A child that inherited descriptors would list its
  // number in "fds".
  ASSERT_EQ(platform::RunServiceDispatcher(L"Tarvix ORX", StartChildren), 0);
  std::fclose(inherited);
  const auto records = install.Records();
  ASSERT_EQ(records.size(), 2u);
  for (auto record : records) {
    SCOPED_TRACE(record["role"]);
    // A session id equal to the process id means each child leads a session of its own.
    EXPECT_EQ(record["sid"], record["pid"]);
    // A blocked-signal mask with every bit clear: the mask the dispatcher set on the launching
    // thread is not passed on.
    EXPECT_EQ(record["sigblk"], "0000000000000000");
    // Only the characters of 0, 1, 2 and commas may appear, so a listed descriptor such as 3 fails
    // the check.
    EXPECT_EQ(record["fds"].find_first_not_of("012,"), std::string::npos) << record["fds"];
  }
  // Ends the children so none outlives the test, then drops the global's share of the controller.
  g_controller->KillAllRunningProccesses();
  g_controller.reset();
}

void ReturnAtOnce(uint32_t, wchar_t**) {}

// What main does once the dispatcher has returned, with every control
// signal arriving then.
void ControlsAfterTheDispatcherReturned() {
  // Exit code 3 marks a failed dispatcher and skips exit handlers, so it cannot be confused with
  // the 0 the test wants. After that, each control signal is raised in turn, and exit(0) is
  // reached only if none of them ended the process first.
  if (platform::RunServiceDispatcher(L"Tarvix ORX", ReturnAtOnce) != 0) std::_Exit(3);
  for (int control : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) std::raise(control);
  std::exit(0);
}

TEST(LinuxServiceHostTest, ControlsAfterTheDispatcherReturnedLeaveTheExitStatus) {
  // The threadsafe style runs the death test in a fresh run of the test binary, not in a fork of
  // this process with its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ControlsAfterTheDispatcherReturned(), ::testing::ExitedWithCode(0), "");
}

TEST(LinuxServiceHostTest, ArgumentTextSplitByTheWindowsRules) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Traced case: a\\"b c" d. Two backslashes before a quote give one backslash, and the quote then
  // opens a quoted part, giving "a\b c" and "d". One backslash before a quote escapes it (a"b). A
  // backslash not before a quote stays as it is. A doubled quote inside a quoted part gives a
  // literal quote. Empty or blank text gives no argument, and "" gives one empty argument.
  const Case cases[] = {
      {" -jar \"/opt/ORX/Launcher/launcher.jar\" broker", {"-jar", "/opt/ORX/Launcher/launcher.jar", "broker"}},
      {" -cp \"a b/*:c\" x start", {"-cp", "a b/*:c", "x", "start"}},
      {"", {}},
      {"   \t ", {}},
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\b", {"a\\b"}},
      {"\"\"", {""}},
      {"\"a\"\"b\"", {"a\"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::SplitWindowsCommandLine(c.text), c.want);
  }
}

TEST(LinuxServiceHostTest, ErrorTextsAreTheSystemsOwn) {
  TempFolder folder("strerror");
  for (uint32_t code : {2u, 5u}) {
    const std::string out = (folder.Path() / "text.txt").string();
    const std::string command =
        "python3 -c 'import os; print(os.strerror(" + std::to_string(code) + "), end=\"\")' > " + out;
    // Any nonzero status of the command skips the test, not only a missing interpreter.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 not available";
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    // The expected text is the system's own strerror text, after the fixed prefix with its two
    // spaces.
    EXPECT_EQ(OrxWindowsServiceController::DescribeError(code),
              "ErrorCode: " + std::to_string(code) + "  ErrorDescription: " + text.str());
  }
}

}  // namespace

#if defined(ORX_FLATC) && defined(ORX_TEST_SCHEMA)
// flatc reads the two messages only the host sends: ShutdownRequest with no
// field written, QueryServiceInfo as an empty table.
TEST(LinuxServiceHostTest, FlatcReadsTheHostsOwnMessages) {
  TempFolder folder("flatc");
  std::vector<IServe::MessagePtr> sent;
  auto service = std::make_shared<Orx::Service::WindowsService::OrxWindowsMicroservice>();
  service->SetSendFunction([&sent](const IServe::MessagePtr& m) { sent.push_back(m); });
  service->Start();
  service->PollWebServer();
  // Start then one poll sends the QueryServiceInfo, and the shutdown request follows it, so
  // sent[0] and sent[1] match the case pairs in order.
  service->SendShutdownRequest();
  ASSERT_EQ(sent.size(), 2u);
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"query", "\"type\":24,"},
      {"query", "\"category_type\":\"Service\",\"category\":{\"message_type\":\"QueryServiceInfo\",\"message\":{}}"},
      {"shutdown request", "\"type\":40,"},
      {"shutdown request",
       "\"category_type\":\"System\",\"category\":{\"message_type\":\"ShutdownRequest\",\"message\":{}}"},
  };
  for (std::size_t k = 0; k < 2; ++k) {
    const SharedBuffer buffer = Orx::Message::Messages::MessageCodec::Encode(*sent[k]);
    const auto bin = folder.Path() / "message.bin";
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(GetBufferData(buffer)),
               static_cast<std::streamsize>(GetBufferSize(buffer)));
    // With --raw-binary, flatc reads a buffer that has no file identifier. It writes message.json
    // into the folder, named after the binary's stem.
    const std::string command = std::string(ORX_FLATC) + " --json --strict-json --raw-binary -o " +
                                folder.Path().string() + " " + ORX_TEST_SCHEMA + " -- " + bin.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(folder.Path() / "message.json");
    std::stringstream read;
    read << file.rdbuf();
    std::string json = read.str();
    // Removing spaces and newlines makes the match independent of flatc's layout; the expected
    // snippets hold neither.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == ' ' || c == '\n'; }), json.end());
    // Cases 2k and 2k+1 belong to message k.
    for (std::size_t c = 2 * k; c < 2 * k + 2; ++c) {
      SCOPED_TRACE(cases[c].name);
      EXPECT_NE(json.find(cases[c].want), std::string::npos) << json;
    }
  }
}
#endif
