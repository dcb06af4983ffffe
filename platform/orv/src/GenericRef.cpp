// References as text: the root table, the id table, printing and reading.
#include "Orv/GenericRef.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Orv {

namespace {

// Counted in decoded bytes, so an escape such as "%41" adds one to the length, not three.
constexpr std::size_t maxNameLength = 255;
// Printing and reading share this limit: an entity with more than 64 path steps prints as an id,
// since its path could not be read back.
constexpr std::size_t maxDepth = 64;

struct RootTable {
  std::mutex mu;
  std::map<std::string, Ptr<Dir>, std::less<>> roots;
};
RootTable& rootTable() {
  static RootTable* t = new RootTable;
  return *t;
}

// Raw pointers only: an object leaves the table in its destructor.
struct IdTable {
  // Guards both maps, which mirror each other: an entry is added to or erased from the two under
  // one lock.
  std::mutex mu;
  // Starts at 1 because orvRefId returns 0 for null. It only grows, so an id is not given to a
  // second object.
  std::uint64_t next = 1;
  std::unordered_map<std::uint64_t, const PtrInterface*> byId;
  std::unordered_map<const PtrInterface*, std::uint64_t> idOf;
};
IdTable& idTable() {
  static IdTable* t = new IdTable;
  return *t;
}

// Printing and reading both use this test, so a byte written bare is also read bare. Space (0x20)
// fails it and is written as "%20".
bool plainNameByte(unsigned char c) noexcept {
  return c >= 0x21 && c <= 0x7e && c != '/' && c != '%' && c != '@';
}

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscaped(std::string& out, const std::string& name) {
  static const char digits[] = "0123456789ABCDEF";
  // The unsigned type keeps the digit indexes within 0 to 15: byte 0xC3 gives "%C3", where a
  // negative char would index before the array.
  for (unsigned char c : name) {
    if (plainNameByte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
}

// The entity that the name path of e leads to through the roots, or null.
const Entity* throughRoots(const Entity* e) {
  const Entity* chain[maxDepth];
  std::size_t n = 0;
  for (const Entity* p = e; p; p = p->parent()) {
    // Tested before the store, so the 65th step returns null instead of writing past the array.
    if (n == maxDepth) return nullptr;
    chain[n++] = p;
  }
  // The last link collected is the topmost parent. At least one link must exist, so e must not be
  // null.
  const Ptr<Dir> root = rootDir(chain[n - 1]->name());
  if (root.get() != chain[n - 1]) return nullptr;
  const Dir* d = root.get();
  const Entity* at = d;
  // Walks down from the entry below the root to e itself: with n = 3, i takes 1, then 0.
  for (std::size_t i = n - 1; i-- > 0;) {
    if (!d) return nullptr;
    const Ptr<Entity> child = d->entityPtr(chain[i]->name());
    // Compares identity, not just the name: if the directory holds another entity under this name,
    // the path would read back as the wrong object.
    if (child.get() != chain[i]) return nullptr;
    at = child.get();
    d = dynamic_cast<const Dir*>(at);
  }
  return at;
}

[[noreturn]] void refuse(const std::string& what, const std::string& text) {
  const std::string_view shown = std::string_view(text).substr(0, 64);
  throwRangeException(what + " in reference \"" + printable(shown) +
                      (text.size() > shown.size() ? "...\"" : "\""));
}

}  // namespace

void rootDirIs(const Ptr<Dir>& root) {
  if (!root) throwRangeException("null root directory");
  RootTable& t = rootTable();
  std::lock_guard lock(t.mu);
  // try_emplace leaves an existing entry alone, so declaring the same directory again does
  // nothing, while a different one under that name is refused.
  auto [it, added] = t.roots.try_emplace(root->name().stringValue(), root);
  if (!added && it->second != root)
    throwNameInUseException("root directory \"" + root->name() + "\" is already declared");
}

void rootDirDel(const Name& name) {
  Ptr<Dir> taken;  // released outside the lock
  // Locals are destroyed in reverse order, so the lock is released before taken. A directory
  // destructor that used this table would otherwise block on the non-recursive mutex.
  RootTable& t = rootTable();
  std::lock_guard lock(t.mu);
  auto it = t.roots.find(name.stringValue());
  if (it == t.roots.end()) return;
  taken = std::move(it->second);
  t.roots.erase(it);
}

Ptr<Dir> rootDir(const Name& name) {
  RootTable& t = rootTable();
  std::lock_guard lock(t.mu);
  auto it = t.roots.find(name.stringValue());
  return it == t.roots.end() ? Ptr<Dir>() : it->second;
}

std::uint64_t orvRefId(const PtrInterface* p) {
  if (!p) return 0;
  IdTable& t = idTable();
  std::lock_guard lock(t.mu);
  auto it = t.idOf.find(p);
  if (it != t.idOf.end()) return it->second;
  const std::uint64_t id = t.next++;
  t.byId.emplace(id, p);
  t.idOf.emplace(p, id);
#if ORV_THREAD_SAFE_PTR
  // Flag and reference count share one word, so the update must be atomic: a separate read and
  // write could lose a count changed by another thread.
  p->refs_.fetch_or(PtrInterface::kHasRefId, std::memory_order_relaxed);
#else
  p->refs_ |= PtrInterface::kHasRefId;
#endif
  return id;
}

// Both entries must go before the memory is reused, or a new object at the same address would
// inherit this id. An object without an id is left alone.
void PtrInterface::orvRefIdDel() const noexcept {
  IdTable& t = idTable();
  std::lock_guard lock(t.mu);
  auto it = t.idOf.find(this);
  if (it == t.idOf.end()) return;
  t.byId.erase(it->second);
  t.idOf.erase(it);
}

Ptr<PtrInterface> orvRefById(std::uint64_t id) {
  IdTable& t = idTable();
  std::lock_guard lock(t.mu);
  auto it = t.byId.find(id);
  // An object on its way out (no reference left) is not handed out again.
  if (it == t.byId.end() || it->second->references() == 0) return nullptr;
  return Ptr<PtrInterface>(const_cast<PtrInterface*>(it->second));
}

String8 valueToStrepOfPtr(const PtrInterface* p) {
  if (!p) return "null";
  if (const auto* e = dynamic_cast<const Entity*>(p); e && throughRoots(e) == e) {
    const Entity* chain[maxDepth];
    std::size_t n = 0;
    // Needs no bound check: throughRoots has already found that the chain fits in maxDepth.
    for (const Entity* q = e; q; q = q->parent()) chain[n++] = q;
    // Built from the root down: an entity "b c" in root "a" prints as "/a/b%20c".
    std::string out;
    while (n) appendEscaped(out += '/', chain[--n]->name().stringValue());
    return String8(std::move(out));
  }
  return format("@%llu", static_cast<unsigned long long>(orvRefId(p)));
}

Ptr<PtrInterface> sequenceToValueOfPtr(std::string::const_iterator& it,
                                       std::string::const_iterator end, const OrvType* hint) {
  // Copies at most one character beyond the limit, enough to detect excess length without copying
  // all the input. The limit covers everything up to end, including text after the reference.
  const std::string text(it, end - it > static_cast<std::ptrdiff_t>(maxRefTextLength)
                                 ? it + static_cast<std::ptrdiff_t>(maxRefTextLength + 1)
                                 : end);
  if (text.size() > maxRefTextLength)
    refuse(format("text longer than %zu characters", maxRefTextLength).stringValue(), text);
  const std::string::const_iterator start = it;
  std::size_t i = 0;
  Ptr<PtrInterface> found;

  // Only the prefix is matched: "null," consumes four characters and leaves the comma to the
  // caller.
  if (text.compare(0, 4, "null") == 0) {
    i = 4;
  } else if (!text.empty() && text[0] == '@') {
    i = 1;
    std::uint64_t id = 0;
    const std::size_t first = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Gives each id a single spelling: "@07" is refused here at its second digit, while "@0"
      // reaches the zero check below.
      if (i == first + 1 && text[first] == '0') refuse("leading zero in an id", text);
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      // Tested before multiplying, so id cannot wrap. With id 922337203685477580, digit 7 gives
      // exactly the maximum and passes; digit 8 is refused.
      if (id > (0x7fffffffffffffffull - digit) / 10) refuse("id out of range", text);
      id = id * 10 + digit;
      ++i;
    }
    if (i == first) refuse("no id after '@'", text);
    if (id == 0) refuse("id 0", text);
    found = orvRefById(id);
    if (!found)
      refuse(
          format("no live object with id %llu", static_cast<unsigned long long>(id)).stringValue(),
          text);
  } else if (!text.empty() && text[0] == '/') {
    // The names first, so that a malformed text is refused whatever the tree holds.
    std::vector<std::string> names;
    // Each round takes one slash and one name, so "/a/" and "//" are refused for an empty name.
    while (i < text.size() && text[i] == '/') {
      ++i;
      std::string name;
      while (i < text.size()) {
        const char c = text[i];
        if (c == '%') {
          const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
          const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
          if (hi < 0 || lo < 0) refuse("bad escape", text);
          // A decoded byte is not examined again, so "%2F" puts a slash inside the name instead of
          // starting a new one.
          name += static_cast<char>(hi * 16 + lo);
          i += 3;
        } else if (plainNameByte(static_cast<unsigned char>(c))) {
          name += c;
          ++i;
        } else {
          // A byte that is not plain ends the name. Unless it is a slash, it ends the whole
          // reference too and stays unread.
          break;
        }
        if (name.size() > maxNameLength)
          refuse(format("name longer than %zu bytes", maxNameLength).stringValue(), text);
      }
      if (name.empty()) refuse("empty name", text);
      if (names.size() == maxDepth)
        refuse(format("more than %zu names", maxDepth).stringValue(), text);
      names.push_back(std::move(name));
    }
    Ptr<Entity> at = rootDir(names.front());
    if (!at) refuse("no root directory \"" + printable(names.front()).stringValue() + "\"", text);
    for (std::size_t n = 1; n < names.size(); ++n) {
      // Checked only when another name follows, so the last entity on the path may be of any kind.
      auto* d = dynamic_cast<Dir*>(at.get());
      if (!d) refuse("\"" + printable(at->name()).stringValue() + "\" is not a directory", text);
      Ptr<Entity> child = d->entityPtr(names[n]);
      if (!child)
        refuse("no entry \"" + printable(names[n]).stringValue() + "\" in " +
                   printable(d->fullName()).stringValue(),
               text);
      at = std::move(child);
    }
    found = std::move(at);
  } else {
    refuse("no reference", text);
  }

  // Only a hint of exactly this type is checked here; null satisfies it, and other hints pass
  // without a check.
  if (found && hint && hint == OrvType::typeIfAny("Orv::Entity") &&
      !dynamic_cast<Entity*>(found.get()))
    cannotConvert(start, start + static_cast<std::ptrdiff_t>(i), hint);
  // The caller's position moves only on success; a refusal throws earlier and leaves it at the
  // start of the reference.
  it = start + static_cast<std::ptrdiff_t>(i);
  return found;
}

}  // namespace Orv
