/*
 * Carries out a parsed script on a single thread with Boost.Asio. Go binds the listen sockets and
 * keeps one receive pending on each. It also arms a timer that fires at each due action and a 20
 * ms poll of the stop flag. Receives print through DescribeReceived and re-arm themselves, and
 * each send picks or binds its own source socket. Finish ends the run: it cancels the timers and
 * pending receives, prints what the listen sockets still hold, closes them and stops the
 * io_context so that Go returns.
 */
#include "tools/zylpeer/ZylPeerRunner.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace Orx::Tools {

namespace {

using udp = boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Builds an endpoint from a host-order address; an ip of 0 gives the any address.
udp::endpoint Endpoint(uint32_t ip, uint16_t port) { return udp::endpoint(boost::asio::ip::address_v4(ip), port); }

// One run on one thread: receives, timed sends and the stop check all go
// through the io_context, so nothing here needs a lock.
class Run {
 public:
  // stop may be null; WatchStop then never arms, and only the script can end the run. m_io is
  // declared before both timers, so it exists when they are built on it.
  Run(const Script& script, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop)
      : m_script(script), m_out(out), m_err(err), m_stop(stop), m_timer(m_io), m_stopTimer(m_io) {}

  // Every listen socket is bound before the first "ready" line, so a failed bind returns 1 with no
  // ready line printed. A port of 0 gets a port chosen by the system, and the ready line shows the
  // bound one so that a test can learn it.
  int Go() {
    for (const ScriptListen& listen : m_script.listens) {
      auto socket = std::make_unique<udp::socket>(m_io);
      boost::system::error_code ec;
      socket->open(udp::v4(), ec);
      if (!ec) socket->bind(Endpoint(listen.ip, listen.port), ec);
      if (ec) {
        m_err << "zylpeer: cannot listen on " << listen.port << ": " << ec.message() << std::endl;
        return 1;
      }
      m_listens.push_back(std::move(socket));
    }
    for (const auto& socket : m_listens) m_out << "ready " << socket->local_endpoint().port() << std::endl;
    // 65536 bytes per socket holds any UDP datagram, so none is cut short.
    m_buffers.resize(m_listens.size(), std::vector<uint8_t>(65536));
    m_from.resize(m_listens.size());
    for (std::size_t i = 0; i < m_listens.size(); ++i) Receive(i);
    // Action times count from this point, after binding and the ready lines.
    m_start = Clock::now();
    ScheduleNext();
    WatchStop();
    m_io.run();
    return 0;
  }

 private:
  // Each socket always has one receive pending, because the handler prints and then re-arms.
  // operation_aborted comes from Finish cancelling the socket and ends the chain; any other error
  // is skipped and the receive is re-armed.
  void Receive(std::size_t i) {
    m_listens[i]->async_receive_from(boost::asio::buffer(m_buffers[i]), m_from[i],
                                     [this, i](const boost::system::error_code& ec, std::size_t size) {
                                       if (ec == boost::asio::error::operation_aborted) return;
                                       if (!ec) {
                                         m_out << DescribeReceived(m_listens[i]->local_endpoint().port(),
                                                                   m_from[i].address().to_string(), m_from[i].port(),
                                                                   m_buffers[i].data(), size)
                                               << std::endl;
                                       }
                                       Receive(i);
                                     });
  }

  // The timer always waits for the next unsent action only, and the handler re-arms it, so exactly
  // one wait is pending while actions remain.
  void ScheduleNext() {
    if (m_next == m_script.actions.size()) {
      // Nothing left to send: a run without listen sockets is done.
      if (m_listens.empty()) Finish();
      return;
    }
    m_timer.expires_at(m_start + std::chrono::milliseconds(m_script.actions[m_next].atMs));
    m_timer.async_wait([this](const boost::system::error_code& ec) {
      // An error here is the cancel from Finish.
      if (ec) return;
      // Every action whose time has passed runs in one pass, in script order, so actions sharing a
      // time, or ones the timer woke late for, all go out together. A quit ends the run at once,
      // and any later action is dropped.
      while (m_next < m_script.actions.size() &&
             m_start + std::chrono::milliseconds(m_script.actions[m_next].atMs) <= Clock::now()) {
        const ScriptAction& action = m_script.actions[m_next++];
        if (action.kind == ScriptAction::Kind::Quit) {
          Finish();
          return;
        }
        Send(action);
      }
      ScheduleNext();
    });
  }

  // The flag is polled every 20 ms because an atomic cannot wake the io_context.
  void WatchStop() {
    if (m_stop == nullptr) return;
    m_stopTimer.expires_after(std::chrono::milliseconds(20));
    m_stopTimer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      // Ended from outside only once every send of the script has gone out.
      if (m_stop->load() && SendsDone())
        Finish();
      else
        WatchStop();
    });
  }

  // Both timers are cancelled first, so no pending handler starts another send or poll while the
  // sockets are drained.
  void Finish() {
    m_timer.cancel();
    m_stopTimer.cancel();
    // What reached a listen socket before the end is printed too: a test that
    // ends the run after an answer it waits for reads every earlier one.
    for (std::size_t i = 0; i < m_listens.size(); ++i) {
      udp::socket& socket = *m_listens[i];
      boost::system::error_code ec;
      socket.cancel(ec);
      // Non-blocking, so the drain loop ends on would_block once the socket is empty instead of
      // waiting for more.
      socket.non_blocking(true, ec);
      for (;;) {
        const std::size_t size = socket.receive_from(boost::asio::buffer(m_buffers[i]), m_from[i], 0, ec);
        if (ec == boost::asio::error::connection_refused) continue;  // a report of an earlier send
        if (ec) break;
        m_out << DescribeReceived(socket.local_endpoint().port(), m_from[i].address().to_string(), m_from[i].port(),
                                  m_buffers[i].data(), size)
              << std::endl;
      }
      socket.close(ec);
    }
    m_io.stop();
  }

  // Only Send actions count, so a pending Quit does not stop the run from ending on stop.
  bool SendsDone() const {
    for (std::size_t i = m_next; i < m_script.actions.size(); ++i)
      if (m_script.actions[i].kind == ScriptAction::Kind::Send) return false;
    return true;
  }

  // A @<n> port is read from the bound socket at send time, so it follows a listen port the system
  // chose.
  uint16_t PortOf(const ScriptAddress& address) const {
    return address.listenIndex >= 0 ? m_listens[address.listenIndex]->local_endpoint().port() : address.port;
  }

  // The socket a send leaves from: a listen socket, one bound to the address
  // asked for (kept for later sends), or the run's unbound one.
  udp::socket* SocketFor(const ScriptAction& action, boost::system::error_code& ec) {
    if (action.hasFrom && action.from.listenIndex >= 0) return m_listens[action.from.listenIndex].get();
    const uint32_t ip = action.hasFrom ? action.from.ip : 0;
    const uint16_t port = action.hasFrom ? action.from.port : 0;
    // A from port that matches a listen socket reuses that socket instead of binding a second one
    // to the same port; an ip of 0 matches any listen address. For example, from=:5000 alongside
    // "listen port=5000" sends from that listen socket.
    if (port != 0) {
      for (const auto& socket : m_listens) {
        const udp::endpoint local = socket->local_endpoint();
        if (local.port() == port && (ip == 0 || local.address().to_v4().to_uint() == ip)) return socket.get();
      }
    }
    // Sockets are keyed by the requested (ip, port). Every send without from therefore shares the
    // (0, 0) socket and its one system-chosen port, and sends with the same from share one socket.
    // A socket that fails to open or bind is not stored, so the next send with that from tries
    // again.
    auto& socket = m_senders[{ip, port}];
    if (!socket) {
      auto made = std::make_unique<udp::socket>(m_io);
      made->open(udp::v4(), ec);
      if (!ec) made->bind(Endpoint(ip, port), ec);
      if (ec) return nullptr;
      socket = std::move(made);
    }
    return socket.get();
  }

  // When SocketFor returns null, ec holds its open or bind error. Either failure is only reported
  // with the script line, and the run goes on.
  void Send(const ScriptAction& action) {
    boost::system::error_code ec;
    udp::socket* socket = SocketFor(action, ec);
    if (socket != nullptr) socket->send_to(boost::asio::buffer(action.bytes), Endpoint(action.to.ip, PortOf(action.to)), 0, ec);
    if (ec) m_err << "zylpeer: line " << action.lineNumber << ": cannot send: " << ec.message() << std::endl;
  }

  // Held by reference, so the Script must outlive the run.
  const Script& m_script;
  std::ostream& m_out;
  std::ostream& m_err;
  const std::atomic<bool>* m_stop;
  boost::asio::io_context m_io;
  boost::asio::steady_timer m_timer;
  boost::asio::steady_timer m_stopTimer;
  std::vector<std::unique_ptr<udp::socket>> m_listens;
  std::vector<std::vector<uint8_t>> m_buffers;
  std::vector<udp::endpoint> m_from;
  // Senders stay open for the whole run so that later sends keep the same source port.
  std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<udp::socket>> m_senders;
  Clock::time_point m_start;
  // Index of the first action not yet carried out; SendsDone and ScheduleNext both start from
  // here.
  std::size_t m_next = 0;
};

}  // namespace

// The run exists only for this call and uses the calling thread.
int RunScript(const Script& script, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop) {
  return Run(script, out, err, stop).Go();
}

// A script of listen sockets with no actions. With no ports, ScheduleNext finishes at once and 0
// is returned; otherwise only stop ends the run.
int ListenOn(const std::vector<uint16_t>& ports, std::ostream& out, std::ostream& err, const std::atomic<bool>* stop) {
  Script script;
  for (uint16_t port : ports) script.listens.push_back({0, port});
  return RunScript(script, out, err, stop);
}

}  // namespace Orx::Tools
