// Daemon mode's descriptors 1 and 2: pipes whose read ends the event loop
// watches, so that what the daemon and the programs it starts write there
// reaches the system logger through the log client (core/SysLog.h), one
// message a line: a line from descriptor 1 as daemon.notice, from
// descriptor 2 as daemon.err, as the standard streams' lines. The client's
// backlog and its count of lost lines apply, and no writer ever holds the
// logger's socket: a logger that restarts, is away or comes late never
// makes a write fail or raise SIGPIPE, and what is written after it is back
// reaches it.
//
// The daemon's own descriptors 1 and 2 are the non-blocking write ends of
// two pipes: a raw write there never holds the loop. What a full pipe
// refuses to a stdio stream (stdout, stderr) leaves the stream's error flag
// set, which the next read of that pipe counts as one lost line.
// Started programs get the write ends of two other pipes (ChildStart),
// blocking as a program expects: while the loop is slow a program's write
// waits for it, and nothing a program writes is dropped on the way to the
// client. Text without a line feed waits for the rest of its line, unless
// the pipe stays empty for kQuietMs: then it is logged on its own, so that
// what another program writes later never runs into it. A line longer than
// kPiece goes in pieces.
//
// A pipe takes a bounded share of the loop whatever is written there: in
// each kIntervalMs the relay reads at most kIntervalBytes from it and logs
// at most kIntervalMessages of its messages; past that the pipe rests (is
// not read) until the interval ends, and a program writing there waits on
// its write meanwhile.
#ifndef MOLVANE_CORE_OUTPUTRELAY_H
#define MOLVANE_CORE_OUTPUTRELAY_H

#include <cstddef>

namespace OutputRelay {

// Characters of a line sent as one message (the header keeps the rest of
// the client's message buffer).
constexpr std::size_t kPiece = 896;
// What one pass of the loop reads from one pipe at most.
constexpr std::size_t kPassBytes = 16384;
// A pipe's share of the loop: what it may cost in one interval.
constexpr unsigned kIntervalMs = 100;
constexpr std::size_t kIntervalBytes = 65536;
constexpr unsigned kIntervalMessages = 512;
// How long an unfinished line waits for its rest while the pipe is empty.
constexpr unsigned kQuietMs = 100;

// Makes the pipes on the first call (their read ends watched by the loop),
// then puts the daemon's write ends on descriptors 1 and 2 and hands the
// programs' ones to ChildStart. False, with descriptors 1 and 2 left as
// they are, when a pipe could not be made.
bool Install();

// Relays what waits in the pipes when it is called, unfinished lines too,
// and no more: a program that keeps writing cannot hold it (the end of the
// process, after stdio's buffers went out). No share applies.
void Flush();

}  // namespace OutputRelay

#endif
