#include "connectivity/client/socket/QasWinService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "connectivity/client/socket/QASWinTmr.h"
#include "connectivity/client/socket/SocketLog.h"
#include "platform/Platform.h"

namespace Orx::Zyl {

namespace {

namespace io = platform::io;

// A receive post that keeps failing is given up after this many attempts in
// a row: a lasting error would otherwise spin the posting thread (the owner's
// caller, for the first post) and the stop key would never be taken.
constexpr unsigned kReceivePostAttempts = 16;

// The service thread itself tries again after a give-up, whatever its owner
// does: first after a short pause, then after pauses that double up to the
// longest while the rounds keep failing.
constexpr std::chrono::milliseconds kFirstRetryPause{10};
constexpr std::chrono::milliseconds kLongestRetryPause{1000};

// How long destroy waits for the requests that the closed socket still owes
// the port; a request still out after that keeps its memory.
constexpr auto kDrainLimit = std::chrono::milliseconds(2000);

}  // namespace

QasRxBuffer* QasRxBuffer::Create() {
  auto* buffer = static_cast<QasRxBuffer*>(std::calloc(1, sizeof(QasRxBuffer)));
  if (buffer == nullptr) return nullptr;
  buffer->data = static_cast<uint8_t*>(std::calloc(kCapacity, 1));
  if (buffer->data == nullptr) {
    std::free(buffer);
    return nullptr;
  }
  buffer->length = kCapacity;
  return buffer;
}

void QasRxBuffer::Destroy(QasRxBuffer* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->data);
  std::free(buffer);
}

void QasRxOlap::complete(bool ok, uint32_t, uint32_t) { m_service->procRx(ok); }

QasTxOlap::QasTxOlap(QasWinService* service, uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length)
    : QasOlap(service), m_data(new uint8_t[length > 0 ? length : 1]), m_length(length), m_ip(ip), m_port(port) {
  if (length > 0) std::memcpy(m_data.get(), data, length);
}

void QasTxOlap::complete(bool ok, uint32_t, uint32_t error) { m_service->procTx(this, ok, error); }

QasWinService* QasWinService::Create(QASInterface* owner) { return new QasWinService(owner); }

QasWinService::QasWinService(QASInterface* owner)
    : m_owner(owner), m_rxOlap(this), m_timers(std::make_shared<QasTimerHost>()) {
  m_timers->owner = owner;
}

bool QasWinService::init() {
  uint16_t version = 0;
  const int started = io::NetStartup(version);
  if (started != 0) {
    SocketLog("WSAStartup failed: %d", started);
    return false;
  }
  if (version != 0x0202) {
    SocketLog("incompatible winsock: wVersion: %#x", version);
    return false;
  }
  SocketLog("winsock initialised");
  m_netStarted = true;
  uint32_t error = 0;
  m_port = io::CreateCompletionPort(error);
  if (m_port == nullptr) {
    SocketLog("failed to create i/o completion port: %u", error);
    return false;
  }
  SocketLog("i/o completion port created");
  m_timers->port = m_port;
  io::TimerQueue* queue = io::CreateTimerQueue(error);
  if (queue == nullptr) {
    SocketLog("failed to create timer queue: %u", error);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_timers->mutex);
    m_timers->queue = queue;
  }
  SocketLog("timer queue created");
  return true;
}

bool QasWinService::stopService() {
  uint32_t error = 0;
  if (m_port != nullptr) io::PostCompletion(m_port, 0, kKeyStop, nullptr, error);
  return true;
}

bool QasWinService::startService(const char*) {
  if (m_svcThread != nullptr) {
    SocketLog("startService(): m_svcThread is not NULL!");
    return false;
  }
  int errorNumber = 0;
  m_svcThread = io::StartThread(Main, this, errorNumber);
  if (m_svcThread == nullptr) {
    std::fprintf(stderr, "failed to start service thread: %s\n", std::strerror(errorNumber));
    std::fflush(stderr);
    return false;
  }
  return true;
}

bool QasWinService::openUDP(uint16_t port) {
  // The old socket's failed posts are not retried on the new one, nor on one
  // that cannot be bound: that one takes no receive.
  m_rxGaveUp = false;
  m_rxRetryPause = std::chrono::milliseconds(0);
  if (m_svcSock != nullptr) {
    SocketLog("attaching to an open m_svcSock");
    // A receive still posted on it completes into the port as failed; until
    // then no other receive is posted with its record and buffer.
    io::CloseSocket(m_svcSock);
    m_svcSock = nullptr;
  }
  uint32_t error = 0;
  m_svcSock = io::OpenUdpSocket(error);
  if (m_svcSock == nullptr) {
    SocketLog("failed to create m_svcSock: err: %u", error);
    return false;
  }
  if (m_broadcast && !io::AllowBroadcast(m_svcSock, error)) SocketLog("failed to allow broadcast on m_svcSock: err: %u", error);
  const bool bound = io::BindSocket(m_svcSock, port, error);
  if (!bound) SocketLog("failed to bind m_svcSock: err: %u", error);
  // Attached even when the bind failed: the owner may still send from it, and
  // each send's completion must come back to free its record.
  uint32_t attachError = 0;
  const bool attached = m_port != nullptr && io::AssociateSocket(m_port, m_svcSock, kKeySocket, attachError);
  if (!bound) return false;
  if (!attached) {
    SocketLog("failed to attach m_svcSock to completion port: err: %u", attachError);
    return false;
  }
  beginRx();
  SocketLog("fully attached!");
  return true;
}

void QasWinService::beginRx() {
  // A round after a give-up reports its first failure only, so that a lasting
  // error writes a line per pause rather than one per attempt.
  const bool retrying = m_rxGaveUp;
  if (m_rxBuffer == nullptr) m_rxBuffer = QasRxBuffer::Create();
  if (m_rxBuffer == nullptr) {
    giveUpRx();
    return;
  }
  for (unsigned attempt = 1; !m_rxPending; ++attempt) {
    io::ResetRecord(m_rxOlap.record);
    m_rxBuffer->length = QasRxBuffer::kCapacity;
    uint32_t error = 0;
    // A post made while an oversized datagram waits fails at once with the
    // message-size error, and a completion for the record still follows:
    // counted as pending, so that no second receive goes out on the record.
    if (io::PostReceiveFrom(m_svcSock, m_rxOlap.record, m_rxBuffer->data, QasRxBuffer::kCapacity, error) ||
        error == io::ErrorMessageTooLong()) {
      m_rxPending = true;
      m_rxGaveUp = false;
      m_rxRetryPause = std::chrono::milliseconds(0);
      return;
    }
    if (!retrying || attempt == 1) SocketLog("beginRx: WSARecvFrom failed: err: %u", error);
    if (attempt == kReceivePostAttempts) {
      if (!retrying) SocketLog("beginRx: no receive posted after %u attempts", attempt);
      giveUpRx();
      return;
    }
  }
}

void QasWinService::giveUpRx() {
  m_rxGaveUp = true;
  m_rxRetryPause = m_rxRetryPause.count() == 0 ? kFirstRetryPause : std::min(2 * m_rxRetryPause, kLongestRetryPause);
  m_rxRetryAt = std::chrono::steady_clock::now() + m_rxRetryPause;
}

void QasWinService::resumeRx() {
  // A service without timers or sends (the routing service) has nothing else
  // that would ever post again: a burst of failed posts left it deaf for good.
  if (m_rxGaveUp && !m_rxPending && m_svcSock != nullptr && std::chrono::steady_clock::now() >= m_rxRetryAt)
    beginRx();
}

uint32_t QasWinService::rxRetryWaitMs() const {
  if (!m_rxGaveUp || m_rxPending || m_svcSock == nullptr) return io::kWaitForever;
  const auto left = m_rxRetryAt - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up: waking before the pause is over would only wait again.
  return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void QasWinService::procRx(bool) {
  m_rxPending = false;
  uint32_t bytes = 0;
  uint32_t error = 0;
  if (!io::RecordResult(m_rxOlap.record, bytes, error)) {
    // A flood of oversized datagrams fails every receive: once a minute per error.
    if (m_rxWarnings.Due(error)) SocketLog("procRx: rx failed: %u", error);
  } else {
    QasRxBuffer* buffer = m_rxBuffer;
    m_rxBuffer = nullptr;
    buffer->length = bytes;
    io::ReceivedFrom(m_rxOlap.record, buffer->srcAddr, buffer->srcPort);
    m_owner->OnDatagram(buffer);
    QasRxBuffer::Destroy(buffer);
  }
  beginRx();
}

void QasWinService::sendFrom(uint32_t own) {
  m_source = SendSource(own, platform::HostAddresses());
  if (own == 0 || SendSource::IsLoopback(own)) return;
  const DottedAddress address(own);
  if (m_source.Address() != 0)
    SocketLog("datagrams off loopback leave from %s", address.c_str());
  else
    SocketLog("%s is not an address of this host: datagrams leave from the address its routing picks", address.c_str());
}

int QasWinService::sendIP(uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length) {
  auto* olap = new QasTxOlap(this, ip, port, data, length);
  m_txInFlight.fetch_add(1);
  uint32_t error = 0;
  uint32_t sourceError = 0;
  const uint32_t source = m_source.For(ip);
  const bool posted =
      source != 0 ? io::PostSendFrom(m_svcSock, olap->record, olap->data(), olap->length(), source, ip, port,
                                     sourceError, error)
                  : io::PostSendTo(m_svcSock, olap->record, olap->data(), olap->length(), ip, port, error);
  if (posted) {
    olap->drop();
    // Peers that know the node by its address refuse what now comes from elsewhere.
    if (sourceError != 0 && txWarningDue(WarningKey::Address(source)))
      SocketLog("Warning: sendIP: the system refuses to send from %s, this node's address: err: %u; sent from the "
                "address its routing picks, which this node's peers refuse",
                DottedAddress(source).c_str(), sourceError);
    return 0;
  }
  m_txInFlight.fetch_sub(1);
  if (txFailureDue(ip, port)) SocketLog("sendIP: tx failed: err: %u", error);
  delete olap;
  return -1;
}

void QasWinService::procTx(QasTxOlap* olap, bool ok, uint32_t error) {
  // The port's own report: under wine a send's packet may come before its
  // record holds the outcome.
  if (!ok && txFailureDue(olap->ip(), olap->port())) SocketLog("procTx: tx failed: err: %u", error);
  olap->drop();
  m_txInFlight.fetch_sub(1);
}

bool QasWinService::txFailureDue(uint32_t ip, uint16_t port) { return txWarningDue((uint64_t{ip} << 16) | port); }

bool QasWinService::txWarningDue(uint64_t key) {
  std::lock_guard<std::mutex> lock(m_txWarningsMutex);
  return m_txWarnings.Due(key);
}

QASTimer* QasWinService::createTimer(uint32_t ms, void* context) { return QASWinTmr::Create(m_timers, ms, context); }

unsigned QasWinService::Main(void* self) {
  static_cast<QasWinService*>(self)->run();
  return 0;
}

void QasWinService::run() {
  m_threadId.store(platform::CurrentThreadId());
  SocketLog("entered QasWinService::main");
  for (;;) {
    uint32_t bytes = 0;
    uintptr_t key = 0;
    void* pointer = nullptr;
    uint32_t error = 0;
    const uint32_t waitMs = rxRetryWaitMs();
    const bool ok = io::WaitCompletion(m_port, waitMs, bytes, key, pointer, error);
    if (!ok && pointer == nullptr) {
      if (waitMs != io::kWaitForever && error == io::ErrorTimedOut()) {
        resumeRx();
        continue;
      }
      SocketLog("failed to dequeue i/o port: err: %u", error);
      break;
    }
    if (key == kKeyStop) break;
    if (key == kKeySocket || key == kKeyTcp) {
      QasOlap::FromRecord(pointer)->complete(ok, bytes, error);
    } else if (key == kKeyTimer) {
      static_cast<QASWinTmr*>(pointer)->expire();
    } else {
      SocketLog("dequeued invalid key: %p", reinterpret_cast<void*>(key));
    }
    resumeRx();
  }
  SocketLog("exiting QasWinService::main");
  m_threadId.store(0);
}

uint32_t QasWinService::waitService() {
  if (isServiceThread()) {
    SocketLog("waitService(): called on the service thread");
    return kWaitFailed;
  }
  return io::WaitThread(m_svcThread);
}

bool QasWinService::isServiceThread() const {
  const uint32_t id = m_threadId.load();
  return id != 0 && id == platform::CurrentThreadId();
}

uint16_t QasWinService::boundPort() const { return io::BoundPort(m_svcSock); }

int QasWinService::freeRxBuffer(QasRxBuffer* buffer) {
  QasRxBuffer::Destroy(buffer);
  return 0;
}

void QasWinService::destroy() { delete this; }

void QasWinService::drainCompletions() {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  for (;;) {
    const bool owed = m_rxPending || m_txInFlight.load() > 0;
    const auto now = std::chrono::steady_clock::now();
    // Once nothing is owed, only take what is queued already.
    uint32_t waitMs = 0;
    if (owed && now < deadline) {
      waitMs = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    }
    uint32_t bytes = 0;
    uintptr_t key = 0;
    void* pointer = nullptr;
    uint32_t error = 0;
    const bool ok = io::WaitCompletion(m_port, waitMs, bytes, key, pointer, error);
    if (!ok && pointer == nullptr) break;
    if (key == kKeySocket || key == kKeyTcp) {
      QasOlap* olap = QasOlap::FromRecord(pointer);
      if (olap == &m_rxOlap) {
        m_rxPending = false;
      } else {
        static_cast<QasTxOlap*>(olap)->drop();
        m_txInFlight.fetch_sub(1);
      }
    } else if (key == kKeyTimer) {
      static_cast<QASWinTmr*>(pointer)->discardExpiry();
    }
  }
}

QasWinService::~QasWinService() {
  // Destroying a running service would pull everything from under its
  // thread: stop it first.
  if (m_svcThread != nullptr && !isServiceThread()) {
    stopService();
    io::WaitThread(m_svcThread);
  }
  // Timers still armed never fire; their armed references go, so that a later
  // cancel returns false and the creator's release frees them.
  for (QASWinTmr* timer : m_timers->Shutdown()) timer->release();
  // The socket closes first: its requests in flight then complete into the
  // port, and only then are their records and the receive buffer free.
  io::CloseSocket(m_svcSock);
  m_svcSock = nullptr;
  if (m_port != nullptr) drainCompletions();
  if (m_rxPending) {
    SocketLog("destroy: receive still in flight, its buffer is kept");
  } else {
    QasRxBuffer::Destroy(m_rxBuffer);
  }
  io::CloseCompletionPort(m_port);
  {
    std::lock_guard<std::mutex> lock(m_timers->mutex);
    m_timers->port = nullptr;
  }
  io::CloseThread(m_svcThread);
  if (m_netStarted) io::NetCleanup();
}

}  // namespace Orx::Zyl
