#include "tools/formats.h"

namespace tools {

namespace {

void AppendCsvText(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendJsonText(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\b': out->append("\\b"); break;
      case '\a': out->append("\\u0007"); break;
      default: out->push_back(c);  // other bytes become their glyphs on the console
    }
  }
  out->push_back('"');
}

// value as digits, zero-padded to width.
void AppendPadded(int value, int width, std::string* out) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) out->push_back('0');
  while (n > 0) out->push_back(digits[--n]);
}

// YYYY-MM-DD; false (nothing appended) for a day outside 1900 to 2155.
bool AppendIsoDate(int32_t day, std::string* out) {
  int year = 0, month = 0, d = 0;
  if (!DayNumberToDate(day, &year, &month, &d)) return false;
  AppendPadded(1900 + year, 4, out);
  out->push_back('-');
  AppendPadded(month, 2, out);
  out->push_back('-');
  AppendPadded(d, 2, out);
  return true;
}

}  // namespace

std::string IsoDate(int32_t day) {
  std::string out;
  AppendIsoDate(day, &out);
  return out;
}

std::string CsvHeader() { return "area,name,size,date,description"; }

void AppendCsvRecord(const EntryView& e, std::string* out) {
  AppendNumber(e.area, 0, out);
  out->push_back(',');
  AppendCsvText(e.name, out);
  out->push_back(',');
  AppendNumber(e.size, 0, out);
  out->push_back(',');
  AppendIsoDate(e.date, out);
  out->append(",\"");
  const int shown = ShownLineCount(e);
  for (int i = 0; i < shown; ++i) {
    if (i) out->push_back('\n');
    for (char c : ShownLine(e, i)) {
      if (c == '"') out->push_back('"');
      out->push_back(c);
    }
  }
  out->push_back('"');
}

std::string CsvRecord(const CatalogueEntry& e) {
  std::string out;
  AppendCsvRecord(ViewOf(e), &out);
  return out;
}

void AppendJsonObject(const EntryView& e, std::string* out) {
  out->append("{\"area\": ");
  AppendNumber(e.area, 0, out);
  out->append(", \"name\": ");
  AppendJsonText(e.name, out);
  out->append(", \"size\": ");
  AppendNumber(e.size, 0, out);
  out->append(", \"date\": ");
  out->push_back('"');
  if (!AppendIsoDate(e.date, out)) {
    out->pop_back();
    out->append("null");
  } else {
    out->push_back('"');
  }
  out->append(", \"description\": [");
  const int shown = ShownLineCount(e);
  for (int i = 0; i < shown; ++i) {
    if (i) out->append(", ");
    AppendJsonText(ShownLine(e, i), out);
  }
  out->append("]}");
}

std::string JsonObject(const CatalogueEntry& e) {
  std::string out;
  AppendJsonObject(ViewOf(e), &out);
  return out;
}

}  // namespace tools
