// Message delivery between processes (internal). Each process with windows listens on a
// SOCK_SEQPACKET socket named by its pid and its PID namespace in a 0700 folder of the runtime
// folder (processes of two sandboxes that share the folder may have the same pid); a connection
// is accepted only from a peer of the same user (SO_PEERCRED). Senders keep one connection per
// receiving process, so the messages of one sender arrive in the order posted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/message.h"
#include "platform/win/window_handle.h"

#pragma GCC visibility push(default)
namespace quenbar::win::detail {

// Starts this process's listener (once; again in a forked child). False when it cannot listen.
bool ensureListening();

// This process's PID namespace: the inode number of /proc/self/ns/pid, 0 when it cannot be read.
std::uint64_t ownPidNamespace();
// Whether the window's handle is one of this process's (its pid and namespace tag are ours).
bool isOwnHandle(WindowHandle window);

// Whether another process listens under the name of that pid in that PID namespace: a live
// process of this or of another namespace sharing the runtime folder. Our own listener is not
// another process.
bool otherProcessListens(pid_t pid, std::uint64_t pidNamespace);

// Sends the message to the window's process. False when that process does not listen or does not
// take the message within a few seconds.
bool postRemote(const Message& message);

// Runs `then` on the listener's thread once every message that had reached this process when it
// was called is handed to its window (a window of the GUI thread has it queued); at once, on the
// caller's thread, when this process does not listen.
void afterMessagesReceived(std::function<void()> then);

// Connections refused because the peer was another user (for diagnostics and tests).
std::uint64_t refusedPeerCount();

} // namespace quenbar::win::detail
#pragma GCC visibility pop
