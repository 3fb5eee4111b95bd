// orx_media_gateway: a stand-in media gateway of one radio system.
//
//   orx_media_gateway --type KYX|JOV|QOM --local ADDR:PORT --bridge ADDR:PORT [--record FILE]
//
// Commands on standard input, one a line:
//   play group|private SOURCE TARGET [bursts=N] [tag=N] [callid=N] [system=N]
//        [privacy] [emergency] [noheader] [noterminator]
//   quit
// Standard output: "ready PORT" once the socket is bound, "played N" when a
// transmission has been sent, "received N" at the end. Every received packet
// is written as one CSV line to the record file.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tools/mediagw/MediaGateway.h"

namespace {

using Orx::Tools::MediaGateway;
using udp = boost::asio::ip::udp;

// Say is called from the main thread (ready, errors, received) and from the io thread (played), so
// each line is written whole under this lock.
std::mutex outputMutex;

void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

bool ParseEndpoint(const std::string& text, udp::endpoint& out) {
  // The last colon splits the address from the port; make_address_v4 then accepts only dotted IPv4
  // addresses.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec) return false;
  try {
    // stoi reads a leading number and ignores the rest, so "5000x" gives port 5000; an empty or
    // non-numeric port throws and is rejected.
    const int port = std::stoi(text.substr(colon + 1));
    if (port < 0 || port > 65535) return false;
    out = udp::endpoint(address, static_cast<unsigned short>(port));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Parses a play command into a transmission; false with the reason.
bool ParsePlay(std::istringstream& in, Orx::Tools::TransmissionPlan& plan, std::string& error) {
  std::string kind;
  in >> kind;
  if (kind != "group" && kind != "private") {
    error = "expected group or private";
    return false;
  }
  plan.privateCall = kind == "private";
  if (!(in >> plan.sourceId >> plan.targetId)) {
    error = "expected source and target ids";
    return false;
  }
  std::string option;
  while (in >> option) {
    const auto eq = option.find('=');
    const std::string name = option.substr(0, eq);
    unsigned long value = 0;
    // An option without "=" leaves value at 0, so a bare "bursts" asks for no voice bursts, and
    // "privacy=5" still only sets privacy.
    if (eq != std::string::npos) {
      try {
        value = std::stoul(option.substr(eq + 1));
      } catch (const std::exception&) {
        error = "bad number in " + option;
        return false;
      }
    }
    // Values are narrowed to the field's type, so tag=300 is stored as 44.
    if (name == "bursts") plan.voiceBursts = static_cast<unsigned>(value);
    else if (name == "tag") plan.tag = static_cast<uint8_t>(value);
    else if (name == "callid") plan.callId = static_cast<uint32_t>(value);
    else if (name == "system") plan.systemNumber = static_cast<uint16_t>(value);
    else if (name == "privacy") plan.privacy = true;
    else if (name == "emergency") plan.emergency = true;
    else if (name == "noheader") plan.header = false;
    else if (name == "noterminator") plan.terminator = false;
    else {
      error = "unknown option " + option;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string type, localText, bridgeText, recordPath;
  // Arguments are read in name and value pairs; an unknown name skips its value, and a lone
  // trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--type") type = argv[i + 1];
    else if (name == "--local") localText = argv[i + 1];
    else if (name == "--bridge") bridgeText = argv[i + 1];
    else if (name == "--record") recordPath = argv[i + 1];
  }
  const auto layout = Orx::Tools::ParseMediaLayout(type);
  udp::endpoint local, bridge;
  if (!layout || !ParseEndpoint(localText, local) || !ParseEndpoint(bridgeText, bridge)) {
    std::cerr << "usage: orx_media_gateway --type KYX|JOV|QOM --local ADDR:PORT --bridge ADDR:PORT [--record FILE]\n";
    return 2;
  }

  std::ofstream record;
  if (!recordPath.empty()) {
    record.open(recordPath);
    if (!record) {
      std::cerr << "cannot write " << recordPath << "\n";
      return 2;
    }
    // The header is flushed at once, so the file holds it even if no packet ever arrives.
    if (!(record << Orx::Tools::CsvHeader() << "\n" << std::flush)) {
      std::cerr << "cannot write " << recordPath << "\n";
      return 2;
    }
  }

  boost::asio::io_context io;
  // The guard keeps io.run from returning while nothing is pending; releasing it at shutdown lets
  // run return once Close's handlers are done.
  auto work = boost::asio::make_work_guard(io);
  MediaGateway gateway(io, *layout, local, bridge);
  std::atomic<std::size_t> received{0};
  // The sink runs on the io thread; received is read on the main thread only after the join.
  gateway.SetRecordSink([&](const Orx::Tools::PacketRecord& r) {
    ++received;
    // A record that cannot be written any more says so once, not silently.
    if (record && !(record << Orx::Tools::ToCsv(r) << "\n" << std::flush)) {
      std::cerr << "cannot write " << recordPath << "; recording stops\n";
    }
  });
  std::string error;
  // Open runs before the io thread exists; the receive it arms waits in the io_context until run
  // starts.
  if (!gateway.Open(&error)) {
    std::cerr << "cannot bind " << localText << ": " << error << "\n";
    return 1;
  }
  std::thread ioThread([&io] { io.run(); });
  // The port is read from the bound socket, so --local with port 0 reports the port the system
  // picked.
  Say("ready " + std::to_string(gateway.LocalEndpoint().port()));

  std::string line;
  // End of input ends the loop the same way quit does.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    if (!(in >> command)) continue;
    if (command == "quit") break;
    if (command != "play") {
      Say("error unknown command " + command);
      continue;
    }
    Orx::Tools::TransmissionPlan plan;
    plan.layout = *layout;
    if (!ParsePlay(in, plan, error)) {
      Say("error " + error);
      continue;
    }
    // Play is posted because the gateway is only touched on the io thread; plan is captured by
    // copy because the loop's plan is gone before the handler runs.
    boost::asio::post(io, [&gateway, plan] {
      gateway.Play(Orx::Tools::BuildTransmission(plan),
                   [](std::size_t n) { Say("played " + std::to_string(n)); });
    });
  }

  // Close runs on the io thread and cancels the socket and the timer; queued plays that have not
  // finished never print played.
  boost::asio::post(io, [&gateway] { gateway.Close(); });
  work.reset();
  ioThread.join();
  // Counts every datagram that reached the sink, whether or not a record file was given or its
  // write succeeded.
  Say("received " + std::to_string(received.load()));
  return 0;
}
