// korvo-bench's cross-process figures: a real korvo-server process, slice
// publishers as connections of the bench's driver (through Client.h), and a
// reader in a process of its own, each timed on the wall clock until the
// reader holds what was written:
//   - bring-up of 16x64 and 64x128, until the reader holds the whole view;
//   - a link flap, from the slice's write until the reader sees it (p50, p99);
//   - recovery after the server is killed (SIGKILL) and started again, until
//     the reader holds the whole view again.
// The slices write their links through their status mounts and the reader
// waits for the pushes of its mounts, as korvo-slice and korvo-show --watch
// do. Each against a floor of the bench's own: a server process that reads
// client frames over the same kind of socket (AF_UNIX stream), applies them
// into a flat table (FloorWire.h) and pushes to a reader process, which
// applies them into its own, frames of the same count and sizes as the
// server's mounts send.
//
//   if (const int rc = Bench::xprocChild(argc, argv); rc >= 0) return rc;  // first in main
//   if (Bench::xprocOption(arg)) ...            // while reading the command line
//   Bench::registerXProc(smoke);                // with the other scenarios
//   Bench::printBeside(stdout, table);          // after the table
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Table.h"

namespace Bench {

// Runs the bench's helper process that argv names (the reader, the floor's
// server) and returns its exit status; -1 when argv names none.
int xprocChild(int argc, char** argv);

// Takes korvo-bench's option --xproc-reader=mount|poll|show (which reader
// the server side's figures time: a client of the bench that mounts the
// system-wide status and config directories, the default; one that asks for
// the paged view again and again; or korvo-show --watch); false for any
// other argument.
bool xprocOption(const std::string& arg);

// Registers the cross-process scenarios; a smoke run makes only 16x64.
void registerXProc(bool smoke);

// Each cross-process figure beside the same figure measured in one process.
void printBeside(std::FILE* out, const std::vector<Row>& table);

}  // namespace Bench
