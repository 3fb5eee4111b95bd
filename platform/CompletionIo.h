#pragma once
// Datagram sockets with completion, timer queues, recursive locks and plain
// threads, in the shape of the Windows API that the connectivity client was
// written against: Winsock 2 overlapped I/O reported through an I/O
// completion port, timer-queue timers and critical sections.
//
// Windows answers with the real calls. Linux has a stand-in of the same
// behaviour: a completion queue whose wait polls a wake descriptor and every
// socket that has a receive posted; a readable socket completes the posted
// receive into its buffer; sends go out at once and queue their completion.
// Error codes are the OS's own (Winsock and Win32 codes on Windows, errno
// values on Linux); the named ones below give the codes callers act on.

#include <cstddef>
#include <cstdint>

namespace platform::io {

// Error codes in the OS's numbering.
uint32_t ErrorIoPending();            // the request was queued (997 on Windows)
uint32_t ErrorMessageTooLong();       // datagram larger than the buffer (10040 on Windows)
uint32_t ErrorAddressNotAvailable();  // a send to 0.0.0.0 or port 0
uint32_t ErrorNotSocket();            // a request on no socket
uint32_t ErrorTimedOut();             // a wait on a port ended with nothing (258 on Windows)

// Starts the socket library, asking for version 2.2 (0x0202). Returns 0 on
// success (then version holds the version agreed) or the library's error.
int NetStartup(uint16_t& version);
void NetCleanup();

// The record of one I/O request; it must stay in place, untouched by its
// holder, until its completion has been taken from the port. Opaque: the
// Windows OVERLAPPED block sits at its start, so the pointer that the port
// hands back for a socket completion is the record's address.
struct IoRecord {
  alignas(16) unsigned char opaque[192];
  void* owner = nullptr;  // the holder's own; the layer never touches it
};
// Clears a record for its next request (the owner stays).
void ResetRecord(IoRecord& record);

struct CompletionPort;
struct Socket;

// A completion port. nullptr on failure, with the system error.
CompletionPort* CreateCompletionPort(uint32_t& error);
void CloseCompletionPort(CompletionPort* port);
// Queues one packet: bytes, key and a pointer that the waiter gets back in
// place of a record. false on failure, with the system error.
bool PostCompletion(CompletionPort* port, uint32_t bytes, uintptr_t key, void* pointer, uint32_t& error);

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// Takes one packet, waiting up to timeoutMs. true with a packet of a
// successful request or a posted one. false with pointer set: a failed
// request's packet (error holds its code). false with pointer null: nothing
// came in time (error is ErrorTimedOut) or the wait itself failed (error
// holds the reason).
bool WaitCompletion(CompletionPort* port, uint32_t timeoutMs, uint32_t& bytes, uintptr_t& key, void*& pointer,
                    uint32_t& error);

// A new IPv4 UDP socket. nullptr on failure, with the system error.
Socket* OpenUdpSocket(uint32_t& error);
// Binds it to the wildcard address and the port (0: one the system picks).
bool BindSocket(Socket* socket, uint16_t port, uint32_t& error);
// Lets the socket send to broadcast addresses.
bool AllowBroadcast(Socket* socket, uint32_t& error);
// Closing ends the socket's requests in flight: each still completes into
// the port, as failed.
void CloseSocket(Socket* socket);
// The port the socket is bound to, in host order; 0 when unknown.
uint16_t BoundPort(const Socket* socket);
// Routes the socket's completions to the port under the key.
bool AssociateSocket(CompletionPort* port, Socket* socket, uintptr_t key, uint32_t& error);

// Posts one receive of a datagram into buffer (up to capacity bytes) with
// the record (a null socket fails as not a socket). true when it completed or is pending (its completion comes
// through the port in either case); false with the system error otherwise.
bool PostReceiveFrom(Socket* socket, IoRecord& record, void* buffer, std::size_t capacity, uint32_t& error);
// The largest UDP payload over IPv4.
constexpr std::size_t kMaxDatagram = 65507;
struct Socket;
// The checks every OS makes before it issues a send: true, with the error,
// when the send is refused. Over-long datagrams are refused here because
// wine still queues a completion for the send it refuses with that error;
// 0.0.0.0 because Linux and wine deliver it to the local host.
inline bool SendRefused(const Socket* socket, std::size_t length, uint32_t ip, uint16_t port, uint32_t& error) {
  if (socket == nullptr) {
    error = ErrorNotSocket();
  } else if (length > kMaxDatagram) {
    error = ErrorMessageTooLong();
  } else if (ip == 0 || port == 0) {
    error = ErrorAddressNotAvailable();
  } else {
    return false;
  }
  return true;
}
// Posts one send of length bytes at data (which must stay in place until the
// completion) to ip:port, both in host order. true when it completed or is
// pending; false with the system error otherwise (a destination of 0.0.0.0
// or port 0 fails here with ErrorAddressNotAvailable, more than kMaxDatagram
// bytes with ErrorMessageTooLong, on every OS). The completion may come
// before this returns.
bool PostSendTo(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t ip, uint16_t port,
                uint32_t& error);
// Posts one send as PostSendTo does, leaving from the source address (host
// order, an address of this host) rather than from the one the host's
// routing picks for the destination: a socket bound to the wildcard address
// chooses its source per datagram. Where the system refuses that source at
// once (an address the host no longer has), the datagram is sent as
// PostSendTo sends it, and sourceError holds the refusal; 0 when the send
// left from the source, or failed for reasons of its own (then false, with
// the plain send's error, as from PostSendTo).
bool PostSendFrom(Socket* socket, IoRecord& record, const void* data, std::size_t length, uint32_t source,
                  uint32_t ip, uint16_t port, uint32_t& sourceError, uint32_t& error);
// The outcome of a completed request, asked without waiting: true with the
// bytes transferred, false with the system error.
bool RecordResult(IoRecord& record, uint32_t& bytes, uint32_t& error);
// The sender of a completed receive, in host order.
void ReceivedFrom(const IoRecord& record, uint32_t& ip, uint16_t& port);

// Test seam: while set to a non-zero code, PostReceiveFrom fails with it,
// every time or the given number of times, so that a test can see how a
// receive loop bears a lasting error or a burst of them.
constexpr uint32_t kEveryPost = 0xFFFFFFFFu;
void FailReceivePostsForTest(uint32_t error, uint32_t times = kEveryPost);

// A timer queue: one-shot timers whose callbacks run on the queue's own
// thread. Callbacks must not wait for anything.
struct TimerQueue;
struct Timer;
using TimerCallback = void (*)(void* argument);
TimerQueue* CreateTimerQueue(uint32_t& error);
// Deletes the queue: disarms every timer (their callbacks no longer run and
// their handles are gone) and waits for a running callback to finish.
void DeleteTimerQueue(TimerQueue* queue);
// Arms a one-shot timer due dueMs from now. nullptr on failure.
Timer* CreateTimer(TimerQueue* queue, uint32_t dueMs, TimerCallback callback, void* argument, uint32_t& error);
// Deletes one timer, waiting until its callback, if running, has finished.
// Never from the timer's own callback.
void DeleteTimer(TimerQueue* queue, Timer* timer);

// A recursive lock (a critical section): the holder may lock it again.
struct RecursiveLock;
RecursiveLock* CreateRecursiveLock();
void DestroyRecursiveLock(RecursiveLock* lock);
void Lock(RecursiveLock* lock);
void Unlock(RecursiveLock* lock);

// A plain thread running entry(argument) with the default stack size.
struct Thread;
using ThreadEntry = unsigned (*)(void* argument);
// nullptr on failure, with the C run-time's error number.
Thread* StartThread(ThreadEntry entry, void* argument, int& errorNumber);
constexpr uint32_t kWaitEnded = 0;             // the thread has ended
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;  // no thread, or the wait failed
// Waits without time limit for the thread to end; may be repeated.
uint32_t WaitThread(Thread* thread);
// Frees the handle; the thread must have ended (WaitThread returned).
void CloseThread(Thread* thread);

}  // namespace platform::io
