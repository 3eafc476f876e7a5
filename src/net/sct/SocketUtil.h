#pragma once
// Blocking-with-time-out socket calls over BSD sockets (IPv4), clock readers and a per-thread
// name registry for diagnostics. Descriptors are plain integers owned by the caller.
//
// Result conventions: calls that create a descriptor return it, or 0 on failure (never -1);
// TCP reads and writes return -1 for a time-out (or an interrupted call) and 0 for a closed or
// failed socket. Times are milliseconds; ports are host order.

#include <sys/time.h>
#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace samblor {

// Room for a dotted IPv4 address and its NUL.
constexpr int kSockAddrTextSize = 16;

// ---- sockets

int UdpOpen();
int SockSetNonBlock(int fd);
int UdpOpenAndBind(uint16_t port);
int SockCloseLocate(int* fd, const char* function, int line);
#define SockClose(fdPointer) ::samblor::SockCloseLocate((fdPointer), __func__, __LINE__)

// `address` receives the sender's dotted address (16 bytes) and `port` its port, only when a
// datagram was read.
int UdpRecvFromTimeOut(int fd, char* address, uint16_t* port, void* buffer, int size, int ms);
int UdpSendTo(int fd, const char* address, uint16_t port, const void* bytes, int length);

int TcpOpen();
int GetDomainnameInfo(const char* host, uint16_t port, char* address, struct sockaddr_in* out);
int TcpConnectCheck(int fd);
int TcpOpenConnectTimeOut(const char* host, uint16_t port, int ms);
int TcpRecvTimeOut(int fd, void* buffer, int length, int ms);
// Sends all `length` bytes within ms: returns length, -1 when the time ran out (some bytes may
// have gone), 0 on an error.
int TcpSendTimeOut(int fd, const void* bytes, int length, int ms);

// ---- clocks: calendar time since 1970 (for stamps and logs)

uint64_t ClockGetNs(uint64_t* ns);  // returns the seconds
void ClockGetUs(uint64_t* us);
void ClockGetTimeval(struct timeval* tv);
void ClockGetTimespec(struct timespec* ts);

// Monotonic readers: every time-out and deadline is measured with these, so a change of the
// calendar clock cannot stretch or cut a wait.
uint64_t ClockGetMonotonicNs();
uint64_t ClockGetMonotonicUs();

// ---- thread registry and log prefix

constexpr int kThreadNameSize = 44;  // 43 characters and a NUL

// Registers the calling thread under `name` (cut to 43 characters); a second call renames it.
void ThreadNameRegister(const char* name);
void ThreadNameUnregister();
// The calling thread's registered name, or "" when it has none.
std::string ThreadNameFind();
void LogTimeNow(struct timeval* tv);
// "HH:MM:SS.mmm [thread] " for the diagnostic lines of this module and the SCT transport.
std::string LogPrefix();

}  // namespace samblor
