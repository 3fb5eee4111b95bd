#pragma once
// zylpeer's scripts: a stand-in node's timed sends, written one per line.
//
//   [<ms>] <verb> [key=value]...        # comment
//
// <ms> is the time of the line after the run's start (0 when left out).
// Verbs:
//   listen port=<p> [ip=<a>]            a socket that prints what it receives
//   def <name> <row keys>               names a row for later rows and lists
//   row [use=<name>] <row keys>         opcode 2
//   list op=3|4|5|9 [rows=<n>,<n>...] [redundancy=<server>@<ip>:<port>,...]
//   role type=<r> action=<a> [option=1] opcode 6
//   notify id=<device> type=<r> action=<a> [option=1]       opcode 7
//   alarm state=<s> [reason=<n>] [alarmtype=<n>]            opcode 106
//   vuzresp code=<c>                    opcode 503
//   clients list=<ip>:<port>:<type>,... opcode 8
//   file path=<file>                    a file's bytes as they are
//   quit                                ends the run
// Every sending verb takes to=<ip>:<port> (the port may be @<n>: the n-th
// listen socket's), from=<ip>[:<port>] (a socket bound there; :@<n> sends
// from the n-th listen socket), and the descriptor's src, dst, seq, version
// and protocol. Row keys: id (the row's sender), type, model, devversion,
// ip, base, system, status, serial, static=<bit>,<bit>..., dynamic=...,
// vaht=1, selectable=1, active=1 (the first gateway record's replicator
// flags), orx=1.
// Repeats: every=<ms> count=<n> sends n times from the line's time on.
// for=<a>..<b> writes the line once per i from a to b with {i}, {hi} (i / 256)
// and {lo} (i % 256) replaced, and step=<ms> adds (i - a) * step to its time.
// Device ids are numbers or <site>/<server>/<peer>/<redundancy bit>.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Orx::Tools {

struct ScriptAddress {
  uint32_t ip = 0;  // host order; 0: any
  uint16_t port = 0;
  int listenIndex = -1;  // the port is that of this listen socket
};

// One line of a script, with its keys still as text.
struct ScriptLine {
  uint64_t atMs = 0;
  std::string verb;
  std::string name;  // def's
  std::map<std::string, std::string> keys;
  int lineNumber = 0;
};

// One action of a run, in time order.
struct ScriptAction {
  enum class Kind { Send, Quit };
  Kind kind = Kind::Send;
  uint64_t atMs = 0;
  ScriptAddress to;
  bool hasFrom = false;
  ScriptAddress from;
  std::vector<uint8_t> bytes;
  int lineNumber = 0;
};

struct ScriptListen {
  uint32_t ip = 0;
  uint16_t port = 0;
};

struct Script {
  std::vector<ScriptListen> listens;
  std::vector<ScriptAction> actions;  // sorted by time, stable
};

// Reads a whole script. False, with "line <n>: <reason>" in error, for a line
// it cannot use.
bool ParseScript(const std::string& text, Script& script, std::string& error);

// A device id: a number or <site>/<server>/<peer>/<redundancy bit>.
bool ParseDeviceId(const std::string& text, uint32_t& id);
// "<a>.<b>.<c>.<d>" in host order.
bool ParseIpv4(const std::string& text, uint32_t& ip);

// The opcode and sender of a datagram's descriptor; false when it has none.
bool PeekDescriptor(const uint8_t* data, std::size_t size, uint64_t& opcode, uint64_t& source);

// How `run` and `listen` print a datagram received on localPort:
// "<localPort> op=<opcode> src=<source> <address>:<port> <hex>", op and src
// "-" when the datagram has no descriptor.
std::string DescribeReceived(uint16_t localPort, const std::string& address, uint16_t port, const uint8_t* data,
                             std::size_t size);

}  // namespace Orx::Tools
