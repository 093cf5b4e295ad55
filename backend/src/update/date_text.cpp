/*
 * Reads a date-time from left to right with a small cursor, checks the range of each field and
 * prints the same values in another layout. A mismatch throws DateError with a short reason, so
 * what reaches the final formatting is complete and in range. The offset is only carried along as
 * signed seconds, never applied to the date or time.
 */
#include "update/date_text.h"

#include <cstdio>

namespace rk::update {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Takes exactly count digits and moves on only when all of them are good: "7:" read as two
  // digits throws instead of giving 7.
  int digits(std::size_t count, const char* what) {
    if (pos_ + count > text_.size()) throw DateError(std::string("premature end of input"));
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') throw DateError(std::string("invalid ") + what);
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  void expect(char c, const char* what) {
    if (pos_ >= text_.size()) throw DateError("premature end of input");
    if (text_[pos_] != c) throw DateError(std::string("expected ") + what);
    ++pos_;
  }
  bool atEnd() const { return pos_ >= text_.size(); }
  // Gives NUL at the end, so callers can compare without a bounds check and ask atEnd() only to
  // choose the error text.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool leapYear(int y) {
  // 2024 and 2000 are leap years, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

}  // namespace

std::string releaseDateText(std::string_view text) {
  Reader r(text);
  const int year = r.digits(4, "year");
  r.expect('-', "a hyphen after the year");
  const int month = r.digits(2, "month");
  r.expect('-', "a hyphen after the month");
  const int day = r.digits(2, "day");
  // Checked before the day, because daysInMonth uses the month as an array index.
  if (month < 1 || month > 12) throw DateError("month out of range");
  if (day < 1 || day > daysInMonth(year, month)) throw DateError("day out of range");
  const char sep = r.peek();
  if (sep != 'T' && sep != 't' && sep != ' ') {
    throw DateError(r.atEnd() ? "premature end of input" : "expected a time after the date");
  }
  r.skip();
  const int hour = r.digits(2, "hour");
  r.expect(':', "a colon after the hour");
  const int minute = r.digits(2, "minute");
  r.expect(':', "a colon after the minute");
  const int second = r.digits(2, "second");
  if (hour > 23) throw DateError("hour out of range");
  if (minute > 59) throw DateError("minute out of range");
  if (second > 59) throw DateError("second out of range");
  long nanos = 0;
  if (r.peek() == '.') {
    r.skip();
    int count = 0;
    while (r.peek() >= '0' && r.peek() <= '9') {
      // Digits past the ninth are below a nanosecond: read, not kept.
      if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) throw DateError("invalid fraction of a second");
    // Scales to nanoseconds: ".25" reads as 25 with two digits, and seven more zeros make
    // 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int offsetSeconds = 0;
  const char zone = r.peek();
  if (zone == 'Z' || zone == 'z') {
    r.skip();
  } else if (zone == '+' || zone == '-') {
    r.skip();
    const int oh = r.digits(2, "offset hour");
    r.expect(':', "a colon in the offset");
    const int om = r.digits(2, "offset minute");
    if (oh > 23 || om > 59) throw DateError("offset out of range");
    offsetSeconds = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  } else {
    throw DateError(r.atEnd() ? "premature end of input" : "invalid offset");
  }
  if (!r.atEnd()) throw DateError("trailing input");

  char fraction[16];
  // Padding to nine digits keeps leading zeros: 5000000 becomes "005000000", then "005" once
  // trimmed. A zero fraction keeps one digit, "0".
  std::snprintf(fraction, sizeof fraction, "%09ld", nanos);
  std::string frac(fraction);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();

  // The sign is printed apart from the magnitude: -05:30 is -19800 seconds and comes out as
  // "-05:30:00". A zero offset prints with a plus.
  const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", year, month,
                day, hour, minute, second, frac.c_str(), offsetSeconds < 0 ? '-' : '+', abs / 3600,
                (abs / 60) % 60, abs % 60);
  return out;
}

}  // namespace rk::update
