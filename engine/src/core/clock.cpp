/*
 * Converts between numbers and the time texts used around the engine: second counts to clock or
 * minute displays, "HH:MM" to seconds, and epoch milliseconds to and from ISO 8601 text. The ISO
 * pair rests on two inverse helpers that map a calendar date to a day number and back, without the
 * C library's time zone or locale. Formatting works in UTC, and parsing folds a given offset into
 * the UTC result. Parsers return an empty optional for text they do not accept.
 */
#include <cmath>
#include <cstdio>

#include "korvane/core.h"

namespace korvane {
namespace {

// NaN, infinities and negative values become 0, so the formatters below do not have to deal with
// them.
long long wholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<long long>(std::floor(seconds));
}

}  // namespace

std::string formatClock(double seconds) {
  // Wraps at midnight: 90061 seconds leaves 3661 and prints 01:01:01.
  long long s = wholeSeconds(seconds) % 86400;
  char out[16];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return out;
}

// Minutes are not capped at 59 and simply widen: 3725 seconds prints 62:05.
std::string formatMMSS(double seconds) {
  long long s = wholeSeconds(seconds);
  char out[32];
  std::snprintf(out, sizeof out, "%02lld:%02lld", s / 60, s % 60);
  return out;
}

std::optional<int> timeToSec(std::string_view text) {
  auto colon = text.find(':');
  // Requires one or two hour digits and exactly two minute digits. "7:05" has its colon at 1 and
  // size 4, passes, and gives 25500.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() - colon != 3) {
    return std::nullopt;
  }
  int hours = 0;
  for (char c : text.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    hours = hours * 10 + (c - '0');
  }
  int minutes = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 3600 + minutes * 60;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor. An era
  // is 400 years, or 146097 days.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0, and (153 * month + 2) / 5 gives the days before it: 0, 31, 61 and so
  // on. Adding -3 relies on unsigned wraparound.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365, so the last day of a leap
  // year does not spill into the next year.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// On failure out may hold a partial number, so callers must test the result before using it.
bool digitsAt(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatIsoTime(std::int64_t epochMs) {
  // Rounds toward the earlier day for times before 1970: -1 ms gives day -1 and 86399999 ms,
  // printed as 1969-12-31T23:59:59.999Z.
  std::int64_t days = epochMs >= 0 ? epochMs / 86400000 : (epochMs - 86399999) / 86400000;
  std::int64_t msOfDay = epochMs - days * 86400000;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  char out[96];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(msOfDay / 3600000), static_cast<long long>(msOfDay / 60000 % 60),
                static_cast<long long>(msOfDay / 1000 % 60), static_cast<long long>(msOfDay % 1000));
  return out;
}

std::optional<std::int64_t> parseIsoTime(std::string_view text) {
  int y, mo, d, h, mi, s;
  // The length test precedes the direct character reads, which would otherwise run past short
  // text.
  if (!digitsAt(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digitsAt(text, 5, 2, mo) ||
      text[7] != '-' || !digitsAt(text, 8, 2, d) || (text[10] != 'T' && text[10] != ' ') ||
      !digitsAt(text, 11, 2, h) || text[13] != ':' || !digitsAt(text, 14, 2, mi) || text[16] != ':' ||
      !digitsAt(text, 17, 2, s)) {
    return std::nullopt;
  }
  // Second 60 is accepted for leap seconds and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t ms = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int scale = 100;
    bool any = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ms += (text[pos] - '0') * scale;
      // The scale runs 100, 10, 1, 0, so ".5" gives 500 ms and digits after the third are checked
      // but add nothing.
      scale /= 10;
      ++pos;
      any = true;
    }
    if (!any) return std::nullopt;
  }
  // Stays 0 when the text has neither Z nor an offset, so such a time is read as UTC.
  std::int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!digitsAt(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digitsAt(text, pos + 4, 2, om)) {
      return std::nullopt;
    }
    offsetMinutes = (text[pos] == '+' ? 1 : -1) * (oh * 60 + om);
    pos += 6;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset is subtracted to reach UTC: 01:00 at +01:00 on 1970-01-01 gives 0.
  return ((days * 24 + h) * 60 + mi - offsetMinutes) * 60000 + static_cast<std::int64_t>(s) * 1000 + ms;
}

}  // namespace korvane
