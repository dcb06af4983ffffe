// The configuration session's messages between korvo-session and
// korvo-server (ids 0x4b10 to 0x4b1f of tools/server/Protocol.h, same
// header, one reply to each client message, in order). A session process
// says hello with the role session; the server then streams the database's
// config slice directory to it (full state, then every change) through the
// record adapter (Orv/NboAttrLog/Record.h), and takes its commits.
//
//   KorvoServer::writeSessionBegin(out);                  // the reply: the version
//   KorvoServer::writeCommitOpen(out, {version, writes.size(), digests});
//   KorvoServer::writeCommitWrites(out, writes);          // as many frames as needed
//   KorvoServer::writeCommitClose(out);                   // the reply: applied or refused
//
// clang-format off
// | Message          | Attr   | From   | Payload (between begin and end)                          |
// |------------------|--------|--------|----------------------------------------------------------|
// | session begin    | 0x4b10 | client | nothing                                                  |
// | commit open      | 0x4b11 | client | word32 copied version; word32 merged version; word32     |
// |                  |        |        | writes; word32 slices;                                   |
// |                  |        |        | per slice: string slice; word64 digest of its copy       |
// | commit writes    | 0x4b12 | client | word32 count; per write: word32 kind; string slice;      |
// |                  |        |        | string interface id; then by kind: 0 config deleted:     |
// |                  |        |        | nothing; 1 config set: word32 n, n times string name,    |
// |                  |        |        | string value text; 2 request set: string requestor,      |
// |                  |        |        | word32 value (0 false, 1 true); 3 request removed:       |
// |                  |        |        | string requestor                                         |
// | commit close     | 0x4b13 | client | nothing                                                  |
// | database request | 0x4b14 | client | nothing                                                  |
// | audit request    | 0x4b15 | client | nothing                                                  |
// | session began    | 0x4b18 | server | word32 the config slice directory's version              |
// clang-format on
//
// Replies: a session begin gets a session began; a commit open and each
// commit writes get a reply (code 0 while staged, 1 when refused: the staged
// commit is dropped and the later frames of it are answered refused too); a
// commit close gets a reply whose code 0 says the commit was applied whole
// and 1 that nothing of it was; a database or audit request gets a status
// reply (0x4b81), one line each.
//
// A commit carries every write of the session's merge, each interface's
// whole config, and for each slice it writes the version of the config slice
// directory its session was copied at and a digest of that copy
// (sliceDigest), and the version the merge gave the copy, which the
// server's directory takes (or its own next one, when that is higher). The
// server refuses it whole when a slice it writes was
// changed by a later commit or differs from the copy now.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Interface/Interface.h"
#include "tools/server/Protocol.h"

namespace KorvoServer {

inline constexpr Orv::AttributeId kSessionBeginAttrId = 0x4b10;
inline constexpr Orv::AttributeId kCommitOpenAttrId = 0x4b11;
inline constexpr Orv::AttributeId kCommitWritesAttrId = 0x4b12;
inline constexpr Orv::AttributeId kCommitCloseAttrId = 0x4b13;
inline constexpr Orv::AttributeId kDatabaseAttrId = 0x4b14;
inline constexpr Orv::AttributeId kAuditAttrId = 0x4b15;
inline constexpr Orv::AttributeId kSessionBeganAttrId = 0x4b18;

// A commit's bounds: its writes, the bytes of their texts, its slices, the
// attributes of one config write and the length of a value text.
inline constexpr std::size_t kMaxCommitWrites = 256 * 1024;
inline constexpr std::size_t kMaxCommitBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxCommitSlices = 1024;
inline constexpr std::size_t kMaxWriteAttrs = 32;
inline constexpr std::size_t kMaxValueText = 1024;
// What one commit-writes frame carries at most (the writer splits there).
inline constexpr std::size_t kMaxWritesFrameBytes = Log::kMaxFrame - 4096;

enum class WriteKind : std::uint32_t { configDel = 0, configIs = 1, requestIs = 2, requestDel = 3 };

struct CommitWrite {
  WriteKind kind = WriteKind::configDel;
  std::string slice, intf;
  std::vector<std::pair<std::string, std::string>> attrs;  // configIs: name, value text
  std::string requestor;                                   // requestIs, requestDel
  bool value = false;                                      // requestIs
  friend bool operator==(const CommitWrite&, const CommitWrite&) = default;
};

struct CommitOpen {
  std::uint32_t version = 0;  // the config slice directory's, as the session copied it
  std::uint32_t merged = 0;   // the version the session's merge gave its copy
  std::uint32_t writes = 0;
  std::vector<std::pair<std::string, std::uint64_t>> digests;  // slice, digest of its copy
};

// What a slice of a config slice directory holds, as a 64-bit digest: its
// interface configs with their value texts and its requests, in key order.
std::uint64_t sliceDigest(const Interface::EthPhyIntfConfigDir& slice);
// The same content as lines, in order: "config SLICE INTF name=value ..."
// then "request SLICE INTF REQUESTOR true|false".
std::vector<std::string> sliceLines(const std::string& name,
                                    const Interface::EthPhyIntfConfigDir& slice);

void writeSessionBegin(Log::Out& out);
void writeSessionBegan(Log::Out& out, std::uint32_t version);
void writeCommitOpen(Log::Out& out, const CommitOpen& c);
// Writes from `from` as many as one frame takes; returns how many it wrote
// (at least one: a single write always fits).
std::size_t writeCommitWrites(Log::Out& out, const std::vector<CommitWrite>& writes,
                              std::size_t from);
void writeCommitClose(Log::Out& out);
void writeDatabaseRequest(Log::Out& out);
void writeAuditRequest(Log::Out& out);

// Readers, as those of Protocol.h: each checks the header, every item, its
// bounds and the end of the frame, and raises ProtocolError naming what broke.
void readSessionBegin(Log::In& in);
std::uint32_t readSessionBegan(Log::In& in);
CommitOpen readCommitOpen(Log::In& in);
std::vector<CommitWrite> readCommitWrites(Log::In& in);
void readCommitClose(Log::In& in);
void readDatabaseRequest(Log::In& in);
void readAuditRequest(Log::In& in);

}  // namespace KorvoServer
