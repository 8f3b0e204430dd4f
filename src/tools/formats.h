// Machine-readable forms of the catalogue's entries for scripts and other
// board software: CSV (one record per entry, a header row first) and JSON
// (an array with one object per entry). Fields: area, name, size, the date
// as ISO 8601 (YYYY-MM-DD) and the description lines as the plain listing
// shows them. The texts stay as stored here; the console turns them into
// UTF-8 (bytes 80h-FFh from the code page korlist is given, CP437 unless
// told), so every character that is not plain ASCII is written as its UTF-8
// glyph.
#pragma once

#include <string>

#include "tools/catalogue.h"

namespace tools {

enum class ListFormat { kPlain, kCsv, kJson };

// "YYYY-MM-DD"; empty for a day outside the years 1900 to 2155.
std::string IsoDate(int32_t day);

// CSV (RFC 4180): text fields in double quotes, a quote doubled; the
// description lines joined by line feeds in one field; an empty date field
// for a day IsoDate cannot write.
std::string CsvHeader();
std::string CsvRecord(const CatalogueEntry& e);
void AppendCsvRecord(const EntryView& e, std::string* out);  // without a line end

// One JSON object on one line: {"area": n, "name": "...", "size": n,
// "date": "YYYY-MM-DD" or null, "description": ["...", ...]}. Quotes,
// backslashes and the control characters the console would act on are
// escaped.
std::string JsonObject(const CatalogueEntry& e);
void AppendJsonObject(const EntryView& e, std::string* out);  // without a line end

}  // namespace tools
