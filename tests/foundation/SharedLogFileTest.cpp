// The protocol between writers of one log file, each step of each writer
// scripted in one thread: every writer holds its own open of the file, as a
// process of its own would.

#include "foundation/SharedLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Orx::Common::SharedLogFile;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string shown;
  for (char c : text.str()) shown += c == '\n' ? std::string("|") : std::string(1, c);
  return shown;
}

TEST(SharedLogFileTest, WritersOfOneFileAndTheOneThatArchivesIt) {
  // Steps "<writer>.<action>", results in order:
  //   open, look, claim, aside, await: 1 or 0 (done or not); write "x": 1 or
  //   0, appending the writer's letter and a line feed; lost: the lines
  //   taken as possibly lost; size: the size the writer counts; is-open: 1
  //   or 0; release, close: nothing. "file" and "aside-file": the contents at the path and at the
  //   last aside name ("|" for each line feed); "remove": the path goes.
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the header once, by the first to open a new file",
       "A.open B.open A.write B.write A.size B.look B.size file",
       {"1", "1", "1", "1", "4", "1", "6", "H|A|B|"}},
      {"one claim at a time",
       "A.open B.open A.claim B.claim A.release B.claim",
       {"1", "1", "1", "0", "1"}},
      {"set aside: the others find a new file at their next look, the archiver waits for them",
       "A.open B.open A.write B.write A.claim A.aside B.write B.look B.lost A.await B.open B.write file aside-file",
       {"1", "1", "1", "1", "1", "1", "1", "0", "0", "1", "1", "1", "H|B|", "H|A|B|B|"}},
      {"a writer not waited for counts its lines since its last look",
       "A.open B.open B.write B.look A.claim A.aside B.write B.write A.await B.look B.lost",
       {"1", "1", "1", "1", "1", "1", "1", "1", "0", "0", "2"}},
      {"a claim on a file the path no longer names lets it go",
       "A.open B.open B.claim B.aside B.close A.claim A.is-open A.lost",
       {"1", "1", "1", "1", "0", "0", "0"}},
      {"a new file at the path is another file: let go",
       "A.open A.write B.open B.claim B.aside B.close C.open A.look A.is-open A.lost file",
       {"1", "1", "1", "1", "1", "1", "0", "0", "0", "H|"}},
      {"a claim while another holds it keeps the file",
       "A.open B.open B.claim B.aside A.claim A.is-open A.look A.is-open",
       {"1", "1", "1", "1", "0", "1", "0", "0"}},
      {"a removed file: its lines since the last look are counted",
       "A.open A.write A.look A.write A.write remove A.look A.lost A.lost",
       {"1", "1", "1", "1", "1", "0", "2", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orx_test::TempFolder folder("shared-log");
    const fs::path path = folder.Path() / "p_log.csv";
    std::map<char, std::unique_ptr<SharedLogFile>> writers;
    std::optional<fs::path> aside;
    std::vector<std::string> got;
    bool skipped = false;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step && !skipped;) {
      if (step == "file") {
        got.push_back(Content(path));
        continue;
      }
      if (step == "aside-file") {
        got.push_back(aside ? Content(*aside) : "(none)");
        continue;
      }
      if (step == "remove") {
        std::error_code ec;
        fs::remove(path, ec);
        // An open file stays where it is on some systems.
        skipped = fs::exists(path);
        continue;
      }
      const char who = step[0];
      const std::string action = step.substr(2);
      std::unique_ptr<SharedLogFile>& writer = writers[who];
      if (!writer) writer = std::make_unique<SharedLogFile>();
      std::error_code error;
      if (action == "open") {
        got.push_back(writer->Open(path, "H\n", error) ? "1" : "0");
      } else if (action == "write") {
        const std::string line = std::string(1, who) + "\n";
        got.push_back(writer->Append(line.data(), line.size(), error) ? "1" : "0");
      } else if (action == "look") {
        got.push_back(writer->Look() ? "1" : "0");
      } else if (action == "claim") {
        got.push_back(writer->ClaimArchiving() ? "1" : "0");
      } else if (action == "release") {
        writer->ReleaseArchiving();
      } else if (action == "aside") {
        aside = writer->SetAside();
        got.push_back(aside ? "1" : "0");
      } else if (action == "await") {
        got.push_back(writer->AwaitOtherWriters() ? "1" : "0");
      } else if (action == "lost") {
        got.push_back(std::to_string(writer->TakeMayBeLost()));
      } else if (action == "size") {
        got.push_back(std::to_string(writer->Size()));
      } else if (action == "close") {
        writer->Close();
      } else if (action == "is-open") {
        got.push_back(writer->IsOpen() ? "1" : "0");
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    if (skipped) {
      std::cout << "skipped: an open file cannot be removed here\n";
      continue;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
