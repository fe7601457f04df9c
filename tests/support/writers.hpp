#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "base/timetext.hpp"
#include "base/writer.hpp"

namespace awtest {

// Collects everything written to it.
class CaptureWriter final : public aw::Writer {
public:
  [[nodiscard]] aw::Result<void> write(std::string_view data) override {
    std::lock_guard lk(m_mu);
    m_data.append(data);
    ++m_writes;
    return {};
  }
  [[nodiscard]] std::string text() const {
    std::lock_guard lk(m_mu);
    return m_data;
  }
  [[nodiscard]] int writes() const {
    std::lock_guard lk(m_mu);
    return m_writes;
  }

private:
  mutable std::mutex m_mu;
  std::string m_data;
  int m_writes = 0;
};

// Refuses every write.
class FailingWriter final : public aw::Writer {
public:
  [[nodiscard]] aw::Result<void> write(std::string_view) override { return aw::fail("disk full"); }
};

// 2026-07-08 21:48:05 UTC plus `extraSeconds`.
inline aw::SysTime fixedTime(int extraSeconds = 0) {
  using namespace std::chrono;
  return aw::SysTime(sys_days(year_month_day{year{2026}, month{7}, day{8}})) + hours(21) + minutes(48) +
         seconds(5 + extraSeconds);
}

}  // namespace awtest
