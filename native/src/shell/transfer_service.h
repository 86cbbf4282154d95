// The shell's byte mover, "plugin:transfer|<operation>": pages hand over
// addresses, headers, ranges and paths; the bytes move natively (lib/transfers).
//
//   put    {id, url, method: "PUT" | "POST", headers?: {name: value}, path, offset? (0),
//           length? (the rest of the file), form?: {fields: [[name, value], …],
//           file: {field, filename, contentType}}}
//          → {status, headers, body, bodyTruncated, bytes} once an answer came, else
//            {failure: "cancelled" | "network" | "file", message}
//   get    {id, url, method? ("GET") | "POST", headers?, body?: text, target, folder,
//           resumeFrom?: {temporary, offset}, keepPartial? (false), sha256? (false)}
//          → 2xx: {status, headers, bytes, path, mtime (ms), ino, sha256 (when asked: the
//            whole file's)}; the file's facts as written, which its rename kept;
//            other: {status, headers, body, bodyTruncated};
//            no answer: {failure, message, partial?: {temporary, bytes}}
//   send   {id, url, method? ("GET") | "POST" | "PUT" | "PATCH" | "DELETE", headers?,
//           body?: text (none with GET)}
//          → {status, headers, body (up to 64 MiB), bodyTruncated} once an answer came, else
//            {failure, message}
//   cancel {id} → true when a running transfer of this window had the id, else false
//
// While a transfer runs, the calling window receives "transfer://progress"
// {id, bytes, total} about four times a second and once with the final count.
// Refusals (address, headers, paths, a duplicate id) and malformed arguments
// reject with one line of text.
#pragma once

#include <memory>

#include "shell/service.h"

namespace vantory::shell {

std::unique_ptr<Service> make_transfer_service();

}  // namespace vantory::shell
