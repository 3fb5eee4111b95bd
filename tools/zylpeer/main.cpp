// zylpeer: a stand-in node of the radio network.
//
//   zylpeer send <host> <port> <file>...   sends each file as one datagram
//   zylpeer listen <port>...               prints "<local port> op=<opcode>
//                                          src=<source> <address>:<port> <hex>"
//                                          per datagram until killed
//   zylpeer run <script>|-                 a script's timed sends (ZylPeerScript.h)
//   zylpeer run <script> --until-closed    ... ending also once standard input
//                                          is closed and every send has gone out
//                                          (a test's way to end it)
//   zylpeer role-function --base-port B --device-id ID [--drop P --dup P --delay-ms N --seed S]
//                                          the device's role functions (RoleFunction.h)
// "listen" and "run" first print "ready <port>" per socket once all are bound
// (port 0: one the system picks).
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/zylpeer/RoleFunction.h"
#include "tools/zylpeer/ZylPeer.h"
#include "tools/zylpeer/ZylPeerRunner.h"
#include "tools/zylpeer/ZylPeerScript.h"

namespace {

int Usage() {
  std::cerr << "usage: zylpeer send <host> <port> <file>... | zylpeer listen <port>... | zylpeer run <script>|-"
               " | zylpeer role-function ...\n";
  return 2;
}

bool ParsePort(const char* text, uint16_t& port) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

int RunScriptFile(const std::string& path, bool untilClosed) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "zylpeer: cannot read " << path << "\n";
      return 1;
    }
    text << in.rdbuf();
  }
  Orx::Tools::Script script;
  std::string error;
  if (!Orx::Tools::ParseScript(text.str(), script, error)) {
    std::cerr << "zylpeer: " << path << ": " << error << "\n";
    return 2;
  }
  if (!untilClosed) return Orx::Tools::RunScript(script, std::cout, std::cerr);
  // The reader may still wait when the script's quit ends the run: it is left
  // to the process's end.
  static std::atomic<bool> closed{false};
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    closed.store(true);
  }).detach();
  return Orx::Tools::RunScript(script, std::cout, std::cerr, &closed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  uint16_t port = 0;
  if (command == "send" && argc >= 5 && ParsePort(argv[3], port)) {
    std::string error;
    if (!Orx::Tools::SendFiles(argv[2], port, std::vector<std::string>(argv + 4, argv + argc), error)) {
      std::cerr << "zylpeer: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "listen" && argc >= 3) {
    std::vector<uint16_t> ports;
    for (int i = 2; i < argc; ++i) {
      if (!ParsePort(argv[i], port)) return Usage();
      ports.push_back(port);
    }
    return Orx::Tools::ListenOn(ports, std::cout, std::cerr);
  }
  if (command == "run" && argc == 3) return RunScriptFile(argv[2], false);
  if (command == "run" && argc == 4 && std::string(argv[3]) == "--until-closed" && std::string(argv[2]) != "-")
    return RunScriptFile(argv[2], true);
  if (command == "role-function") return Orx::Tools::RunRoleFunctionCommand(std::vector<std::string>(argv + 2, argv + argc));
  return Usage();
}
