#include "tools/kormake/describe.h"

#include <cstdint>

#include "import/parser.h"

namespace kormake {
namespace {

bool IsBlank(char c) { return c == ' '; }

std::string Trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Splits a cleaned line into pieces of at most kLineWidth characters, each
// ending before the last blank that lets it fit (blanks at the break are
// dropped); a run without a blank is cut.
void Wrap(std::string line, std::vector<std::string>* out) {
  while (!line.empty() && out->size() < kMostLines) {
    if (line.size() <= kLineWidth) {
      out->push_back(line);
      return;
    }
    std::size_t cut = line.rfind(' ', kLineWidth);
    std::size_t next = cut;
    if (cut == std::string::npos || cut == 0) {
      cut = next = kLineWidth;
    } else {
      while (next < line.size() && line[next] == ' ') ++next;
    }
    out->push_back(Trimmed(line.substr(0, cut)));
    line = line.substr(next);
  }
}

// Skips an escape sequence that starts at raw[i] (the ESC): a CSI sequence
// (ESC [ parameters intermediates final), else ESC and the one byte after it.
std::size_t SkipEscape(std::string_view raw, std::size_t i) {
  ++i;
  if (i >= raw.size()) return i;
  if (raw[i] != '[') return i + 1;
  ++i;
  while (i < raw.size()) {
    const uint8_t c = static_cast<uint8_t>(raw[i]);
    if (c == 0x1A) return i;  // the end of the text ends the sequence too
    ++i;
    if (c >= 0x40 && c <= 0x7E) break;
  }
  return i;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (i < text.size() || start < i) lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

std::string UpperCase(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::vector<std::string> CleanDescription(std::string_view raw) {
  std::vector<std::string> out;
  std::string line;
  auto endLine = [&] {
    std::string t = Trimmed(line);
    line.clear();
    if (!t.empty()) Wrap(t, &out);
  };
  for (std::size_t i = 0; i < raw.size() && out.size() < kMostLines;) {
    const uint8_t c = static_cast<uint8_t>(raw[i]);
    if (c == 0x1A) break;
    if (c == 0x1B) {
      i = SkipEscape(raw, i);
      continue;
    }
    ++i;
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i < raw.size() && raw[i] == '\n') ++i;
      endLine();
    } else if (c == '\t') {
      do line += ' ';
      while (line.size() % 8 != 0);
    } else if (c >= 0x20 && c != 0x7F) {
      line += static_cast<char>(c);
    }
    // A line longer than anything a description can keep is wrapped as it
    // grows, so that no input makes it hold more than a few kilobytes.
    if (line.size() > 4096) endLine();
  }
  endLine();
  if (out.size() > kMostLines) out.resize(kMostLines);
  return out;
}

std::string CatalogueName(std::string_view name, std::string* why) {
  const std::size_t dot = name.find('.');
  std::string reason;
  for (char ch : name) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == ' ' || c < 0x20 || c >= 0x7F || std::string_view("\"*+,/:;<=>?[\\]|").find(ch) !=
                                                   std::string_view::npos) {
      reason = "a character a DOS name cannot have";
      break;
    }
  }
  if (reason.empty()) {
    if (name.empty() || dot == 0) reason = "no name before the dot";
    else if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos)
      reason = "more than one dot";
    else if ((dot == std::string_view::npos ? name.size() : dot) > 8 ||
             (dot != std::string_view::npos && name.size() - dot - 1 > 3))
      reason = "longer than 8.3";
  }
  // The import makes the first blank after a name without a dot its dot.
  std::string upper = UpperCase(name);
  if (dot == std::string_view::npos) upper += '.';
  if (reason.empty() && !import::ValidFileName(upper)) reason = "not a valid file name";
  if (!reason.empty()) {
    if (why) *why = reason;
    return "";
  }
  return upper;
}

std::map<std::string, std::string> ParseDescriptIon(std::string_view text) {
  std::map<std::string, std::string> out;
  for (std::string_view line : Lines(text)) {
    std::string name;
    std::size_t i = 0;
    if (!line.empty() && line[0] == '"') {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) continue;
      name = std::string(line.substr(1, close - 1));
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      name = std::string(line.substr(0, i));
    }
    if (name.empty()) continue;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string desc(line.substr(i));
    if (desc.size() >= 2 && static_cast<uint8_t>(desc[desc.size() - 2]) == 0x04 &&
        static_cast<uint8_t>(desc[desc.size() - 1]) == 0xC2) {
      desc.resize(desc.size() - 2);
      std::string split;
      for (std::size_t k = 0; k < desc.size(); ++k) {
        if (desc[k] == '\\' && k + 1 < desc.size() && desc[k + 1] == 'n') {
          split += '\n';
          ++k;
        } else {
          split += desc[k];
        }
      }
      desc = split;
    }
    out.emplace(UpperCase(name), desc);  // the first line of a name counts
  }
  return out;
}

std::map<std::string, std::string> ParseFilesBbs(std::string_view text) {
  std::map<std::string, std::string> out;
  std::string* current = nullptr;
  for (std::string_view line : Lines(text)) {
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (current == nullptr) continue;
      std::size_t i = 0;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      if (i < line.size() && (line[i] == '|' || line[i] == '+')) ++i;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      current->append("\n").append(line.substr(i));
      continue;
    }
    std::size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    std::string why;
    const std::string name = CatalogueName(line.substr(0, i), &why);
    if (name.empty()) {
      current = nullptr;
      continue;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    auto it = out.emplace(name, std::string(line.substr(i)));
    current = it.second ? &it.first->second : nullptr;
  }
  return out;
}

}  // namespace kormake
