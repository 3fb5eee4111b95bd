#pragma once
// Runs a zylpeer script: opens its listen sockets, prints "ready <port>" for
// each once all are bound, then sends each action at its time and prints
// every datagram received (DescribeReceived), one line each, until the
// script's quit, or, without listen sockets, until its last send. At the end
// it prints what its listen sockets hold still.

#include <atomic>
#include <ostream>
#include <vector>

#include "tools/zylpeer/ZylPeerScript.h"

namespace Orx::Tools {

// 0 when the run ended by its script (or by stop becoming true once every
// send of the script has gone out); 1 when a
// listen socket could not be opened. A send that fails is written to err and
// the run goes on.
int RunScript(const Script& script, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop = nullptr);

// Listens on every port at once, printing each datagram as `run` does, until
// stop becomes true (never when null).
int ListenOn(const std::vector<uint16_t>& ports, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* stop = nullptr);

}  // namespace Orx::Tools
