#pragma once
// Date and time pictures: a strftime format turned into the picture form of
// the platform's locale formatting ("dd'.'MM'.'yyyy"), and the formatting of
// such pictures for dates whose year the drivers' strftime path does not
// take. The pictures are formatted by our own code with fixed English names
// and the "%x"/"%X" forms of the server's strftime for the locale's short
// date and time, so the text never changes with the process locale.
#include <ctime>
#include <string>

#include "string/zo_text.h"

namespace quorvel::data_source {

// picture := format quoted and with its date directives turned into picture
// elements (times and the rest stay directives in quotes).
void BuildDatePicture(const char* format, ZoText& picture);
// The same quoting of a text, with its time directives turned into picture
// elements.
void BuildTimePicture(const char* text, ZoText& picture);
// Formats a time whose tm_year is the full year (not minus 1900) with a
// picture made by BuildDatePicture. True when the date formatting
// succeeded; out holds the text (cut to size - 1 characters).
bool FormatWideRangeTime(const std::tm& time, ZoText& picture, char* out, int size);

// A fetched date or timestamp (tm_year counted from 1900) as the request's
// format says: the server's strftime for the years up to 1900 and
// 1970-2035, the picture formatter for the others, "%H:%M:%S" when that
// fails. The date is normalised first.
std::string FormatDateValue(std::tm time, const ZoText& format);
// A time of day with the format (strftime); empty when it gives nothing.
std::string FormatTime(const std::tm& time, const ZoText& format);

}  // namespace quorvel::data_source
