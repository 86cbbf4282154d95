#include "lib/handlers/window_fit.h"

#include <algorithm>

namespace vantory {

Size fit_to_work_area(Size wanted, const std::optional<Size>& minimum, Size work_area, Size frame) {
  // An unknown work area (no monitor yet) leaves the size as configured.
  if (work_area.width <= 0 || work_area.height <= 0) return wanted;
  auto fit = [](int want, int room, int least) {
    return std::max(std::min(want, room), std::min(least, want));
  };
  Size least = minimum.value_or(Size{0, 0});
  return {fit(wanted.width, work_area.width - frame.width, least.width),
          fit(wanted.height, work_area.height - frame.height, least.height)};
}

}  // namespace vantory
