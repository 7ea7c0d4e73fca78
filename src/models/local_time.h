#pragma once

#include <ctime>

// The calendar time of `seconds` in the local time zone, on every platform: POSIX has
// localtime_r, Windows localtime_s with its arguments the other way round. Returns false, with
// `out` untouched, when the platform cannot convert the time.
bool toLocalTime(std::time_t seconds, std::tm &out);
