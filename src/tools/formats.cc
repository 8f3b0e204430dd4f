#include "tools/formats.h"

#include <cstdio>

namespace tools {

namespace {

std::string CsvText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\a': out += "\\u0007"; break;
      default: out += c;  // other bytes become their glyphs on the console
    }
  }
  return out + "\"";
}

}  // namespace

std::string IsoDate(int32_t day) {
  int year = 0, month = 0, d = 0;
  if (!DayNumberToDate(day, &year, &month, &d)) return std::string();
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", 1900 + year, month, d);
  return b;
}

std::string CsvHeader() { return "area,name,size,date,description"; }

std::string CsvRecord(const CatalogueEntry& e) {
  std::string description;
  const std::vector<std::string> lines = ShownDescription(e);
  for (size_t i = 0; i < lines.size(); ++i) description += (i ? "\n" : "") + lines[i];
  return std::to_string(e.area) + "," + CsvText(e.name) + "," + std::to_string(e.size) + "," +
         IsoDate(e.date) + "," + CsvText(description);
}

std::string JsonObject(const CatalogueEntry& e) {
  std::string date = IsoDate(e.date);
  std::string out = "{\"area\": " + std::to_string(e.area) + ", \"name\": " + JsonText(e.name) +
                    ", \"size\": " + std::to_string(e.size) +
                    ", \"date\": " + (date.empty() ? "null" : "\"" + date + "\"") +
                    ", \"description\": [";
  const std::vector<std::string> lines = ShownDescription(e);
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? ", " : "") + JsonText(lines[i]);
  return out + "]}";
}

}  // namespace tools
