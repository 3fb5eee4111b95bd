// Linux stand-in for Winsock overlapped datagrams, completion ports, timer
// queues and critical sections (see platform/CompletionIo.h).

#include "platform/CompletionIo.h"
#include "platform/CompletionIoSeam.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace platform::io {

namespace {

// What a record holds on Linux: the request and, once done, its outcome.
struct RecordState {
  void* buffer;
  std::size_t capacity;
  sockaddr_in from;
  uint32_t bytes;
  uint32_t error;  // 0 for success
};
static_assert(sizeof(RecordState) <= sizeof(IoRecord::opaque));
static_assert(alignof(RecordState) <= alignof(IoRecord));

// Gives the RecordState that ResetRecord placement-constructs in the record's opaque storage;
// std::launder is needed because that object was created there with placement new, so ResetRecord
// must run before the first use of a record.
RecordState& StateOf(IoRecord& record) { return *std::launder(reinterpret_cast<RecordState*>(record.opaque)); }
const RecordState& StateOf(const IoRecord& record) {
  return *std::launder(reinterpret_cast<const RecordState*>(record.opaque));
}

// What WaitCompletion hands back: the byte count, the key given to AssociateSocket, a pointer (the
// IoRecord for socket I/O, or the caller's own pointer for PostCompletion), and the error.
struct Packet {
  uint32_t bytes;
  uintptr_t key;
  void* pointer;
  uint32_t error;  // 0: a successful or posted packet
};

// A receive posted on a socket, waiting for the socket to become readable.
struct PostedReceive {
  // Taken from nextSerial, so each posted receive has its own serial and WaitCompletion can still
  // find it after the list changed while the mutex was released.
  uint64_t serial;
  Socket* socket;
  IoRecord* record;
};

}  // namespace

// port and key are set once by AssociateSocket; a second association is refused with EINVAL.
struct Socket {
  int fd = -1;
  CompletionPort* port = nullptr;
  uintptr_t key = 0;
};

// The mutex guards packets and receives. wakeFd is an eventfd that WaitCompletion polls beside the
// sockets; each added packet or receive writes to it, so a poll in progress returns and rebuilds
// its set.
struct CompletionPort {
  std::mutex mutex;
  std::deque<Packet> packets;
  std::vector<PostedReceive> receives;
  uint64_t nextSerial = 1;
  int wakeFd = -1;

  void Wake() {
    const uint64_t one = 1;
    // The result is ignored: the eventfd only needs a nonzero counter to be readable, and a write
    // refused because the counter is full leaves it readable anyway.
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
  }
  // With the mutex held.
  void Complete(const Packet& packet) {
    packets.push_back(packet);
    Wake();
  }
};

// errno values take the place of the Winsock codes, so callers compare errors against these
// functions rather than against constants.
uint32_t ErrorIoPending() { return EINPROGRESS; }
uint32_t ErrorMessageTooLong() { return EMSGSIZE; }
uint32_t ErrorAddressNotAvailable() { return EADDRNOTAVAIL; }
uint32_t ErrorNotSocket() { return ENOTSOCK; }
uint32_t ErrorTimedOut() { return ETIMEDOUT; }

int NetStartup(uint16_t& version) {
  version = 0x0202;
  return 0;
}
void NetCleanup() {}

void ResetRecord(IoRecord& record) {
  std::memset(record.opaque, 0, sizeof record.opaque);
  // The memset zeroes all of the opaque bytes, and the value-initialised state starts with a null
  // buffer, 0 bytes and error 0.
  new (record.opaque) RecordState{};
}

CompletionPort* CreateCompletionPort(uint32_t& error) {
  // EFD_NONBLOCK lets WaitCompletion empty the counter by reading until a read fails, instead of
  // blocking.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  auto* port = new CompletionPort;
  port->wakeFd = fd;
  return port;
}

void CloseCompletionPort(CompletionPort* port) {
  if (port == nullptr) return;
  ::close(port->wakeFd);
  delete port;
}

bool PostCompletion(CompletionPort* port, uint32_t bytes, uintptr_t key, void* pointer, uint32_t& error) {
  std::lock_guard<std::mutex> lock(port->mutex);
  // A posted packet carries error 0, so WaitCompletion returns true for it; this call always
  // succeeds and leaves error untouched.
  port->Complete(Packet{bytes, key, pointer, 0});
  return true;
}

namespace {

// Takes the datagram waiting on a posted receive's socket, with the port's
// mutex held. false when nothing was there after all.
bool TryComplete(CompletionPort& port, const PostedReceive& posted) {
  RecordState& state = StateOf(*posted.record);
  socklen_t fromLength = sizeof state.from;
  // MSG_TRUNC makes recvfrom return the datagram's full length: a 1500-byte datagram into a
  // 1024-byte buffer gives got = 1500, so bytes = 1024 and error = EMSGSIZE. MSG_DONTWAIT keeps a
  // stale readiness report from blocking while the mutex is held.
  const ssize_t got = ::recvfrom(posted.socket->fd, state.buffer, state.capacity, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&state.from), &fromLength);
  // Returning false leaves the receive posted, so the next poll looks at it again.
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (got < 0) {
    state.bytes = 0;
    state.error = static_cast<uint32_t>(errno);
  } else if (static_cast<std::size_t>(got) > state.capacity) {
    // Winsock fails a receive whose datagram does not fit; the datagram is lost.
    state.bytes = static_cast<uint32_t>(state.capacity);
    state.error = EMSGSIZE;
  } else {
    state.bytes = static_cast<uint32_t>(got);
    state.error = 0;
  }
  // The record rides in the packet as its pointer, so the waiter finds the request; a nonzero
  // error makes WaitCompletion return false for this packet.
  port.Complete(Packet{state.bytes, posted.socket->key, posted.record, state.error});
  return true;
}

}  // namespace

// Packets are handed out oldest first. When none is queued, it polls the wake descriptor and every
// posted socket without the mutex, turns readable receives into packets and goes round again. It
// returns true only for a packet with error 0; a timeout or a poll failure gives a null pointer.
bool WaitCompletion(CompletionPort* port, uint32_t timeoutMs, uint32_t& bytes, uintptr_t& key, void*& pointer,
                    uint32_t& error) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so repeated wakes never stretch the total wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  std::unique_lock<std::mutex> lock(port->mutex);
  for (;;) {
    if (!port->packets.empty()) {
      const Packet packet = port->packets.front();
      port->packets.pop_front();
      bytes = packet.bytes;
      key = packet.key;
      pointer = packet.pointer;
      error = packet.error;
      return packet.error == 0;
    }
    int waitMs = -1;
    if (timeoutMs != kWaitForever) {
      // duration_cast truncates: with 0.6 ms left, left is 0, so the call times out rather than
      // polling for zero milliseconds; a timeout of 0 with no packet returns at once.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        pointer = nullptr;
        error = ErrorTimedOut();
        return false;
      }
      waitMs = static_cast<int>(left);
    }
    fds.assign(1, pollfd{port->wakeFd, POLLIN, 0});
    serials.assign(1, 0);
    for (const PostedReceive& posted : port->receives) {
      fds.push_back(pollfd{posted.socket->fd, POLLIN, 0});
      serials.push_back(posted.serial);
    }
    // The mutex is released during the poll so that other threads can post, complete or close;
    // they write wakeFd to cut the poll short.
    lock.unlock();
    const int ready = ::poll(fds.data(), fds.size(), waitMs);
    // errno is captured straight after poll, before relocking can change it.
    const int pollError = errno;
    lock.lock();
    // EINTR is not an error here: the loop simply polls again.
    if (ready < 0 && pollError != EINTR) {
      pointer = nullptr;
      error = static_cast<uint32_t>(pollError);
      return false;
    }
    uint64_t drained;
    // The counter is emptied so that the next poll does not return at once for wakes already seen.
    while (::read(port->wakeFd, &drained, sizeof drained) > 0) {
    }
    // A receive that was closed or completed meanwhile is gone from the list
    // (and its descriptor may already be reused): match by serial.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      for (auto it = port->receives.begin(); it != port->receives.end(); ++it) {
        if (it->serial != serials[i]) continue;
        if (TryComplete(*port, *it)) port->receives.erase(it);
        break;
      }
    }
  }
}

Socket* OpenUdpSocket(uint32_t& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = static_cast<uint32_t>(errno);
    return nullptr;
  }
  // The new socket has no port yet, and PostReceiveFrom refuses it with EINVAL until
  // AssociateSocket is called.
  auto* socket = new Socket;
  socket->fd = fd;
  return socket;
}

bool BindSocket(Socket* socket, uint16_t port, uint32_t& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

bool AllowBroadcast(Socket* socket, uint32_t& error) {
  const int on = 1;
  if (::setsockopt(socket->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

// Under the port's mutex, each receive posted on this socket becomes an ECANCELED packet with 0
// bytes, in posting order, and leaves the list before the descriptor is closed; a poll already
// under way is sorted out later by serial.
void CloseSocket(Socket* socket) {
  if (socket == nullptr) return;
  if (CompletionPort* port = socket->port) {
    std::lock_guard<std::mutex> lock(port->mutex);
    // As on Windows, a request cut short by the close completes as aborted.
    for (auto it = port->receives.begin(); it != port->receives.end();) {
      if (it->socket != socket) {
        ++it;
        continue;
      }
      RecordState& state = StateOf(*it->record);
      state.bytes = 0;
      state.error = ECANCELED;
      port->Complete(Packet{0, socket->key, it->record, ECANCELED});
      it = port->receives.erase(it);
    }
    ::close(socket->fd);
  } else {
    ::close(socket->fd);
  }
  delete socket;
}

uint16_t BoundPort(const Socket* socket) {
  // Both a null socket and a failed getsockname give 0.
  if (socket == nullptr) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

bool AssociateSocket(CompletionPort* port, Socket* socket, uintptr_t key, uint32_t& error) {
  if (socket->port != nullptr) {
    error = EINVAL;
    return false;
  }
  socket->port = port;
  socket->key = key;
  return true;
}

// The test seam's forced error comes first. The record is listed by its address, and its buffer
// must stay valid until its packet comes back.
bool PostReceiveFrom(Socket* socket, IoRecord& record, void* buffer, std::size_t capacity, uint32_t& error) {
  if (const uint32_t forced = ForcedReceiveError()) {
    error = forced;
    return false;
  }
  if (socket == nullptr) {
    error = ENOTSOCK;
    return false;
  }
  CompletionPort* port = socket->port;
  if (port == nullptr) {
    error = EINVAL;
    return false;
  }
  RecordState& state = StateOf(record);
  state.buffer = buffer;
  state.capacity = capacity;
  std::lock_guard<std::mutex> lock(port->mutex);
  // The sender's address, the byte count and the error are filled in only at completion, by
  // TryComplete or CloseSocket.
  port->receives.push_back(PostedReceive{port->nextSerial++, socket, &record});
  // The wake lets a WaitCompletion that is already polling add this socket to its set.
  port->Wake();
  return true;
}

namespace {

sockaddr_in Destination(uint32_t ip, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(ip);
  to.sin_port = htons(port);
  return to;
}

// Completes a send that the system took (sent, or refused for a full send
// buffer): false with the error when it refused it otherwise.
bool CompleteSend(Socket* socket, IoRecord& record, ssize_t sent, int sendError, uint32_t& error) {
  // Any refusal other than a full send buffer returns false and queues nothing, leaving the
  // record's state as it was.
  if (sent < 0 && sendError != EAGAIN && sendError != EWOULDBLOCK) {
    error = static_cast<uint32_t>(sendError);
    return false;
  }
  // A full send buffer is reported by the completion, as a send that failed
  // after it was issued; the caller is never blocked.
  RecordState& state = StateOf(record);
  // A full buffer gives a packet with 0 bytes and error EAGAIN (or EWOULDBLOCK); a send that went
  // gives its byte count. Without an associated port no packet is queued, but RecordResult still
  // reads the state.
  state.error = sent < 0 ? static_cast<uint32_t>(sendError) : 0;
  state.bytes = sent < 0 ? 0 : static_cast<uint32_t>(sent);
  if (CompletionPort* completions = socket->port) {
    std::lock_guard<std::mutex> lock(completions->mutex);
    completions->Complete(Packet{state.bytes, socket->key, &record, state.error});
  }
  return true;
}

}  // namespace

bool PostSendTo(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t ip, uint16_t port,
                uint32_t& error) {
  // The test seam may refuse the send before the system is asked.
  if (SendRefused(socket, length, ip, port, error)) return false;
  const sockaddr_in to = Destination(ip, port);
  const ssize_t sent =
      ::sendto(socket->fd, data, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return CompleteSend(socket, record, sent, errno, error);
}

// If the system refuses the send from the source address, it falls back to PostSendTo and returns
// true with the first refusal in sourceError; sourceError stays 0 when the source was used or only
// the send buffer was full.
bool PostSendFrom(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t source,
                  uint32_t ip, uint16_t port, uint32_t& sourceError, uint32_t& error) {
  sourceError = 0;
  if (SendRefused(socket, length, ip, port, error)) return false;
  sockaddr_in to = Destination(ip, port);
  iovec part{const_cast<void*>(data), length};
  // The source rides with the datagram: ipi_spec_dst is the address it
  // leaves from, the interface (0) is the one the route to the destination takes.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = htonl(source);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  const ssize_t sent = ::sendmsg(socket->fd, &message, MSG_DONTWAIT);
  const int sendError = errno;
  if (CompleteSend(socket, record, sent, sendError, error)) return true;
  // Refused at once: nothing was queued for the record, which takes the plain send.
  if (!PostSendTo(socket, record, data, length, ip, port, error)) return false;
  sourceError = static_cast<uint32_t>(sendError);
  return true;
}

// Reads what the completion stored; it is true only for error 0, so a receive cut short by
// CloseSocket reads as ECANCELED.
bool RecordResult(IoRecord& record, uint32_t& bytes, uint32_t& error) {
  const RecordState& state = StateOf(record);
  bytes = state.bytes;
  error = state.error;
  return state.error == 0;
}

void ReceivedFrom(const IoRecord& record, uint32_t& ip, uint16_t& port) {
  const RecordState& state = StateOf(record);
  // The address comes from recvfrom; a record that never received anything gives 0 and 0 from
  // ResetRecord's zeroing.
  ip = ntohl(state.from.sin_addr.s_addr);
  port = ntohs(state.from.sin_port);
}

// Timer queue: one thread runs the callbacks in order of their due times.
struct Timer {
  // A timer fires once: armed turns false when it fires or is disarmed, and nothing arms it again.
  std::chrono::steady_clock::time_point due;
  TimerCallback callback;
  void* argument;
  bool armed = true;
};

struct TimerQueue {
  std::mutex mutex;
  std::condition_variable changed;
  // Keyed by due time; all holds every timer so that DeleteTimerQueue can free them, and running
  // names the timer whose callback is running so that DeleteTimer can wait for it.
  std::multimap<std::chrono::steady_clock::time_point, Timer*> armed;
  std::set<Timer*> all;
  Timer* running = nullptr;
  bool stopping = false;
  std::thread thread;

  // Callbacks run one at a time, earliest due first, outside the mutex, so a callback may create
  // or delete other timers.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      if (armed.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto first = armed.begin();
      const auto due = first->first;  // a copy: the entry may go while we wait
      if (due > std::chrono::steady_clock::now()) {
        // After the wait it starts over, because an earlier timer or a stop may have come
        // meanwhile.
        changed.wait_until(lock, due);
        continue;
      }
      Timer* timer = first->second;
      armed.erase(first);
      // Marked disarmed before the callback runs, so that a DeleteTimer during the callback skips
      // the search in armed.
      timer->armed = false;
      running = timer;
      lock.unlock();
      timer->callback(timer->argument);
      lock.lock();
      running = nullptr;
      // Wakes a DeleteTimer that is waiting for this callback to finish.
      changed.notify_all();
    }
  }

  // With the mutex held.
  void Disarm(Timer* timer) {
    if (!timer->armed) return;
    // Timers sharing a due time share the key, so the range is searched for this one.
    auto range = armed.equal_range(timer->due);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == timer) {
        armed.erase(it);
        break;
      }
    }
    timer->armed = false;
  }
};

TimerQueue* CreateTimerQueue(uint32_t& error) {
  auto* queue = new TimerQueue;
  try {
    queue->thread = std::thread([queue] { queue->Run(); });
  } catch (const std::system_error& failure) {
    // A thread that cannot be started gives its system_error code, and the queue is freed.
    error = static_cast<uint32_t>(failure.code().value());
    delete queue;
    return nullptr;
  }
  return queue;
}

void DeleteTimerQueue(TimerQueue* queue) {
  if (queue == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->stopping = true;
    // Clearing armed means that no pending callback runs; join then waits for a callback already
    // running.
    queue->armed.clear();
    queue->changed.notify_all();
  }
  queue->thread.join();
  // Every timer is freed here, so no Timer pointer of this queue may be used afterwards.
  for (Timer* timer : queue->all) delete timer;
  delete queue;
}

Timer* CreateTimer(TimerQueue* queue, uint32_t dueMs, TimerCallback callback, void* argument, uint32_t& error) {
  // A dueMs of 0 makes the timer due at once, and it runs when the queue's thread next looks.
  auto* timer = new Timer{std::chrono::steady_clock::now() + std::chrono::milliseconds(dueMs), callback, argument};
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->all.insert(timer);
  queue->armed.emplace(timer->due, timer);
  queue->changed.notify_all();
  return timer;
}

void DeleteTimer(TimerQueue* queue, Timer* timer) {
  {
    std::unique_lock<std::mutex> lock(queue->mutex);
    queue->Disarm(timer);
    // Waits while the callback runs, so that after the return it neither runs nor is about to run.
    queue->changed.wait(lock, [&] { return queue->running != timer; });
    queue->all.erase(timer);
  }
  delete timer;
}

struct RecursiveLock {
  // The same thread may lock it again, and must unlock it as many times as it locked it.
  std::recursive_mutex mutex;
};

RecursiveLock* CreateRecursiveLock() { return new RecursiveLock; }
void DestroyRecursiveLock(RecursiveLock* lock) { delete lock; }
void Lock(RecursiveLock* lock) { lock->mutex.lock(); }
void Unlock(RecursiveLock* lock) { lock->mutex.unlock(); }

struct Thread {
  pthread_t handle;
  std::mutex joinMutex;
  // joined makes WaitThread repeatable, so later calls return kWaitEnded without a second join;
  // CloseThread detaches a thread that was never joined.
  bool joined = false;
};

namespace {
// Owned by the new thread, so that the handle may be closed while it runs.
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};
void* RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  // The start block is freed before the entry runs, so nothing is left to free when the thread
  // ends.
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return nullptr;
}
}  // namespace

Thread* StartThread(ThreadEntry entry, void* argument, int& errorNumber) {
  auto* thread = new Thread;
  auto* start = new ThreadStart{entry, argument};
  const int result = ::pthread_create(&thread->handle, nullptr, RunThread, start);
  // pthread_create reports its error as the result, not in errno.
  if (result != 0) {
    errorNumber = result;
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

uint32_t WaitThread(Thread* thread) {
  if (thread == nullptr) return kWaitFailed;
  std::lock_guard<std::mutex> lock(thread->joinMutex);
  if (!thread->joined) {
    if (::pthread_join(thread->handle, nullptr) != 0) return kWaitFailed;
    // Set only after a successful join, so a failed join can be tried again.
    thread->joined = true;
  }
  return kWaitEnded;
}

void CloseThread(Thread* thread) {
  if (thread == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(thread->joinMutex);
    if (!thread->joined) ::pthread_detach(thread->handle);
  }
  delete thread;
}

}  // namespace platform::io
