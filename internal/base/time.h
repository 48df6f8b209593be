// Instants with nanoseconds and the UTC offset they were read with, and
// calendar dates as "YYYY-MM-DD" text. Value types; thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qv::base {

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int y, int m, int d);
void civil_from_days(std::int64_t z, int& y, int& m, int& d);
bool is_leap(int y);
int days_in_month(int y, int m);

class Time {
 public:
  Time() = default;
  static Time from_unix(std::int64_t sec, std::int32_t nsec = 0, std::int32_t offset = 0);
  static Time from_unix_nanos(std::int64_t ns);
  // RFC 3339 with any offset and 0 to 9 fraction digits.
  static Result<Time> parse_rfc3339(std::string_view s);

  std::int64_t unix_seconds() const { return sec_; }
  std::int32_t nanos() const { return nsec_; }
  std::int64_t unix_nanos() const { return sec_ * 1'000'000'000 + nsec_; }
  std::int32_t offset() const { return off_; }
  bool is_zero() const { return sec_ == 0 && nsec_ == 0; }

  Time utc() const { return from_unix(sec_, nsec_, 0); }
  // The same instant in the machine's local zone.
  Time local() const;
  Time in_offset(std::int32_t offset) const { return from_unix(sec_, nsec_, offset); }
  Time add_seconds(std::int64_t s) const { return from_unix(sec_ + s, nsec_, off_); }
  Time add_nanos(std::int64_t ns) const;

  // Calendar fields in the time's own offset.
  int year() const;
  int month() const;
  int day() const;
  int hour() const;
  int minute() const;
  int second() const;

  // UTC RFC 3339, fraction trimmed of trailing zeros, "Z".
  std::string rfc3339() const;
  // RFC 3339 in the time's own offset.
  std::string rfc3339_local() const;
  // "YYYY-MM-DD" in the time's own offset.
  std::string date() const;
  // "YYYY/MM/DD HH:MM:SS" in the time's own offset.
  std::string log_stamp() const;
  // "YYYY-MM-DD HH:MM ZONE" in the machine's local zone, ZONE being its
  // abbreviation ("CST", "EDT"), or "UTC" when the system names none.
  std::string local_minute_zone() const;

  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  std::int64_t local_seconds() const { return sec_ + off_; }
  std::int64_t sec_ = 0;
  std::int32_t nsec_ = 0;
  std::int32_t off_ = 0;
};

// The real clock. Code that reads the time takes a Clock so tests can move it.
Time system_now();
using Clock = std::function<Time()>;

// Strict "YYYY-MM-DD" that names a real calendar day.
bool valid_date(std::string_view s);
struct Ymd {
  int y = 0, m = 0, d = 0;
};
std::optional<Ymd> parse_date(std::string_view s);
std::string format_date(int y, int m, int d);
// The date n days after (or before) a valid date text.
std::string add_days(std::string_view date, int n);
std::int64_t date_days(const Ymd& d);

}  // namespace qv::base
