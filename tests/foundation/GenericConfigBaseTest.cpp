/*
 * Tests TreeConfig by loading XML text with Load and checking values, Changed signals and the
 * whole printed tree from ToString, which writes tab-indented XML after a UTF-8 declaration. Reads
 * of a missing element return the default and write it into the tree, which raises signals. Reads
 * of a present element never signal and never change the tree, even when conversion fails. Load
 * errors of every kind (malformed text, oversized files, nesting past kMaxNesting) must leave the
 * previous tree as it was. Files saved by SaveToFile are read back both by TreeConfig and, where
 * python3 is present, by an outside script.
 */
#include "foundation/GenericConfigBase.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/TreeConfig.h"
#include "tests/foundation/TestSupport.h"

namespace {

using Orx::Common::TreeConfig;
namespace pt = boost::property_tree;

// One recorded slot call: which node's slot ran, plus the key and value it received.
struct Change {
  std::string node;
  std::string key;
  boost::any value;
};

// The document element becomes a child of the returned root and is fetched with GetChild(name).
std::shared_ptr<TreeConfig> Load(const std::string& xml) {
  auto root = std::make_shared<TreeConfig>();
  root->LoadFromString(xml);
  return root;
}

TEST(GenericConfigBaseTest, GetWithDefaultWritesItAndSignalsNodeThenRoot) {
  auto root = Load("<Orx><Transports/></Orx>");
  std::shared_ptr<TreeConfig> orx = root->GetChild("Orx");
  ASSERT_TRUE(orx);
  std::vector<Change> changes;
  // Declared after changes, so both connections are cut before the vector they write to is
  // destroyed.
  boost::signals2::scoped_connection a =
      orx->Changed.connect([&](std::string k, boost::any v) { changes.push_back({"Orx", k, v}); });
  boost::signals2::scoped_connection b =
      root->Changed.connect([&](std::string k, boost::any v) { changes.push_back({"root", k, v}); });

  // OrxId is missing, so the default 0 is returned and written, which raises the signals checked
  // below.
  EXPECT_EQ(orx->Get<unsigned int>("OrxId", 0), 0u);

  // The node's signal is raised first; its forwarding slot, connected before
  // any other, raises the root's signal before the node's later slots run.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].node, "root");
  EXPECT_EQ(changes[0].key, "Orx");
  // The root's signal carries the key "Orx" and the root itself as its value.
  EXPECT_EQ(boost::any_cast<std::shared_ptr<TreeConfig>>(changes[0].value), root);
  EXPECT_EQ(changes[1].node, "Orx");
  EXPECT_EQ(changes[1].key, "OrxId");
  EXPECT_EQ(boost::any_cast<unsigned int>(changes[1].value), 0u);
  // The written default is appended after the existing Transports element.
  EXPECT_EQ(root->ToString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Orx>\n\t<Transports/>\n\t<OrxId>0</OrxId>\n</Orx>\n");

  // A second read finds the value and changes nothing.
  EXPECT_EQ(orx->Get<unsigned int>("OrxId", 5), 0u);
  // Still two entries: finding the stored value raises no signal.
  EXPECT_EQ(changes.size(), 2u);
}

TEST(GenericConfigBaseTest, ReadingsOfBooleansAndNumbers) {
  enum Kind { kBool, kUShort, kUInt, kString };
  struct Case {
    const char* name;
    const char* text;
    Kind kind;
    bool error;
    unsigned long long number;  // expected number, or 1/0 for booleans
  };
  // Among the booleans, only "TRUE" in any letter case reads true, and "yes", "1" and " TRUE" read
  // false. Among the numbers, range, sign and trailing text decide: "70000" exceeds the unsigned
  // short limit of 65535 but fits unsigned int, and "4294967296" is one past the unsigned int
  // limit.
  const Case cases[] = {
      {"TRUE in mixed case", "tRuE", kBool, false, 1},
      {"TRUE", "TRUE", kBool, false, 1},
      {"yes is false", "yes", kBool, false, 0},
      {"1 is false", "1", kBool, false, 0},
      {"TRUE after a space is false", " TRUE", kBool, false, 0},
      {"empty bool", "", kBool, true, 0},
      {"70000 too large for a port", "70000", kUShort, true, 0},
      {"70000 fits 32 bits", "70000", kUInt, false, 70000},
      {"trailing letters", "12a", kUShort, true, 0},
      {"spaces around", " 8000 ", kUShort, false, 8000},
      {"minus one port", "-1", kUShort, true, 0},
      {"minus one unsigned", "-1", kUInt, true, 0},
      {"empty number", "", kUInt, true, 0},
      {"largest port", "65535", kUShort, false, 65535},
      {"2^32", "4294967296", kUInt, true, 0},
      {"largest 32 bits", "4294967295", kUInt, false, 4294967295ull},
      {"plus sign", "+7", kUInt, false, 7},
      {"empty string", "", kString, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case, so no case sees another's writes.
    auto root = Load("<r/>");
    std::shared_ptr<TreeConfig> node = root->GetChild("r");
    // Set runs before the counter is connected, so its own signal is not counted.
    node->Set<std::string>("k", c.text);
    const std::string before = root->ToString();
    int signals = 0;
    boost::signals2::scoped_connection counter = node->Changed.connect([&](std::string, boost::any) { ++signals; });
    try {
      switch (c.kind) {
        case kBool:
          // The default is the opposite of the expected value, so a returned default would fail
          // the check.
          EXPECT_EQ(node->Get<bool>("k", c.number == 0), c.number != 0);
          break;
        case kUShort:
          // No numeric case expects 1, so the default of 1 coming back would be caught;
          // GetRequired must give the same number.
          EXPECT_EQ(node->Get<unsigned short>("k", 1), c.number);
          EXPECT_EQ(node->GetRequired<unsigned short>("k"), c.number);
          break;
        case kUInt:
          EXPECT_EQ(node->Get<unsigned int>("k", 1), c.number);
          EXPECT_EQ(node->GetRequired<unsigned int>("k"), c.number);
          break;
        case kString:
          // An element that is present with empty text yields "" rather than the default.
          EXPECT_EQ(node->Get<std::string>("k", "localhost"), c.text);
          break;
      }
      // Reached only when no conversion threw.
      EXPECT_FALSE(c.error) << "no conversion error";
    } catch (const pt::ptree_bad_data&) {
      EXPECT_TRUE(c.error) << "unexpected conversion error";
    }
    // Reading an element that exists, even when conversion fails, neither signals nor edits the
    // tree.
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(root->ToString(), before);
  }
}

TEST(GenericConfigBaseTest, WritesAndDefaultsOfEachType) {
  auto root = Load("<r/>");
  std::shared_ptr<TreeConfig> r = root->GetChild("r");
  // Each default is written when read; booleans are written as FALSE and TRUE.
  EXPECT_FALSE(r->Get<bool>("TarvixSystem", false));
  EXPECT_EQ(r->Get<unsigned short>("unicast_udp_port", 7999), 7999);
  EXPECT_EQ(r->Get<std::string>("unicast_server_address", "localhost"), "localhost");
  r->Set<bool>("Flag", true);
  EXPECT_EQ(root->ToString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\n\t<TarvixSystem>FALSE</TarvixSystem>\n"
            "\t<unicast_udp_port>7999</unicast_udp_port>\n\t<unicast_server_address>localhost</unicast_server_address>\n"
            "\t<Flag>TRUE</Flag>\n</r>\n");
}

TEST(GenericConfigBaseTest, PathsCreateMissingElementsAndUseTheFirstOfTwins) {
  auto root = Load("<r><a>1</a><k>first</k><k>second</k></r>");
  std::shared_ptr<TreeConfig> r = root->GetChild("r");
  // The dotted path creates both Outer and Inner, nested, after the existing children.
  EXPECT_EQ(r->Get<unsigned int>("Outer.Inner", 42), 42u);
  // With two k elements, the read and the Set below both use the first, and the second stays as it
  // was.
  EXPECT_EQ(r->Get<std::string>("k", ""), "first");
  r->Set<std::string>("k", "changed");
  EXPECT_EQ(root->ToString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\n\t<a>1</a>\n\t<k>changed</k>\n\t<k>second</k>\n"
            "\t<Outer>\n\t\t<Inner>42</Inner>\n\t</Outer>\n</r>\n");
}

TEST(GenericConfigBaseTest, GetRequiredOfMissingKeyThrowsPathError) {
  auto root = Load("<System Type=\"KYX\"><Key>7</Key></System>");
  std::shared_ptr<TreeConfig> system = root->GetChild("System");
  EXPECT_EQ(system->GetRequired<unsigned int>("Key"), 7u);
  EXPECT_THROW(system->GetRequired<unsigned short>("AudioReceivePort"), pt::ptree_bad_path);
  // A failed GetRequired writes nothing into the tree.
  EXPECT_EQ(root->ToString().find("AudioReceivePort"), std::string::npos);
}

TEST(GenericConfigBaseTest, Attributes) {
  auto root = Load("<Systems><System Type=\"KYX\" Name=\"a b\"/><System/></Systems>");
  std::vector<std::shared_ptr<TreeConfig>> systems = root->GetChild("Systems")->GetChildren("System");
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0]->GetAttribute("Type"), "KYX");
  EXPECT_EQ(systems[0]->GetAttribute("Name"), "a b");
  // A missing attribute, or a node with no attributes, reads as "".
  EXPECT_EQ(systems[0]->GetAttribute("Missing"), "");
  EXPECT_EQ(systems[1]->GetAttribute("Type"), "");
}

TEST(GenericConfigBaseTest, WhiteSpaceIsTrimmedAndCommentsKept) {
  auto root = Load("<a>  x  y <b/> z <!-- note --></a>");
  // An empty key reads the node's own text. Runs of white space collapse, and the text pieces
  // around the child b are joined with no space, giving "x yz".
  EXPECT_EQ(root->GetChild("a")->Get<std::string>("", "?"), "x yz");
  EXPECT_NE(root->ToString().find("<!-- note -->"), std::string::npos);

  auto empty = std::make_shared<TreeConfig>();
  // An empty tree prints only the declaration, and loading "" does not throw and keeps it so.
  EXPECT_EQ(empty->ToString(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  empty->LoadFromString("");
  EXPECT_EQ(empty->ToString(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
}

TEST(GenericConfigBaseTest, MalformedOrUnreadableInputLeavesTheTreeUnchanged) {
  orx_test::TempFolder folder("config");
  auto root = Load("<keep>1</keep>");
  const std::string before = root->ToString();

  try {
    root->LoadFromString("<open>");
    ADD_FAILURE() << "malformed XML was accepted";
  } catch (const pt::xml_parser_error& e) {
    EXPECT_EQ(e.line(), 1u);
  }
  EXPECT_EQ(root->ToString(), before);

  const std::filesystem::path malformed = folder.Path() / "malformed.xml";
  std::ofstream(malformed) << "<open>";
  try {
    root->LoadFromFile(malformed.wstring());
    ADD_FAILURE() << "a malformed file was accepted";
  } catch (const pt::xml_parser_error& e) {
    // Named, so that a log line can say which file it is.
    EXPECT_EQ(e.filename(), malformed.string());
    EXPECT_EQ(e.line(), 1u);
    EXPECT_FALSE(e.message().empty());
    // The message starts with "<path>(1): ", the file name followed by the line in parentheses.
    EXPECT_EQ(std::string(e.what()).rfind(malformed.string() + "(1): ", 0), 0u) << e.what();
  }
  EXPECT_EQ(root->ToString(), before);

  // A missing file and a folder both return false instead of throwing, and the tree is unchanged.
  EXPECT_FALSE(root->LoadFromFile((folder.Path() / "missing.xml").wstring()));
  EXPECT_FALSE(root->LoadFromFile(folder.Path().wstring())) << "a folder cannot be read as a file";
  EXPECT_EQ(root->ToString(), before);
}

// A file larger than any settings is refused before it is read, whatever it
// holds (a sparse file of gigabytes reads as NULs): the error names its size
// and the tree stays as it was. One at the bound is read.
TEST(GenericConfigBaseTest, ASettingsFileAboveTheBoundIsRefusedUnread) {
  // The bound is 16 MiB, which is 16 × 1024 × 1024 octets.
  constexpr uint64_t kBound = Orx::Common::GenericConfigBase::kMaxFileOctets;
  static_assert(kBound == 16777216);
  orx_test::TempFolder folder("config-size");
  struct Case {
    const char* name;
    uint64_t size;
    bool read;
  };
  // Exactly the bound is read, while one octet more and 3 GiB are refused.
  const Case cases[] = {{"at the bound", kBound, true}, {"one octet more", kBound + 1, false},
                        {"3 GiB", 3ull << 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = Load("<keep>1</keep>");
    const std::string before = root->ToString();
    const std::filesystem::path file = folder.Path() / "settings.xml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "<Orx><OrxId>5</OrxId></Orx>";
    // White space up to the size; beyond the bound a hole, which takes no room.
    if (c.read) {
      // Pads with spaces to exactly c.size, so the file stays well-formed XML at the bound.
      std::ofstream(file, std::ios::binary | std::ios::app) << std::string(c.size - std::filesystem::file_size(file), ' ');
    } else {
      std::filesystem::resize_file(file, c.size);
    }
    ASSERT_EQ(std::filesystem::file_size(file), c.size);
    // Timing the load shows that a refused file is not scanned.
    const auto began = std::chrono::steady_clock::now();
    try {
      EXPECT_TRUE(root->LoadFromFile(file.wstring()));
      EXPECT_TRUE(c.read) << "read";
      EXPECT_EQ(root->GetChild("Orx")->Get<unsigned int>("OrxId", 0), 5u);
    } catch (const pt::xml_parser_error& e) {
      EXPECT_FALSE(c.read) << e.what();
      EXPECT_EQ(e.filename(), file.string());
      // The message gives the actual size, for example 16777217 for the one-octet-over case.
      EXPECT_EQ(e.message(), "the file holds " + std::to_string(c.size) +
                                 " octets, more than the 16777216 a settings file may hold; it is not read");
      EXPECT_EQ(root->ToString(), before);
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "refused at once";
    }
    std::filesystem::remove(file);
  }
}

TEST(GenericConfigBaseTest, GetOrReportNamesTheElementAndItsTextInsteadOfThrowing) {
  orx_test::RecordCapture capture;
  // Three top-level elements under the root, read directly through the root.
  auto root = Load("<Flag/><Port>-1</Port><Id> 12 </Id>");
  // An unusable value returns nullopt and logs one Error naming the element and its text; the
  // caller's note ends that line.
  EXPECT_EQ(root->GetOrReport<bool>("Flag", true, "the bridge is not rebuilt"), std::nullopt);
  EXPECT_EQ(root->GetOrReport<unsigned short>("Port", 8000, "using 8000"), std::nullopt);
  // The text " 12 " is trimmed and converted without a report.
  EXPECT_EQ(root->GetOrReport<unsigned int>("Id", 0, "unused"), std::optional<unsigned int>(12));
  EXPECT_EQ(root->GetOrReport<bool>("Missing", true, "unused"), std::optional<bool>(true));
  // The missing element's default was written as TRUE by the GetOrReport above.
  EXPECT_EQ(root->GetRequired<std::string>("Missing"), "TRUE") << "a missing element gets its default written";
  // Drained first so that queued records reach the capture before they are read.
  Logger::Helper::Drain();
  std::vector<std::string> errors;
  for (const orx_test::Record& r : capture.Records()) {
    if (r.level == LogLevel_Error) errors.push_back(r.message);
  }
  const std::vector<std::string> want = {
      "Unusable setting \"Flag\" holds \"\" (conversion of data to type \"bool\" failed); the bridge is not rebuilt",
      "Unusable setting \"Port\" holds \"-1\" (conversion of data to type \"unsigned short\" failed); using 8000",
  };
  EXPECT_EQ(errors, want);
}

// Port 0 would bind or reach a port chosen at random: refused as "-1" is.
TEST(GenericConfigBaseTest, APortOfZeroIsRefusedLikeATextThatDoesNotConvert) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no element
    std::optional<unsigned short> want;
    // Ports 0 and 00 are refused just as the text -1 is.
    const char* error;  // the Error line of GetPortOrReport, "" none
  };
  const Case cases[] = {
      {"zero", "0", std::nullopt,
       "Unusable setting \"Port\" holds \"0\" (port 0 is no fixed port: the system would choose one at random, which "
       "no peer can reach); using 8000"},
      {"zeros with spaces", " 00 ", std::nullopt, "Unusable setting \"Port\" holds \"00\" (port 0 is no fixed port"},
      {"minus one", "-1", std::nullopt,
       "Unusable setting \"Port\" holds \"-1\" (conversion of data to type \"unsigned short\" failed); using 8000"},
      {"one", "1", 1, ""},
      {"largest", "65535", 65535, ""},
      {"missing", nullptr, 8000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orx_test::RecordCapture capture;
    // A null text builds <r/>, so that Port is missing.
    const std::string xml = c.text ? std::string("<r><Port>") + c.text + "</Port></r>" : "<r/>";
    // Two identical trees, so each of the two calls starts from the same XML.
    const auto first = Load(xml);
    const auto second = Load(xml);
    std::shared_ptr<TreeConfig> required = first->GetChild("r");
    try {
      // GetRequiredPort either returns the port or throws ptree_bad_data for refused text; for a
      // missing element it throws ptree_bad_path.
      EXPECT_EQ(std::optional<unsigned short>(required->GetRequiredPort("Port")), c.want);
    } catch (const pt::ptree_bad_data&) {
      EXPECT_FALSE(c.want) << "refused";
    } catch (const pt::ptree_bad_path&) {
      EXPECT_EQ(c.text, nullptr) << "only a missing element is no path";
    }
    EXPECT_EQ(second->GetChild("r")->GetPortOrReport("Port", 8000, "using 8000"), c.want);
    Logger::Helper::Drain();
    std::vector<std::string> errors;
    for (const orx_test::Record& r : capture.Records()) {
      if (r.level == LogLevel_Error) errors.push_back(r.message);
    }
    // An empty error means no Error record is expected. Otherwise exactly one must start with the
    // given text; for example, " 00 " is reported trimmed as "00".
    if (*c.error == '\0') {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
  }
}

// Joins `times` copies; zero copies give an empty string.
std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Nested(2) gives <e><e>x</e></e>.
std::string Nested(std::size_t depth, const std::string& inner = "x") {
  return Repeated("<e>", depth) + inner + Repeated("</e>", depth);
}

// Ordinary settings with `middle` between their first and last elements.
std::string Settings(const std::string& middle) {
  // The final System with Key 11 lies after `middle`, so reading it shows that parsing went past
  // the construct.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Orx>\n\t<OrxId>1</OrxId>\n" + middle +
         "\n\t<Systems><System Type=\"KYX\"><Key>11</Key></System></Systems>\n</Orx>\n";
}

// Deep enough to overflow the stack of a reader that recurses per element.
constexpr std::size_t kStackBreakingDepth = 300000;

TEST(GenericConfigBaseTest, NestingDeeperThanTheLimitIsRefusedWhateverComesBeforeIt) {
  // The refusal text checked below names 256 levels.
  const std::size_t limit = TreeConfig::kMaxNesting;
  // Built once and reused by the cases that need a deep but closed run.
  const std::string deep = Nested(kStackBreakingDepth);
  enum Outcome { kAccepted, kTooDeep, kMalformed };
  struct Case {
    const char* name;
    std::string xml;
    Outcome outcome;
  };
  // kMalformed means the load is refused with a parse error other than the nesting one.
  const Case cases[] = {
      {"at the limit", Nested(limit), kAccepted},
      {"one deeper", Nested(limit + 1), kTooDeep},
      {"empty elements written <e/> open no level", Nested(limit, "<s/><s k='a'/><s />"), kAccepted},
      {"a '/>' in quotes does not close the tag", Nested(limit, "<s k=\"/>\" l='/'>x</s>"), kTooDeep},
      {"markup in comments, CDATA, instructions, a document type and attribute values does not nest",
       "<!DOCTYPE r [<!ENTITY q \"<a>\">]>" +
           Nested(limit, "<!-- <a><a><a> --><![CDATA[<a><a>]]><?pi <a> ?><b k='<a>' l=\"/>\"/><c/>"),
       kAccepted},
      {"deep and never closed", Settings(Repeated("<a>", kStackBreakingDepth)), kTooDeep},
      {"deep and closed", Settings(deep), kTooDeep},
      // What a scanner that skips a construct its own way would not see.
      {"an unknown declaration left open: the attack", Settings("<![ >" + Repeated("<a>", kStackBreakingDepth) + "]>"),
       kMalformed},
      {"an unknown declaration", Settings("<![ >" + deep + "]>"), kMalformed},
      {"a document type with brackets in quotes",
       "<!DOCTYPE r [<!ENTITY q \"[\"> <!ENTITY p \"]>\">]>" + Settings(deep), kTooDeep},
      {"an instruction holding '>'", Settings("<?pi a > <b> ?>" + deep), kTooDeep},
      {"a comment holding '>' and '<'", Settings("<!-- > <b> -->" + deep), kTooDeep},
      {"CDATA holding ']>' and '<'", Settings("<x><![CDATA[ ]> <b> ]]></x>" + deep), kTooDeep},
      {"an attribute value holding '>' and '<'", Settings("<x k=\"> <b>\" l='<!--'/>" + deep), kTooDeep},
      // What such constructs hold is no nesting.
      {"deep nesting in a comment", Settings("<!--" + deep + "-->"), kAccepted},
      {"deep nesting in CDATA", Settings("<x><![CDATA[" + deep + "]]></x>"), kAccepted},
      {"deep nesting in an instruction", Settings("<?pi " + deep + "?>"), kAccepted},
      {"deep nesting in a document type", "<!DOCTYPE r [<!ENTITY q \"" + deep + "\">]>" + Settings(""), kAccepted},
      {"deep nesting in an attribute value", Settings("<x k='" + deep + "'/>"), kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = Load("<keep>1</keep>");
    const std::string before = root->ToString();
    try {
      root->LoadFromString(c.xml);
      EXPECT_EQ(c.outcome, kAccepted);
    } catch (const pt::xml_parser_error& e) {
      EXPECT_NE(c.outcome, kAccepted) << e.what();
      // A kTooDeep case must fail with the nesting message, and a kMalformed case with any other.
      const bool tooDeep = std::string(e.what()).find("nested deeper than 256 levels") != std::string::npos;
      EXPECT_EQ(tooDeep, c.outcome == kTooDeep) << e.what();
      // Every refusal keeps the earlier tree.
      EXPECT_EQ(root->ToString(), before);
      continue;
    }
    // The settings after the construct are read.
    if (std::shared_ptr<TreeConfig> orx = root->GetChild("Orx")) {
      EXPECT_EQ(orx->Get<std::string>("Systems.System.Key", ""), "11");
    }
  }
}

// The file the programs read: refused with an error that names it and the
// line of the declaration, and no crash.
TEST(GenericConfigBaseTest, SettingsFileWithDeepNestingBehindADeclarationIsRefused) {
  orx_test::TempFolder folder("config");
  const std::filesystem::path file = folder.Path() / "orxconfig.xml";
  std::ofstream(file) << Settings("<![ >" + Repeated("<a>", kStackBreakingDepth) + "]>");
  auto root = std::make_shared<TreeConfig>();
  try {
    root->LoadFromFile(file.wstring());
    ADD_FAILURE() << "accepted";
  } catch (const pt::xml_parser_error& e) {
    EXPECT_EQ(e.filename(), file.string());
    EXPECT_EQ(e.line(), 4u) << e.what();
  }
}

TEST(GenericConfigBaseTest, SavedFileReadsBackWithElementTree) {
  orx_test::TempFolder folder("config");
  auto root = Load(
      "<Orx Version=\"2\"><!-- a comment --><Transports><unicast_udp_port>7999</unicast_udp_port></Transports>"
      "<Systems><System Type=\"KYX\"><Key>1</Key></System><System Type=\"JOV\"/></Systems></Orx>");
  std::shared_ptr<TreeConfig> orx = root->GetChild("Orx");
  // The value holds <, & and both quote marks, so saving must escape them and reading must restore
  // them.
  orx->Set<std::string>("Name", "a<b & \"c\" 'd'");
  // Reading the missing TarvixSystem writes its default, TRUE, into Systems before the save.
  orx->Get<bool>("Systems.TarvixSystem", true);
  const std::filesystem::path file = folder.Path() / "saved.xml";
  ASSERT_TRUE(root->SaveToFile(file.wstring()));

  // Read back by this tree first ...
  auto again = std::make_shared<TreeConfig>();
  ASSERT_TRUE(again->LoadFromFile(file.wstring()));
  // Loading the saved file reproduces the same printed tree.
  EXPECT_EQ(again->ToString(), root->ToString());

  // ... and by an independent reader.
  ORX_SKIP_WITHOUT("python3");
  std::string output;
  ASSERT_TRUE(orx_test::RunCommand(
      orx_test::Quote(orx_test::Python3()) + " " + orx_test::Quote(orx_test::OracleScript("xml_elements.py")) + " " +
          orx_test::Quote(file.string()),
      &output))
      << output;
  // The listing has no line for the comment, keeps both System elements in order, and shows Name
  // and TarvixSystem where they were appended, with the special characters restored.
  EXPECT_EQ(output,
            "Orx= @Version=2\n"
            "Orx/Transports=\n"
            "Orx/Transports/unicast_udp_port=7999\n"
            "Orx/Systems=\n"
            "Orx/Systems/System= @Type=KYX\n"
            "Orx/Systems/System/Key=1\n"
            "Orx/Systems/System= @Type=JOV\n"
            "Orx/Systems/TarvixSystem=TRUE\n"
            "Orx/Name=a<b & \"c\" 'd'\n");
}

}  // namespace
