// The byte mover: sends a byte range of a local file (or a form around it) to
// an address, or streams an answer into a temporary file beside a target and
// renames it into place; `send` makes a request of the page's text and answers
// it whole, over the same kept connections. libcurl on the runtime's blocking pool, one easy
// handle per transfer at a time, kept for the next transfer to the same
// origin with its connections; bytes pass through libcurl's buffers only.
//
// Replies (JSON, as the shell service hands them to the page):
//   put, answered:  {status, headers: {lower-cased name: value}, body, bodyTruncated, bytes}
//   get, 2xx:       {status, headers, bytes, path, mtime (ms), ino[, sha256]}
//   get, other:     {status, headers, body, bodyTruncated}
//   send, answered: {status, headers, body, bodyTruncated}
//   no answer:      {failure: "cancelled" | "network" | "file", message[, partial: {temporary,
//   bytes}]}
// `body` is the first 1 MiB of the answer (64 MiB for send) as UTF-8 text (invalid sequences
// replaced).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/expected.h"
#include "lib/transfers/transfer_rules.h"

namespace vantory::transfers {

using json = nlohmann::ordered_json;

inline constexpr size_t kMaxAnswerBody = size_t{1} << 20;
// A `send` answer is the page's data (a listing, a batch of addresses), kept whole up to this.
inline constexpr size_t kMaxSentAnswerBody = size_t{64} << 20;
inline constexpr const char* kCancelledText = "Transfer cancelled";

struct Form {
  std::vector<std::pair<std::string, std::string>> fields;  // in this order, before the file
  std::string field, filename, content_type;                // the file part
};

struct PutRequest {
  std::string id;
  std::string url;
  std::string method = "PUT";  // "PUT" or "POST"
  Headers headers;
  std::string path;
  uint64_t offset = 0;
  std::optional<uint64_t> length;  // the rest of the file when absent
  std::optional<Form> form;
};

struct GetRequest {
  struct Resume {
    std::string temporary;
    uint64_t offset = 0;
  };
  std::string id;
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  Headers headers;
  std::optional<std::string> body;
  std::string target;
  std::string folder;
  std::optional<Resume> resume;
  bool keep_partial = false;
  bool digest = false;  // answer the SHA-256 of the whole file written
};

// A request with the page's text as its body (the service's JSON calls).
struct SendRequest {
  std::string id;
  std::string url;
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  Headers headers;
  std::optional<std::string> body;  // none for GET
};

// Flushes a file to disk (fsync); tests watch or stand in for it.
using SyncFn = std::function<int(int fd)>;
// The random tag of a download's temporary name; tests choose it.
using TagFn = std::function<std::string()>;

struct MoverSettings {
  std::string service_override;   // the run's VANTORY_SERVICE_URL, "" for none
  std::string build_service_url;  // the build's service address
  SyncFn sync;                    // none: fsync
  TagFn tag = nullptr;            // none: random_tag; initialized, so brace lists may omit it
};

// Bytes so far and the total (0: unknown); called on the transfer's thread, at
// most about four times a second and once more with the final count (`last`),
// which the answer follows at once.
using ProgressFn = std::function<void(uint64_t bytes, uint64_t total, bool last)>;
// The reply, or the refusal text; called once, on a runtime thread.
using DoneFn = std::function<void(Expected<json>)>;

class Mover {
 public:
  explicit Mover(MoverSettings settings);
  // Cancels what still runs and waits for it.
  ~Mover();
  Mover(const Mover&) = delete;
  Mover& operator=(const Mover&) = delete;

  // Start a transfer of `window`. Refusals of the address, the headers and the
  // id answer here and `done` is never called; otherwise `done` is called once.
  Expected<void> put(const std::string& window, PutRequest request, ProgressFn progress,
                     DoneFn done);
  Expected<void> get(const std::string& window, GetRequest request, ProgressFn progress,
                     DoneFn done);
  Expected<void> send(const std::string& window, SendRequest request, DoneFn done);

  // True when `window` had a running transfer `id`; it stops within a second.
  bool cancel(const std::string& window, const std::string& id);
  void cancel_all();
  // True once nothing runs; false when `limit` passed first.
  bool wait_idle(std::chrono::milliseconds limit);

  struct Registry;

 private:
  Expected<Address> address(const std::string& url) const;

  MoverSettings settings_;
  Origin api_;
  std::shared_ptr<Registry> registry_;
};

}  // namespace vantory::transfers
