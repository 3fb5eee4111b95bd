// The console programs with a terminal on standard input: a pseudo-terminal
// stands in for the operator's console.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/Logger.h"
#include "framework/BaseService.h"
#include "framework/MessagePriorityMap.h"
#include "framework/PriorityMessageService.h"
#include "framework/ServiceLauncher.h"
#include "platform/Platform.h"
#include "tests/framework/StopLatch.h"
#include "tests/framework/TransportTestSupport.h"
#include "tools/broker/BusRequests.h"

namespace {

// A pseudo-terminal whose terminal side replaces standard input while it lives.
class TerminalOnStdin {
 public:
  TerminalOnStdin() : terminal_(platform::PutTerminalOnStdin()) {}
  ~TerminalOnStdin() {
    if (terminal_) platform::RestoreStdin(*terminal_);
  }
  bool Ready() const { return terminal_.has_value(); }
  void Type(const std::string& line) { ASSERT_TRUE(platform::TypeIntoTerminal(*terminal_, line + "\n")); }

 private:
  std::optional<platform::StdinTerminal> terminal_;
};

// Waits until stopped; its Stop lingers before it returns, as a service's
// teardown of its work does.
class SlowStoppingService : public transport_test::FakeService {
 public:
  void Wait() override { stopped_.Wait(); }
  bool Stop(bool) override {
    stopped_.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  }

 private:
  StopLatch stopped_;
};

TEST(LinuxConsoleTest, AfterQuitTheCallerIsTheLastHolderOfTheService) {
  TerminalOnStdin terminal;
  if (!terminal.Ready()) GTEST_SKIP() << "no pseudo-terminal available";
  Logger::ScopedHolder logger;
  auto service = std::make_shared<SlowStoppingService>();
  std::thread typist([&terminal] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    terminal.Type("quit");
  });
  RunConsole(service);
  typist.join();
  EXPECT_EQ(service.use_count(), 1) << "the console reader still holds the service";
}

class ExitingService : public BaseService {
 public:
  explicit ExitingService(BaseServiceTimings timings) : BaseService(timings) {}
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 3; }
  std::vector<int> GetCategories() const override { return {6}; }
  void Start() override {}

 private:
  std::string name_ = "exiting_service";
};

// The program is ended from inside: a death test's child runs it.
void RunUntilTheShutdownEndsTheProcess() {
  TerminalOnStdin terminal;
  if (!terminal.Ready()) std::_Exit(0);
  // Ends a process whose end never comes, so the test fails instead of hanging.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(3);
  }).detach();
  Logger::ScopedHolder logger;
  auto service = std::make_shared<ExitingService>(BaseServiceTimings{15000, 500});
  auto decorator = std::make_shared<PriorityMessageService>(service, std::make_unique<MessagePriorityMap>());
  decorator->Launch();
  auto shutdown = std::make_shared<BusRequests::Shutdown>();
  shutdown->ExitProcess = true;
  decorator->HandleMessage(shutdown);
  // The console reader now waits for a line while the kill delay runs out.
  RunConsole(decorator);
  std::_Exit(4);  // the service thread never ends of itself
}

TEST(LinuxConsoleTest, ShutdownWithItsExitFlagEndsTheProcessWhileTheConsoleWaitsForInput) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(RunUntilTheShutdownEndsTheProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
