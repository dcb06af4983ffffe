#include "tools/sim/Scenario.h"

#include "Orv/Entity.h"
#include "Orv/Exception.h"

namespace KorvoSim {

Words tokenize(std::string_view line) {
  Words out;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return out;
    std::string word;
    if (line[i] == '"') {
      ++i;
      while (true) {
        if (i == line.size())
          throw ScenarioError("expected a closing \" before the end of the line");
        const char c = line[i++];
        if (c == '"') break;
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else {
          word += c;
        }
      }
      if (i < line.size() && !blank(line[i]))
        throw ScenarioError("expected a blank after the closing \"");
    } else {
      while (i < line.size() && !blank(line[i])) word += line[i++];
    }
    out.push_back(std::move(word));
  }
}

void Args::expected(const std::string& what) const {
  std::string said;
  for (std::size_t i = 0; i < next_ && i < words_.size(); ++i) said += (i ? " " : "") + words_[i];
  if (!more()) throw ScenarioError("expected " + what + " after '" + said + "'");
  throw ScenarioError("expected " + what + ", got '" + words_[next_] + "'");
}

const std::string& Args::word(const std::string& what) {
  if (!more()) expected(what);
  return words_[next_++];
}

const std::string& Args::choice(const std::string& what, const std::vector<std::string>& choices) {
  if (more())
    for (const auto& c : choices)
      if (words_[next_] == c) return words_[next_++];
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i)
    list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  expected(what + " (" + list + ")");
}

std::uint32_t Args::number(const std::string& what, std::uint32_t lo, std::uint32_t hi) {
  const std::string bound = what + " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
  if (!more()) expected(bound);
  std::uint32_t v = 0;
  if (!Orv::ValueText<std::uint32_t>::parse(words_[next_], v) || v < lo || v > hi) expected(bound);
  ++next_;
  return v;
}

Pomix::IntfId Args::intf() {
  const std::string what = "an Ethernet interface such as Ethernet3/1";
  if (!more()) expected(what);
  try {
    Pomix::IntfId id(words_[next_]);
    ++next_;
    return id;
  } catch (const Orv::Exception&) {
    expected(what);
  }
}

Words Args::rest() {
  Words out(words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end());
  next_ = words_.size();
  return out;
}

void Args::end() const {
  if (more()) expected("the end of the line");
}

}  // namespace KorvoSim
