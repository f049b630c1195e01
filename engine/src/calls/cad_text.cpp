// Text rules of the CAD: trimming, letter case and number text the way the
// browser-side form has always treated them, so that a CAD saved through any
// host reads, grades and signs the same.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvane/cad.h"

namespace korvane {
namespace {

constexpr char32_t MALFORMED = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at `pos`; sets `length` to its byte count. A
// malformed byte decodes as MALFORMED, one byte long.
char32_t decodeAt(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
  if (need == 0 || pos + need >= text.size()) return MALFORMED;
  char32_t cp = lead & (0x3F >> need);
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return MALFORMED;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  length = need + 1;
  return cp;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

char32_t lowerCodePoint(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp < 0xC0) return cp;
  if (cp <= 0xDE) return cp == 0xD7 ? cp : cp + 32;
  if (cp >= 0x100 && cp <= 0x137) return cp % 2 == 0 ? cp + 1 : cp;
  if (cp >= 0x139 && cp <= 0x148) return cp % 2 == 1 ? cp + 1 : cp;
  if (cp >= 0x14A && cp <= 0x177) return cp % 2 == 0 ? cp + 1 : cp;
  if (cp == 0x178) return 0xFF;
  if (cp >= 0x179 && cp <= 0x17E) return cp % 2 == 1 ? cp + 1 : cp;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  return cp;
}

}  // namespace

std::string trimText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 1;
    char32_t cp = decodeAt(text, begin, length);
    if (!isWhiteSpace(cp)) break;
    begin += length;
  }
  // Walk forward to find the end of the last non-space code point.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t length = 1;
    char32_t cp = decodeAt(text, pos, length);
    pos += length;
    if (!isWhiteSpace(cp)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string lowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    char32_t cp = decodeAt(text, pos, length);
    if (cp == MALFORMED) {
      out += text[pos];
    } else {
      char32_t lower = lowerCodePoint(cp);
      if (lower == cp) out.append(text.substr(pos, length));
      else encode(lower, out);
    }
    pos += length;
  }
  return out;
}

std::string numberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  double magnitude = std::fabs(value);
  // Shortest digits that read back as the same number, and the decimal
  // exponent n with magnitude = 0.digits × 10^n.
  char buffer[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
    if (std::strtod(buffer, nullptr) == magnitude) break;
  }
  std::string scientific = buffer;
  std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int n = std::atoi(scientific.c_str() + e + 1) + 1;
  int k = static_cast<int>(digits.size());
  if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string exponent = (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
  std::string mantissa = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
  return sign + mantissa + "e" + exponent;
}

std::string ageText(const Json& age) {
  if (age.is_string()) return age.get<std::string>();
  if (age.is_number()) return numberText(age.get<double>());
  return "";
}

std::string jsonText(const Json& value) {
  // Only text and structure reach this (no numbers); dump() then writes what
  // JSON.stringify writes. Malformed UTF-8 is replaced rather than refused.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace korvane
