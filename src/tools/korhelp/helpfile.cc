#include "tools/korhelp/helpfile.h"

#include <set>

#include "driver/util/util.h"
#include "platform/platform.h"

namespace korhelp {
namespace {

std::string Header(const Topic& t) {
  std::string h(kHeader, '\0');
  h[0] = static_cast<char>(t.program);
  h[1] = static_cast<char>(t.name.size());
  h.replace(2, t.name.size(), t.name);
  h[23] = static_cast<char>(t.text.size() & 0xFF);
  h[24] = static_cast<char>((t.text.size() >> 8) & 0xFF);
  return h;
}

std::string Bytes(const Topic& t) {
  std::string b = t.bytes.empty() ? Header(t) + t.text : t.bytes;
  b.resize(static_cast<std::size_t>(t.Blocks()) * kBlock, '\0');
  return b;
}

// The CP437 byte of a Unicode character; false when the code page lacks it.
bool ToCp437(char32_t u, char* c) {
  if (u >= 0x20 && u < 0x7F) {
    *c = static_cast<char>(u);
    return true;
  }
  for (int i = 0x80; i < 256; ++i)
    if (platform::Cp437ToUnicode(static_cast<uint8_t>(i)) == u) {
      *c = static_cast<char>(i);
      return true;
    }
  return false;
}

// A UTF-8 line as CP437; false at the first character that is not valid
// UTF-8 or not in CP437 (its column in *bad).
bool LineToCp437(const std::string& line, std::string* out, std::size_t* bad) {
  out->clear();
  for (std::size_t i = 0; i < line.size();) {
    uint8_t c = static_cast<uint8_t>(line[i]);
    char32_t u;
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > line.size()) {
      *bad = out->size() + 1;
      return false;
    }
    u = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      uint8_t d = static_cast<uint8_t>(line[i + k]);
      if ((d & 0xC0) != 0x80) {
        *bad = out->size() + 1;
        return false;
      }
      u = (u << 6) | (d & 0x3F);
    }
    char b;
    if (!ToCp437(u, &b)) {
      *bad = out->size() + 1;
      return false;
    }
    out->push_back(b);
    i += n;
  }
  return true;
}

}  // namespace

int Topic::Blocks() const {
  std::size_t size = bytes.empty() ? kHeader + text.size() : bytes.size();
  return static_cast<int>((size + kBlock - 1) / kBlock);
}

bool ReadHelpFile(const std::string& file, std::vector<Topic>* topics, std::string* error) {
  topics->clear();
  std::size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < static_cast<std::size_t>(kHeader)) {
      *error = "the help file ends inside the header of block " + std::to_string(at / kBlock);
      return false;
    }
    Topic t;
    t.program = static_cast<uint8_t>(file[at]);
    std::size_t len = static_cast<uint8_t>(file[at + 1]);
    t.name = file.substr(at + 2, len > kNameMax ? kNameMax : len);
    std::size_t textLength = static_cast<uint8_t>(file[at + 23]) |
                             (static_cast<std::size_t>(static_cast<uint8_t>(file[at + 24])) << 8);
    if (at + kHeader + textLength > file.size()) {
      *error = "the text of topic \"" + t.name + "\" (block " + std::to_string(at / kBlock) +
               ") runs past the end of the help file";
      return false;
    }
    t.text = file.substr(at + kHeader, textLength);
    std::size_t blocks = (kHeader + textLength + kBlock - 1) / kBlock;
    std::size_t end = at + blocks * kBlock;
    t.bytes = file.substr(at, (end < file.size() ? end : file.size()) - at);
    topics->push_back(t);
    at = end;
  }
  return true;
}

bool ReadSource(const std::string& source, uint8_t program, std::vector<Topic>* topics,
                std::string* error) {
  topics->clear();
  std::set<std::string> names;
  bool inTopic = false;
  int lineNo = 0;
  std::size_t pos = 0;
  auto finish = [&]() -> bool {
    if (!inTopic) return true;
    Topic& t = topics->back();
    // Empty lines at the end of a topic are dropped.
    while (t.text.size() >= 2 && t.text[t.text.size() - 1] == '\r' && t.text[t.text.size() - 2] == '\r')
      t.text.pop_back();
    if (t.text == "\r") t.text.clear();
    if (t.text.size() > static_cast<std::size_t>(kTextMax)) {
      *error = "topic \"" + t.name + "\" has " + std::to_string(t.text.size()) +
               " bytes of text; the help viewer shows at most " + std::to_string(kTextMax);
      return false;
    }
    return true;
  };
  while (pos <= source.size()) {
    std::size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    bool last = end >= source.size();
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (last && line.empty()) break;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (line.compare(0, 7, ".topic ") == 0 || line == ".topic") {
      if (!finish()) return false;
      std::string name;
      std::size_t bad = 0;
      std::string raw = line.size() > 7 ? line.substr(7) : "";
      while (!raw.empty() && raw.back() == ' ') raw.pop_back();
      if (!LineToCp437(raw, &name, &bad)) {
        *error = where + "the topic name has a character the help file cannot hold";
        return false;
      }
      if (name.empty() || name.size() > static_cast<std::size_t>(kNameMax)) {
        *error = where + "a topic name has 1 to 21 characters";
        return false;
      }
      if (!names.insert(util::UpperCase(name)).second) {
        *error = where + "topic \"" + name + "\" is there twice (names are found whatever their case)";
        return false;
      }
      Topic t;
      t.program = program;
      t.name = name;
      topics->push_back(t);
      inTopic = true;
      continue;
    }
    if (!inTopic) continue;  // the comment before the first topic
    if (line.find('\t') != std::string::npos) {
      *error = where + "a tab: use blanks";
      return false;
    }
    std::string text;
    std::size_t bad = 0;
    if (!LineToCp437(line, &text, &bad)) {
      *error = where + "column " + std::to_string(bad) +
               ": a character that the help file's code page (437) lacks";
      return false;
    }
    if (text.size() > static_cast<std::size_t>(kLineMax)) {
      *error = where + std::to_string(text.size()) + " characters; the help viewer shows " +
               std::to_string(kLineMax);
      return false;
    }
    topics->back().text += text + "\r";
  }
  if (!finish()) return false;
  if (topics->empty()) {
    *error = "no \".topic NAME\" line: the source holds no topic";
    return false;
  }
  return true;
}

std::vector<Topic> Merge(const std::vector<Topic>& existing, uint8_t program,
                         const std::vector<Topic>& added) {
  std::vector<Topic> merged;
  for (const Topic& t : existing)
    if (t.program != program) merged.push_back(t);
  for (const Topic& t : added) merged.push_back(t);
  return merged;
}

bool CheckContinuations(const std::vector<Topic>& topics, std::string* error) {
  std::set<uint8_t> programs;
  for (const Topic& t : topics) programs.insert(t.program);
  for (const Topic& t : topics) {
    std::string b = Bytes(t);
    for (int k = 1; k < t.Blocks(); ++k) {
      uint8_t first = static_cast<uint8_t>(b[static_cast<std::size_t>(k) * kBlock]);
      if (programs.count(first)) {
        *error = "block " + std::to_string(k + 1) + " of topic \"" + t.name +
                 "\" would begin with the byte " + std::to_string(first) +
                 ", the number of a program in the file, and show in its index; change the "
                 "text of the topic a little (one character more or less before that place)";
        return false;
      }
    }
  }
  return true;
}

std::string Encode(const std::vector<Topic>& topics) {
  std::string file;
  for (const Topic& t : topics) file += Bytes(t);
  return file;
}

}  // namespace korhelp
