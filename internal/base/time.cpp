#include "internal/base/time.h"

#include <ctime>

#include <fmt/format.h>

namespace qv::base {

std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && is_leap(y) ? 29 : dm[m - 1];
}

static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Time Time::from_unix(std::int64_t sec, std::int32_t nsec, std::int32_t offset) {
  Time t;
  sec += floor_div(nsec, 1'000'000'000);
  nsec = static_cast<std::int32_t>(nsec - floor_div(nsec, 1'000'000'000) * 1'000'000'000);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.off_ = offset;
  return t;
}

Time Time::from_unix_nanos(std::int64_t ns) {
  return from_unix(floor_div(ns, 1'000'000'000), static_cast<std::int32_t>(ns - floor_div(ns, 1'000'000'000) * 1'000'000'000));
}

Time Time::add_nanos(std::int64_t ns) const {
  std::int64_t s = floor_div(ns, 1'000'000'000);
  std::int64_t rest = ns - s * 1'000'000'000;
  return from_unix(sec_ + s, static_cast<std::int32_t>(nsec_ + rest), off_);
}

static bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

Result<Time> Time::parse_rfc3339(std::string_view s) {
  auto bad = [&] { return fail(Code::Other, fmt::format("bad time {:?}", std::string(s))); };
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return bad();
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) return bad();
  size_t i = 19;
  std::int32_t ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    std::int32_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i - start >= 9) return bad();
      ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return bad();
  }
  if (i >= s.size()) return bad();
  std::int32_t off = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    off = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  std::int64_t local = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return from_unix(local - off, ns, off);
}

Time Time::local() const {
  time_t t = static_cast<time_t>(sec_);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return from_unix(sec_, nsec_, static_cast<std::int32_t>(tmv.tm_gmtoff));
}

int Time::year() const { int y, m, d; civil_from_days(floor_div(local_seconds(), 86400), y, m, d); return y; }
int Time::month() const { int y, m, d; civil_from_days(floor_div(local_seconds(), 86400), y, m, d); return m; }
int Time::day() const { int y, m, d; civil_from_days(floor_div(local_seconds(), 86400), y, m, d); return d; }
int Time::hour() const { return static_cast<int>((local_seconds() - floor_div(local_seconds(), 86400) * 86400) / 3600); }
int Time::minute() const { return static_cast<int>((local_seconds() - floor_div(local_seconds(), 3600) * 3600) / 60); }
int Time::second() const { return static_cast<int>(local_seconds() - floor_div(local_seconds(), 60) * 60); }

static std::string fraction(std::int32_t ns) {
  if (ns == 0) return "";
  std::string f = fmt::format(".{:09d}", ns);
  while (f.back() == '0') f.pop_back();
  return f;
}

std::string Time::rfc3339() const {
  Time u = utc();
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}Z", u.year(), u.month(), u.day(), u.hour(),
                     u.minute(), u.second(), fraction(nsec_));
}

std::string Time::rfc3339_local() const {
  if (off_ == 0) return rfc3339();
  int a = off_ < 0 ? -off_ : off_;
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{}{:02d}:{:02d}", year(), month(), day(), hour(),
                     minute(), second(), fraction(nsec_), off_ < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
}

std::string Time::date() const { return format_date(year(), month(), day()); }

std::string Time::local_minute_zone() const {
  time_t t = static_cast<time_t>(sec_);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char zone[64] = {};
  size_t n = strftime(zone, sizeof zone, "%Z", &tmv);
  Time l = from_unix(sec_, nsec_, static_cast<std::int32_t>(tmv.tm_gmtoff));
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d} {}", l.year(), l.month(), l.day(), l.hour(), l.minute(),
                     n == 0 || zone[0] == 0 ? std::string_view("UTC") : std::string_view(zone, n));
}

std::string Time::log_stamp() const {
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", year(), month(), day(), hour(), minute(), second());
}

Time system_now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::from_unix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec));
}

std::optional<Ymd> parse_date(std::string_view s) {
  Ymd r;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, r.y) || !digits(s, 5, 2, r.m) ||
      !digits(s, 8, 2, r.d))
    return std::nullopt;
  if (r.m < 1 || r.m > 12 || r.d < 1 || r.d > days_in_month(r.y, r.m)) return std::nullopt;
  return r;
}

bool valid_date(std::string_view s) { return parse_date(s).has_value(); }

std::string format_date(int y, int m, int d) { return fmt::format("{:04d}-{:02d}-{:02d}", y, m, d); }

std::int64_t date_days(const Ymd& d) { return days_from_civil(d.y, d.m, d.d); }

std::string add_days(std::string_view date, int n) {
  auto d = parse_date(date);
  if (!d) return std::string(date);
  int y, m, dd;
  civil_from_days(date_days(*d) + n, y, m, dd);
  return format_date(y, m, dd);
}

}  // namespace qv::base
