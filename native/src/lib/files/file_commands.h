// Local file services of uploads and reveals: byte ranges, SHA-256 digests,
// and showing a path in the file manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/blocking_command.h"
#include "lib/core/dispatcher.h"
#include "lib/core/expected.h"

namespace vantory {

// The most bytes one read_file_chunk call answers; callers ask for one upload
// part or chunk at a time.
inline constexpr uint64_t kMaxChunkBytes = uint64_t{512} << 20;

// Both read regular files only (fs::open_regular): a FIFO or a device fails
// to open rather than blocking or never ending.

// Up to `size` bytes from `offset`: fewer only at the end of the file, none
// past it. The buffer never exceeds what is left in the file. A relative path
// is refused, as the fs service refuses it.
Expected<std::vector<uint8_t>> read_file_chunk(const std::string& path, uint64_t offset,
                                               uint64_t size);

// The SHA-256 of the whole file as 64 lower-case hexadecimal digits.
Expected<std::string> compute_file_checksum(const std::string& path);

// Opens a folder, or the folder holding any other entry with it selected.
Expected<void> show_in_folder(const std::string& path);

Expected<BlockingJob> plan_read_file_chunk(CommandCall& call);
Expected<BlockingJob> plan_compute_file_checksum(CommandCall& call);
Reply cmd_show_in_folder(CommandCall& call);

}  // namespace vantory
