// Winsock overlapped datagrams, I/O completion ports, timer queues and
// critical sections (see platform/CompletionIo.h).

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "platform/CompletionIo.h"
#include "platform/CompletionIoSeam.h"

namespace platform::io {

namespace {

// What a record holds on Windows. The OVERLAPPED block comes first: the
// completion port hands back its address as the record's.
struct RecordState {
  // It must stay untouched while a request on this record is pending, because the system writes
  // into it until completion.
  OVERLAPPED overlapped;
  SOCKET socket;
  WSABUF buffer;
  DWORD flags;
  // The receive writes fromLength and from when it completes, not when it is posted, so both live
  // in the record.
  INT fromLength;
  sockaddr_in from;
  sockaddr_in to;
  // A send from a chosen source: the message and its control data stay with
  // the request until it completes.
  WSAMSG message;
  // Room for exactly one IN_PKTINFO control message, the source address that PostSendFrom
  // attaches.
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
};
// RecordState is built in place inside IoRecord's opaque bytes; these checks keep it within their
// size and alignment.
static_assert(sizeof(RecordState) <= sizeof(IoRecord::opaque));
static_assert(alignof(RecordState) <= alignof(IoRecord));

// std::launder reaches the object that ResetRecord placed into the bytes with placement new.
RecordState& StateOf(IoRecord& record) { return *std::launder(reinterpret_cast<RecordState*>(record.opaque)); }
const RecordState& StateOf(const IoRecord& record) {
  return *std::launder(reinterpret_cast<const RecordState*>(record.opaque));
}

// A CompletionPort pointer is the port HANDLE itself, cast; nothing is allocated for it.
HANDLE PortHandle(CompletionPort* port) { return reinterpret_cast<HANDLE>(port); }

}  // namespace

struct Socket {
  SOCKET handle = INVALID_SOCKET;
};

uint32_t ErrorIoPending() { return WSA_IO_PENDING; }
uint32_t ErrorMessageTooLong() { return WSAEMSGSIZE; }
uint32_t ErrorAddressNotAvailable() { return WSAEADDRNOTAVAIL; }
uint32_t ErrorNotSocket() { return WSAENOTSOCK; }
// WAIT_TIMEOUT is what GetQueuedCompletionStatus reports when the wait runs out without a
// completion.
uint32_t ErrorTimedOut() { return WAIT_TIMEOUT; }

int NetStartup(uint16_t& version) {
  WSADATA data{};
  const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
  // version is written only on success; on failure it keeps the caller's value.
  if (result == 0) version = data.wVersion;
  return result;
}
void NetCleanup() { ::WSACleanup(); }

// The bytes are zeroed and a fresh RecordState is constructed. A record must not be reset while a
// request on it is pending, since its OVERLAPPED is still in use.
void ResetRecord(IoRecord& record) {
  std::memset(record.opaque, 0, sizeof record.opaque);
  new (record.opaque) RecordState{};
}

CompletionPort* CreateCompletionPort(uint32_t& error) {
  // Not tied to any handle yet. Concurrency 0 lets as many threads run at once as there are
  // processors.
  HANDLE port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (port == nullptr) {
    error = ::GetLastError();
    return nullptr;
  }
  return reinterpret_cast<CompletionPort*>(port);
}

void CloseCompletionPort(CompletionPort* port) {
  if (port != nullptr) ::CloseHandle(PortHandle(port));
}

bool PostCompletion(CompletionPort* port, uint32_t bytes, uintptr_t key, void* pointer, uint32_t& error) {
  // pointer travels as the OVERLAPPED pointer and comes back unchanged from WaitCompletion,
  // together with bytes and key.
  if (!::PostQueuedCompletionStatus(PortHandle(port), bytes, key, static_cast<LPOVERLAPPED>(pointer))) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

bool WaitCompletion(CompletionPort* port, uint32_t timeoutMs, uint32_t& bytes, uintptr_t& key, void*& pointer,
                    uint32_t& error) {
  DWORD transferred = 0;
  ULONG_PTR completionKey = 0;
  LPOVERLAPPED overlapped = nullptr;
  const BOOL ok = ::GetQueuedCompletionStatus(PortHandle(port), &transferred, &completionKey, &overlapped,
                                              timeoutMs == kWaitForever ? INFINITE : timeoutMs);
  // False with a non-null pointer is a dequeued request that failed. False with a null pointer is
  // a time-out (WAIT_TIMEOUT) or a failure of the port itself.
  error = ok ? 0 : ::GetLastError();
  bytes = transferred;
  key = completionKey;
  pointer = overlapped;
  return ok != FALSE;
}

Socket* OpenUdpSocket(uint32_t& error) {
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) {
    error = ::WSAGetLastError();
    return nullptr;
  }
  // Heap-allocated wrapper; CloseSocket closes the handle and frees it.
  return new Socket{handle};
}

bool BindSocket(Socket* socket, uint16_t port, uint32_t& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Bound on every IPv4 interface. Port 0 lets the system choose, and BoundPort reads the chosen
  // port back.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket->handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
    error = ::WSAGetLastError();
    return false;
  }
  return true;
}

bool AllowBroadcast(Socket* socket, uint32_t& error) {
  const BOOL on = TRUE;
  if (::setsockopt(socket->handle, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) ==
      SOCKET_ERROR) {
    error = ::WSAGetLastError();
    return false;
  }
  return true;
}

void CloseSocket(Socket* socket) {
  if (socket == nullptr) return;
  ::closesocket(socket->handle);
  delete socket;
}

uint16_t BoundPort(const Socket* socket) {
  if (socket == nullptr) return 0;
  sockaddr_in address{};
  int length = sizeof address;
  // Returns 0 both for a null socket and for a failed query, the same value as an unassigned port.
  if (::getsockname(socket->handle, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) return 0;
  return ntohs(address.sin_port);
}

bool AssociateSocket(CompletionPort* port, Socket* socket, uintptr_t key, uint32_t& error) {
  // Every completion of a request on this socket is dequeued with this key.
  if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket->handle), PortHandle(port), key, 0) == nullptr) {
    error = ::GetLastError();
    return false;
  }
  return true;
}

bool PostReceiveFrom(Socket* socket, IoRecord& record, void* buffer, std::size_t capacity, uint32_t& error) {
  // A nonzero error from ForcedReceiveError fails the post before the socket or the record is
  // touched.
  if (const uint32_t forced = ForcedReceiveError()) {
    error = forced;
    return false;
  }
  if (socket == nullptr) {
    error = WSAENOTSOCK;
    return false;
  }
  RecordState& state = StateOf(record);
  state.socket = socket->handle;
  state.buffer.buf = static_cast<CHAR*>(buffer);
  state.buffer.len = static_cast<ULONG>(capacity);
  state.flags = 0;
  // Reset on every post, because the previous completion overwrote it with the sender's length.
  state.fromLength = sizeof state.from;
  DWORD received = 0;
  if (::WSARecvFrom(socket->handle, &state.buffer, 1, &received, &state.flags,
                    reinterpret_cast<sockaddr*>(&state.from), &state.fromLength, &state.overlapped,
                    nullptr) == SOCKET_ERROR) {
    error = ::WSAGetLastError();
    // Pending counts as success but leaves error set to WSA_IO_PENDING; any other failure returns
    // false.
    return error == WSA_IO_PENDING;
  }
  return true;
}

bool PostSendTo(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t ip, uint16_t port,
                uint32_t& error) {
  // SendRefused can reject the send before the record is touched; a refusal returns false with
  // error set.
  if (SendRefused(socket, length, ip, port, error)) return false;
  RecordState& state = StateOf(record);
  state.socket = socket->handle;
  // The data is not copied into the record: it must stay valid until the send completes.
  state.buffer.buf = static_cast<CHAR*>(const_cast<void*>(data));
  state.buffer.len = static_cast<ULONG>(length);
  state.to.sin_family = AF_INET;
  // ip and port arrive in host order and are stored in network order.
  state.to.sin_addr.s_addr = htonl(ip);
  state.to.sin_port = htons(port);
  DWORD sent = 0;
  if (::WSASendTo(socket->handle, &state.buffer, 1, &sent, 0, reinterpret_cast<const sockaddr*>(&state.to),
                  sizeof state.to, &state.overlapped, nullptr) == SOCKET_ERROR) {
    error = ::WSAGetLastError();
    return error == WSA_IO_PENDING;
  }
  return true;
}

bool PostSendFrom(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t source,
                  uint32_t ip, uint16_t port, uint32_t& sourceError, uint32_t& error) {
  sourceError = 0;
  if (SendRefused(socket, length, ip, port, error)) return false;
  RecordState& state = StateOf(record);
  state.socket = socket->handle;
  state.buffer.buf = static_cast<CHAR*>(const_cast<void*>(data));
  state.buffer.len = static_cast<ULONG>(length);
  state.to.sin_family = AF_INET;
  state.to.sin_addr.s_addr = htonl(ip);
  state.to.sin_port = htons(port);
  // Control data and message are rebuilt on every post, so nothing from an earlier send on this
  // record remains.
  std::memset(state.control, 0, sizeof state.control);
  state.message = WSAMSG{};
  state.message.name = reinterpret_cast<LPSOCKADDR>(&state.to);
  state.message.namelen = sizeof state.to;
  state.message.lpBuffers = &state.buffer;
  state.message.dwBufferCount = 1;
  state.message.Control.buf = state.control;
  state.message.Control.len = sizeof state.control;
  // The source rides with the datagram; the interface (0) is the one the
  // route to the destination takes.
  WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&state.message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
  IN_PKTINFO info{};
  // Only the source address is filled in; ipi_ifindex stays 0.
  info.ipi_addr.s_addr = htonl(source);
  std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
  DWORD sent = 0;
  if (::WSASendMsg(socket->handle, &state.message, 0, &sent, &state.overlapped, nullptr) == SOCKET_ERROR) {
    const int failed = ::WSAGetLastError();
    if (failed == WSA_IO_PENDING) return true;
    // Refused at once: no completion follows, and the record takes the plain send.
    state.overlapped = OVERLAPPED{};
    if (!PostSendTo(socket, record, data, length, ip, port, error)) return false;
    // Reached only when the plain send was posted: sourceError tells that the source address was
    // not used. If the plain send fails too, sourceError stays 0 and error holds that send's
    // failure.
    sourceError = static_cast<uint32_t>(failed);
  }
  return true;
}

bool RecordResult(IoRecord& record, uint32_t& bytes, uint32_t& error) {
  RecordState& state = StateOf(record);
  DWORD transferred = 0;
  DWORD flags = 0;
  // FALSE means no wait: this reads the outcome of a request whose completion has already been
  // dequeued.
  if (!::WSAGetOverlappedResult(state.socket, &state.overlapped, &transferred, FALSE, &flags)) {
    error = ::WSAGetLastError();
    bytes = transferred;
    return false;
  }
  error = 0;
  bytes = transferred;
  return true;
}

void ReceivedFrom(const IoRecord& record, uint32_t& ip, uint16_t& port) {
  const RecordState& state = StateOf(record);
  // Sender in host order; it means something only after a receive on this record has completed.
  ip = ntohl(state.from.sin_addr.s_addr);
  port = ntohs(state.from.sin_port);
}

struct Timer {
  HANDLE handle = nullptr;
  TimerCallback callback;
  void* argument;
};

struct TimerQueue {
  HANDLE handle = nullptr;
  CRITICAL_SECTION lock;
  // The set holds every timer not yet deleted, so that DeleteTimerQueue can free them; the lock
  // guards it.
  std::set<Timer*> timers;  // freed with the queue when not deleted before
};

namespace {
// Runs on the queue's timer thread, with the Timer as its context.
VOID CALLBACK RunTimer(PVOID raw, BOOLEAN) {
  auto* timer = static_cast<Timer*>(raw);
  timer->callback(timer->argument);
}
}  // namespace

TimerQueue* CreateTimerQueue(uint32_t& error) {
  HANDLE handle = ::CreateTimerQueue();
  if (handle == nullptr) {
    error = ::GetLastError();
    return nullptr;
  }
  auto* queue = new TimerQueue;
  queue->handle = handle;
  ::InitializeCriticalSection(&queue->lock);
  return queue;
}

void DeleteTimerQueue(TimerQueue* queue) {
  if (queue == nullptr) return;
  // Cancels every timer and waits for running callbacks.
  ::DeleteTimerQueueEx(queue->handle, INVALID_HANDLE_VALUE);
  // Timers are freed only after DeleteTimerQueueEx returns, so no callback reads a freed Timer.
  for (Timer* timer : queue->timers) delete timer;
  ::DeleteCriticalSection(&queue->lock);
  delete queue;
}

Timer* CreateTimer(TimerQueue* queue, uint32_t dueMs, TimerCallback callback, void* argument, uint32_t& error) {
  // The timer enters the set before it is armed; if arming fails, it is removed and freed, and
  // null is returned with error set.
  auto* timer = new Timer{nullptr, callback, argument};
  ::EnterCriticalSection(&queue->lock);
  queue->timers.insert(timer);
  ::LeaveCriticalSection(&queue->lock);
  if (!::CreateTimerQueueTimer(&timer->handle, queue->handle, RunTimer, timer, dueMs, 0,
                               WT_EXECUTEINTIMERTHREAD | WT_EXECUTEONLYONCE)) {
    error = ::GetLastError();
    ::EnterCriticalSection(&queue->lock);
    queue->timers.erase(timer);
    ::LeaveCriticalSection(&queue->lock);
    delete timer;
    return nullptr;
  }
  return timer;
}

// After this returns, timer is freed and must not be used again. The queue must still exist.
void DeleteTimer(TimerQueue* queue, Timer* timer) {
  // INVALID_HANDLE_VALUE: wait for a running callback of the timer.
  ::DeleteTimerQueueTimer(queue->handle, timer->handle, INVALID_HANDLE_VALUE);
  ::EnterCriticalSection(&queue->lock);
  queue->timers.erase(timer);
  ::LeaveCriticalSection(&queue->lock);
  delete timer;
}

// A critical section lets its owning thread enter again; each Lock needs its own Unlock.
struct RecursiveLock {
  CRITICAL_SECTION section;
};

RecursiveLock* CreateRecursiveLock() {
  auto* lock = new RecursiveLock;
  ::InitializeCriticalSection(&lock->section);
  return lock;
}
void DestroyRecursiveLock(RecursiveLock* lock) {
  if (lock == nullptr) return;
  ::DeleteCriticalSection(&lock->section);
  delete lock;
}
void Lock(RecursiveLock* lock) { ::EnterCriticalSection(&lock->section); }
void Unlock(RecursiveLock* lock) { ::LeaveCriticalSection(&lock->section); }

struct Thread {
  HANDLE handle;
};

namespace {
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};
unsigned __stdcall RunThread(void* raw) {
  // The start block is copied and freed before entry runs; on success, the new thread owns it.
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  return start.entry(start.argument);
}
}  // namespace

Thread* StartThread(ThreadEntry entry, void* argument, int& errorNumber) {
  auto* start = new ThreadStart{entry, argument};
  const uintptr_t handle = ::_beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    // On failure _beginthreadex sets errno, and the start block that no thread took is freed here.
    errorNumber = errno;
    delete start;
    return nullptr;
  }
  return new Thread{reinterpret_cast<HANDLE>(handle)};
}

uint32_t WaitThread(Thread* thread) {
  if (thread == nullptr) return kWaitFailed;
  // Blocks until the thread has ended; anything other than WAIT_OBJECT_0 counts as failure.
  return ::WaitForSingleObject(thread->handle, INFINITE) == WAIT_OBJECT_0 ? kWaitEnded : kWaitFailed;
}

void CloseThread(Thread* thread) {
  if (thread == nullptr) return;
  ::CloseHandle(thread->handle);
  delete thread;
}

}  // namespace platform::io
