#pragma once
// SCT: the reliable, message-oriented transport over UDP that carries device connections.
//
// A procedural, identifier-based interface shared by the whole process. The phone is always the
// connecting side:
//
//   SCTStartup();
//   int id = SCTSocket();
//   SCTSetOpt(id, SCTOptMSS, 1500);         // packet size class, before the bind
//   SCTBind(id, udpFd);                      // the SCT layer owns udpFd from here on
//   if (SCTConnectTimeOut(id, "127.0.0.1", port, 5000) == 1) {
//     SCTSend(id, bytes, n);                 // one whole message
//     SCTRecvTimeOut(id, buf, sizeof buf, 5000);
//   }
//   SCTClose(&id);                           // id becomes 0
//
// Results: a positive value is success; -1 means "not now, the caller may try again"; 0 means
// the socket cannot serve the call any more (closing, closed, unknown id, layer not started).
// Every call is thread-safe. SCTSend never waits; the *TimeOut calls block their caller for at
// most the time given, so callers on the main thread must not use them.

#include <cstdint>

namespace samblor {

// Option of SCTSetOpt: packet size class (the MSS becomes value - 14).
constexpr int SCTOptMSS = 3;

// Starts the layer and its threads "recvworker", "sendworker" and "patrolworker" once; later
// calls do nothing. Returns 1.
int SCTStartup();

// A new socket (created state); its id, or 0 on failure.
int SCTSocket();

// SCTOptMSS: allowed before the connect for 200 < value <= 1500 (larger packets would not fit
// the receive blocks). Returns true on success.
bool SCTSetOpt(int id, int option, uint32_t value);

// Binds a created socket to a UDP socket with a local port. On success (1) the SCT layer takes
// the descriptor over and closes it when the SCT socket is freed; on failure (-1) it stays the
// caller's.
int SCTBind(int id, int udpFd);

// Connects to a dotted IPv4 host and port; blocks up to ms. 1 when connected, -1 otherwise.
int SCTConnectTimeOut(int id, const char* host, uint16_t port, int ms);

// Queues one whole message. The bytes queued; -1 when the send buffer is full or the socket is
// not connected yet; 0 when the socket cannot send any more.
int SCTSend(int id, const void* bytes, int length);

// SCTSend, retried while it returns -1 until ms have passed; the last result.
int SCTSendTimeOut(int id, const void* bytes, int length, int ms);

// Copies the front message (or, for a message longer than size, its next part) into buffer.
// The bytes copied; -1 when no complete message is waiting; 0 when the socket is closing or
// closed and nothing is left to read, or when no socket has that id.
int SCTRecv(int id, void* buffer, int size);

// SCTRecv, waiting up to ms for a complete message; -1 when none arrived in time.
int SCTRecvTimeOut(int id, void* buffer, int size, int ms);

// Starts closing the socket (queued data still goes out, then a shutdown) and sets *id to 0.
// Returns 1, or 0 when no socket has that id.
int SCTClose(int* id);

// Stops the threads and frees every socket, packet and descriptor of the layer. For the end of
// the process and for tests; SCTStartup may start the layer again afterwards.
void SCTCleanup();

// What the layer holds, for diagnostics and leak checks.
struct SCTLayerStats {
  bool started = false;
  int sockets = 0;       // in the socket list
  int trash = 0;         // closed, waiting to be freed
  int ports = 0;         // UDP descriptors watched by the receive thread
  int descriptors = 0;   // UDP descriptors owned by the layer
  int poolBlocks = 0;    // free packet blocks kept for reuse
  int packetsInUse = 0;  // packet blocks held by send and receive lists
  int threads = 0;       // worker threads running
};
SCTLayerStats SCTGetLayerStats();

}  // namespace samblor
