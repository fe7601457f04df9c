#pragma once

#include <string>
#include <string_view>

#include "monitor/certificate_check.hpp"

namespace aw {

// The monitoring-plugin text of `report`: the status line "ACMEWRIGHT
// <STATE> - <summary> | <perfdata>" with, per job, '<job>'=<days
// left>;<warn>;<crit>;0;<lifetime> in days (U without a readable
// certificate), then one line per job that is not OK. Outside text is kept
// to one line and free of '|', which would start performance data.
[[nodiscard]] std::string pluginOutput(const CheckReport& report);

// `label` as a performance data label: in single quotes, a quote doubled.
[[nodiscard]] std::string perfdataLabel(std::string_view label);

}  // namespace aw
