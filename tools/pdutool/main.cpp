// orx_pdutool: decodes a connectivity datagram to text and encodes text to a
// datagram.
//   orx_pdutool decode HEX...      orx_pdutool decode -f FILE
//   orx_pdutool encode [-o FILE] < members
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/pdutool/PduText.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: orx_pdutool decode HEX... | decode -f FILE | encode [-o FILE]\n");
  // Usage errors exit with 64, as do an unreadable input file and bad hex in Decode. Encode exits
  // with 65 for lines it cannot build and 73 for a failed write.
  return 64;
}

int Decode(const std::vector<std::string>& args) {
  std::vector<uint8_t> datagram;
  // The -f option is recognised only when there are exactly two arguments. Any other argument
  // list, including a lone -f, is joined and read as hex, so "decode 0a 1b" and "decode 0a1b" give
  // the same octets.
  if (args.size() == 2 && args[0] == "-f") {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", args[1].c_str());
      return 64;
    }
    datagram.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::string hex;
    for (const std::string& a : args) hex += a;
    if (!Orx::Tools::ParseHex(hex, datagram)) {
      std::fprintf(stderr, "not hex: %s\n", hex.c_str());
      return 64;
    }
  }
  Orx::Tools::DecodeReport report = Orx::Tools::DecodeDatagram(datagram.data(), static_cast<uint32_t>(datagram.size()));
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  return report.exitCode;
}

int Encode(const std::vector<std::string>& args) {
  std::string outFile;
  if (args.size() == 2 && args[0] == "-o")
    outFile = args[1];
  else if (!args.empty())
    return Usage();
  std::vector<std::string> lines;
  // All of standard input is read before BuildPdu runs. After the class line, the leaf lines may
  // come in any order.
  for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
  std::string error;
  auto pdu = Orx::Tools::BuildPdu(lines, error);
  if (!pdu) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 65;
  }
  uint32_t size = 0;
  Orx::Codec::AsnBuffer encoding = pdu->Encode(&size, 0);
  // The hex is printed to standard output even when -o is given, and before the file is written,
  // so it appears even if the write then fails.
  std::printf("%s\n", Orx::Tools::ToLowerHex(encoding.get(), size).c_str());
  if (!outFile.empty()) {
    std::ofstream out(outFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoding.get()), size);
    // The octets reach the file only when it is closed: a full disk shows there.
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", outFile.c_str());
      return 73;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // The decode command needs at least one argument; Encode checks its own arguments.
  if (command == "decode" && !args.empty()) return Decode(args);
  if (command == "encode") return Encode(args);
  return Usage();
}
