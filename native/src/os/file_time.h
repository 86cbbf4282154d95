// File times as the pages get them: whole milliseconds since the epoch. Every answer that
// carries a file's time (a stat, a listing, a written download) reads it here, so that one
// file's time is the same number in each.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

namespace vantory::os {

inline int64_t millis(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

inline int64_t millis(const struct statx_timestamp& t) {
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace vantory::os
