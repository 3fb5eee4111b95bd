#pragma once
// An independent check of the codec's output: any value is described as an
// `openssl asn1parse -genconf` configuration (members by their context tags,
// SETs as SEQUENCE bodies retagged universal 17 so that openssl keeps their
// order), openssl builds the DER octets, and dumpasn1 checks an encoding.
// Only for Linux tests: it runs openssl and dumpasn1.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "connectivity/codec/AsnRecord.h"
#include "connectivity/codec/MAsnSequenceOf.h"
#include "connectivity/codec/MBitstring.h"
#include "connectivity/codec/MInt.h"
#include "connectivity/codec/MUTF8String.h"
#include "tests/connectivity/codec/CodecTestSupport.h"

namespace Orx::Codec::Testing {

class GenconfOracle {
 public:
  explicit GenconfOracle(uint64_t seed) : random_(seed) {
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("orx_codec_oracle_") + std::to_string(seed) + "_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  ~GenconfOracle() { std::filesystem::remove_all(folder_); }

  // Random values that openssl can express: ENUMERATED and BOOLEAN with the
  // top octet's high bit clear (openssl writes them signed).
  // Lists directly in the value get minElements to listElements elements,
  // lists inside those elements up to one.
  void Randomize(MASNType& value, int listElements = 3, int minElements = 0) {
    if (auto* list = dynamic_cast<MAsnSequenceOfBase*>(&value)) {
      int n = minElements + static_cast<int>(random_() % static_cast<uint64_t>(listElements - minElements + 1));
      for (int i = 0; i < n; ++i) Randomize(list->AddDefault(), 1);
    } else if (auto* number = dynamic_cast<MInt*>(&value)) {
      uint64_t v = random_() >> (8 * (random_() % 8));
      if (number->GetUniversalTag() != kUniversalInteger) v = ClearTopBit(v);
      // openssl reads a BOOLEAN back and refuses one longer than an octet.
      if (number->GetUniversalTag() == kUniversalBoolean) v &= 0x7F;
      number->setValue(v);
    } else if (auto* named = dynamic_cast<MBitstring_Named*>(&value)) {
      if (random_() % 4 == 0) return;  // never allocated
      int bits = 1 + static_cast<int>(random_() % 16);
      named->Allocate(bits);
      for (int bit = 0; bit < bits; ++bit)
        if (random_() % 3 == 0) named->SetBit(bit);
    } else if (auto* bits = dynamic_cast<MBitstring*>(&value)) {
      if (random_() % 4 == 0) return;
      int octets = 1 + static_cast<int>(random_() % 4);
      bits->Allocate(8 * octets);
      for (int bit = 0; bit < 8 * octets; ++bit)
        if (random_() % 2) bits->SetBit(bit);
      // dumpasn1 holds short bit strings to the named-bit rule of DER (no
      // trailing zero bits); a plain bit string is written as allocated.
      bits->SetBit(8 * octets - 1);
    } else if (auto* text = dynamic_cast<MUTF8String*>(&value)) {
      static const char* const pieces[] = {"a", "Z", "7", "-", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
      std::string s;
      size_t n = random_() % 12;
      if (random_() % 10 == 0) n = 130;  // the long length form
      for (size_t i = 0; i < n; ++i) s += pieces[random_() % std::size(pieces)];
      text->setValue(s.c_str());
    } else {
      value.VisitMembers(
          [&](uint32_t, const char*, MASNType& member) { Randomize(member, listElements, minElements); });
    }
  }

  // The configuration of a value at top level.
  std::string Describe(MASNType& value) {
    sections_.clear();
    next_ = 0;
    std::string top = Field(value, UniversalPrefix(value));
    return "asn1=" + top + "\n" + sections_;
  }

  // The DER octets openssl builds from a configuration; empty on failure.
  Octets Build(const std::string& config) {
    std::filesystem::path cnf = folder_ / "value.cnf", der = folder_ / "value.der";
    std::ofstream(cnf) << config;
    std::string command = "openssl asn1parse -genconf '" + cnf.string() + "' -out '" + der.string() +
                          "' -noout >'" + (folder_ / "openssl.log").string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return ReadFile(der);
  }

  // Whether dumpasn1 reads the octets with no error and no warning.
  bool DumpAsn1Clean(const Octets& octets) {
    bool clean = false;
    return RunDumpAsn1(octets, clean).find("\n0 warnings, 0 errors.") != std::string::npos && clean;
  }

  // What dumpasn1 prints for the octets, also where it finds fault with them.
  std::string DumpAsn1(const Octets& octets) {
    bool clean = false;
    return RunDumpAsn1(octets, clean);
  }

  // Whether `openssl asn1parse` walks every constructed value of the octets
  // without running past an end.
  bool OpensslParses(const Octets& octets) {
    std::filesystem::path der = WriteDer(octets);
    std::string command = "openssl asn1parse -inform DER -in '" + der.string() + "' >'" +
                          (folder_ / "openssl.log").string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
  }

 private:
  static uint64_t ClearTopBit(uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
      if ((v >> shift) & 0xFF) return v & ~(uint64_t{0x80} << shift);
    return v;
  }

  static std::string Hex(uint64_t v) {
    char out[32];
    std::snprintf(out, sizeof out, "0x%llX", static_cast<unsigned long long>(v));
    return out;
  }

  static std::string UniversalPrefix(const MASNType& value) {
    return value.GetUniversalTag() == kUniversalSet ? "IMPLICIT:17U," : "";
  }

  std::string RunDumpAsn1(const Octets& octets, bool& clean) {
    std::filesystem::path der = WriteDer(octets), log = folder_ / "dumpasn1.log";
    std::string command = "dumpasn1 -z '" + der.string() + "' >'" + log.string() + "' 2>&1";
    clean = std::system(command.c_str()) == 0;
    Octets text = ReadFile(log);
    return std::string(text.begin(), text.end());
  }

  std::filesystem::path WriteDer(const Octets& octets) {
    std::filesystem::path der = folder_ / "ours.der";
    std::ofstream(der, std::ios::binary).write(reinterpret_cast<const char*>(octets.data()),
                                               static_cast<std::streamsize>(octets.size()));
    return der;
  }

  static Octets ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Octets((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // One field's value text, after its tagging prefix.
  std::string Field(MASNType& value, const std::string& tagging) {
    if (auto* list = dynamic_cast<MAsnSequenceOfBase*>(&value)) {
      std::string name = std::string("s") + std::to_string(next_++), body;
      for (size_t i = 0; i < list->count(); ++i) {
        MASNType& element = list->ElementAt(i);
        body += std::string("e") + std::to_string(i) + "=" + Field(element, UniversalPrefix(element)) + "\n";
      }
      sections_ += "[" + name + "]\n" + body;
      return tagging + "SEQUENCE:" + name;
    }
    if (auto* number = dynamic_cast<MInt*>(&value)) {
      // BOOLEAN values other than 0 and FF are written as INTEGER content.
      const char* type = number->GetUniversalTag() == kUniversalEnumerated ? "ENUMERATED:" : "INTEGER:";
      std::string retag = number->GetUniversalTag() == kUniversalBoolean && tagging.empty() ? "IMPLICIT:1U," : "";
      return tagging + retag + type + Hex(number->getValue());
    }
    if (auto* named = dynamic_cast<MBitstring_Named*>(&value)) {
      std::string list;
      for (int bit = 0; bit < named->GetBitCount(); ++bit)
        if (named->GetBit(bit)) {
          if (!list.empty()) list += ",";
          list += std::to_string(bit);
        }
      if (list.empty()) return tagging + (tagging.empty() ? "IMPLICIT:3U," : "") + "FORMAT:HEX,OCTETSTRING:00";
      return tagging + "FORMAT:BITLIST,BITSTRING:" + list;
    }
    if (auto* bits = dynamic_cast<MBitstring*>(&value)) {
      if (!bits->HasData()) return tagging + (tagging.empty() ? "IMPLICIT:3U," : "") + "FORMAT:HEX,OCTETSTRING:00";
      std::string hex;
      for (int i = 0; i < bits->GetDataLength(); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", bits->GetData()[i]);
        hex += two;
      }
      return tagging + "FORMAT:HEX,BITSTRING:" + hex;
    }
    if (auto* text = dynamic_cast<MUTF8String*>(&value))
      return tagging + "FORMAT:UTF8,UTF8String:" + (text->getValue() ? text->getValue() : "");
    std::string name = std::string("s") + std::to_string(next_++), body;
    value.VisitMembers([&](uint32_t tag, const char* memberName, MASNType& member) {
      body += std::string(memberName) + "=" + Field(member, std::string("IMPLICIT:") + std::to_string(tag) + "C,") + "\n";
    });
    sections_ += "[" + name + "]\n" + body;
    return tagging + "SEQUENCE:" + name;
  }

  std::mt19937_64 random_;
  std::filesystem::path folder_;
  std::string sections_;
  int next_ = 0;
};

// Random values of T, encoded by the codec and built by openssl from their
// description, must be the same octets and decode back to equal values;
// dumpasn1 must find nothing wrong with them.
template <class T>
void CheckAgainstOpenssl(uint64_t seed, int rounds, int listElements = 3, int minElements = 0) {
  GenconfOracle oracle(seed);
  for (int round = 0; round < rounds; ++round) {
    T value;
    oracle.Randomize(value, listElements, minElements);
    std::string config = oracle.Describe(value);
    SCOPED_TRACE(config);
    Octets ours = EncodeOctets(value);
    Octets theirs = oracle.Build(config);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ToHex(ours), ToHex(theirs));
    bool valid = false;
    auto decoded = DecodeOctets<T>(theirs, &valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(AsnMembersEqual(*decoded, value));
    // dumpasn1 holds a top-level BOOLEAN to DER's 00 or FF; BER takes any
    // non-zero octet, and inside records dumpasn1 does not look.
    if (!std::is_same_v<T, MBool>) {
      EXPECT_TRUE(oracle.DumpAsn1Clean(ours));
    }
  }
}

}  // namespace Orx::Codec::Testing
