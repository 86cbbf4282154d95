#pragma once

#include "lib/core/config.h"

namespace vantory {

// The size a window opens at on a screen whose free area (the monitor less its panels) is
// `work_area`: the configured size, made smaller where it and the window frame (`frame`, the
// decorations around the content) would not fit, but never below the minimum size.
Size fit_to_work_area(Size wanted, const std::optional<Size>& minimum, Size work_area, Size frame);

}  // namespace vantory
