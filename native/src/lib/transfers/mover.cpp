#include "lib/transfers/mover.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "lib/core/runtime.h"
#include "lib/core/sha256.h"
#include "lib/core/utf8.h"
#include "os/error.h"
#include "os/file_time.h"

namespace vantory::transfers {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr long kBufferBytes = 256 * 1024;
// A PUT to a loopback store takes about a fifth less CPU per GiB with 512 KiB
// reads and sends than with 256 KiB (and less than with 1 MiB or 2 MiB).
constexpr long kUploadBufferBytes = 512 * 1024;

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::string key_of(const Origin& o) {
  return o.scheme + "://" + o.host + ":" + std::to_string(o.port);
}

// Easy handles kept between transfers, a few per origin: each keeps its
// connections open, so the next transfer to that origin skips the connect.
// A handle is used by one transfer at a time and comes back with its options
// reset, so nothing of one request (headers, body, callbacks) reaches the next.
class HandlePool {
 public:
  static constexpr size_t kIdlePerOrigin = 8;

  ~HandlePool() {
    for (auto& [origin, handles] : idle_) {
      for (CURL* h : handles) curl_easy_cleanup(h);
    }
  }

  CURL* take(const std::string& origin) {
    {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(origin);
      if (it != idle_.end() && !it->second.empty()) {
        CURL* h = it->second.back();
        it->second.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // `h` after a whole exchange, its options already reset.
  void give(const std::string& origin, CURL* h) {
    {
      std::lock_guard lock(mutex_);
      auto& handles = idle_[origin];
      if (handles.size() < kIdlePerOrigin) {
        handles.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<CURL*>> idle_;
};

// A handle of the pool for one transfer. It goes back only when `keep` was
// called (a whole answer read); after a failure or a cancel it is closed
// with its connection.
struct Easy {
  Easy(HandlePool& pool, const Origin& origin)
      : pool_(pool), origin_(key_of(origin)), h(pool.take(origin_)) {}
  ~Easy() {
    if (h && kept_) curl_easy_reset(h);
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (!h) return;
    if (kept_) {
      pool_.give(origin_, h);
    } else {
      curl_easy_cleanup(h);
    }
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  void keep() { kept_ = true; }

 private:
  HandlePool& pool_;
  std::string origin_;
  bool kept_ = false;

 public:
  CURL* h;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  void add_header(const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (!next) throw std::bad_alloc();
    headers = next;
  }
};

// pwrite(2) of all `n` bytes at `offset`; false with errno set.
bool write_all_at(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

json failure(const char* kind, const std::string& message) {
  return json{{"failure", kind}, {"message", message}};
}

}  // namespace

// --- the running transfers, by (window, id)

struct Mover::Registry {
  struct Running {
    std::atomic<bool> cancelled{false};
    SyncFn sync;                 // the flush before a download's rename
    TagFn tag;                   // the tag of a download's temporary
    HandlePool* pool = nullptr;  // the registry's
  };
  HandlePool pool;
  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Running>> running;

  std::shared_ptr<Running> add(const std::string& window, const std::string& id) {
    std::lock_guard lock(mutex);
    auto [it, fresh] = running.try_emplace({window, id}, nullptr);
    if (!fresh) return nullptr;
    it->second = std::make_shared<Running>();
    return it->second;
  }
  void remove(const std::string& window, const std::string& id,
              const std::shared_ptr<Running>& entry) {
    std::lock_guard lock(mutex);
    auto it = running.find({window, id});
    if (it != running.end() && it->second == entry) running.erase(it);
    if (running.empty()) idle.notify_all();
  }
};

namespace {

using Running = Mover::Registry::Running;

// What both directions share: the answer's status line and headers, the
// bounded answer body, progress and cancellation.
class Transfer {
 public:
  Transfer(std::shared_ptr<Running> running, ProgressFn progress)
      : running_(std::move(running)), progress_(std::move(progress)) {}
  virtual ~Transfer() = default;

  bool cancelled() const { return running_->cancelled.load(); }
  const Running& running() const { return *running_; }

  // Options every transfer sets; the caller's headers (already filtered) with
  // the mover's own: an empty Expect, and no Accept or Content-Type of
  // libcurl's unless given.
  void setup(Easy& e, const Address& a, const Headers& headers, bool keep_content_type) {
    bool accept = false, type = false;
    for (const auto& [name, value] : headers) {
      accept |= header_is(name, "accept");
      type |= header_is(name, "content-type");
      e.add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    e.add_header("Expect:");
    if (!accept) e.add_header("Accept:");
    if (!type && !keep_content_type) e.add_header("Content-Type:");
    CURL* h = e.h;
    curl_easy_setopt(h, CURLOPT_CURLU, a.parsed.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // A peer that moves no byte for two minutes is gone.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    if (a.local()) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    easy_ = h;
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  bool success() const { return status() >= 200 && status() < 300; }

  // The answer's headers, then its bounded body.
  json answer() const {
    json headers = json::object();
    for (const auto& [name, value] : headers_) headers[name] = utf8::lossy(value);
    return json{{"status", status()}, {"headers", std::move(headers)}};
  }
  void add_body(json& reply) const {
    reply["body"] = utf8::lossy(body_);
    reply["bodyTruncated"] = body_truncated_;
  }

  // The outcome of curl_easy_perform when no answer came, else none.
  std::optional<json> no_answer(CURLcode rc) const {
    if (cancelled()) return failure("cancelled", kCancelledText);
    if (file_error_) return failure("file", *file_error_);
    if (network_error_) return failure("network", *network_error_);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body_truncated_)) {
      return failure("network", curl_easy_strerror(rc));
    }
    return std::nullopt;
  }

  void report(bool final) {
    if (!progress_) return;
    auto now = Clock::now();
    if (!final && now - last_report_ < kProgressEvery) return;
    last_report_ = now;
    progress_(bytes_now(), total(), final);
  }

 protected:
  virtual uint64_t bytes_now() const = 0;
  virtual uint64_t total() const = 0;
  // Body bytes of a 2xx answer; false stops the transfer.
  virtual bool take(const char*, size_t) { return false; }
  virtual bool takes_body() const { return false; }
  virtual size_t body_limit() const { return kMaxAnswerBody; }

  const std::map<std::string, std::string>& headers() const { return headers_; }
  std::optional<std::string> file_error_, network_error_;
  CURL* easy_ = nullptr;

 private:
  static size_t on_header(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer (after a 1xx one): only the final answer's headers count.
      self->headers_.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      std::string name = lower(trim(line.substr(0, colon)));
      std::string value = trim(line.substr(colon + 1));
      auto [it, fresh] = self->headers_.try_emplace(name, value);
      if (!fresh) it->second += ", " + value;
    }
    return size * n;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    size_t len = size * n;
    if (self->cancelled()) return 0;
    if (self->takes_body() && self->success()) return self->take(data, len) ? len : 0;
    size_t room = self->body_limit() - self->body_.size();
    self->body_.append(data, std::min(room, len));
    if (len > room) {
      // Enough to show; the rest is not read.
      self->body_truncated_ = true;
      return 0;
    }
    return len;
  }

  static int on_progress(void* self_, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<Transfer*>(self_);
    if (self->cancelled()) return 1;
    self->report(false);
    return 0;
  }

  std::shared_ptr<Running> running_;
  ProgressFn progress_;
  Clock::time_point last_report_ = Clock::now();
  std::map<std::string, std::string> headers_;
  std::string body_;
  bool body_truncated_ = false;
};

// A transfer of one request: what the page asked, its checked address and the headers it sends.
template <typename Request>
class TransferOf : public Transfer {
 public:
  TransferOf(std::shared_ptr<Running> running, ProgressFn progress, Request r, Address a,
             Headers headers)
      : Transfer(std::move(running), std::move(progress)),
        r_(std::move(r)),
        address_(std::move(a)),
        send_headers_(std::move(headers)) {}

 protected:
  Request r_;
  Address address_;
  Headers send_headers_;
};

// --- put

class Upload final : public TransferOf<PutRequest> {
 public:
  using TransferOf::TransferOf;

  Expected<json> run() {
    if (cancelled()) return failure("cancelled", kCancelledText);
    auto file = open_source(r_.path);
    if (!file) return Err{file.error()};
    file_ = std::move(*file);
    uint64_t size = static_cast<uint64_t>(file_.st.st_size);
    if (r_.offset > size) return failure("file", short_file(size, r_.offset));
    length_ = r_.length.value_or(size - r_.offset);
    if (length_ > size - r_.offset) return failure("file", short_file(size, r_.offset + length_));

    Easy e(*running().pool, address_.origin);
    if (!e.h) throw std::bad_alloc();
    setup(e, address_, send_headers_, r_.form.has_value());
    CURL* h = e.h;
    if (r_.form) {
      e.mime = curl_mime_init(h);
      for (const auto& [name, value] : r_.form->fields) {
        curl_mimepart* part = curl_mime_addpart(e.mime);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
      }
      curl_mimepart* part = curl_mime_addpart(e.mime);
      curl_mime_name(part, r_.form->field.c_str());
      curl_mime_filename(part, r_.form->filename.c_str());
      if (!r_.form->content_type.empty()) curl_mime_type(part, r_.form->content_type.c_str());
      curl_mime_data_cb(part, static_cast<curl_off_t>(length_), &Upload::on_read, &Upload::on_seek,
                        nullptr, this);
      curl_easy_setopt(h, CURLOPT_MIMEPOST, e.mime);
      if (r_.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &Upload::on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, this);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Upload::on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
      if (r_.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length_));
      } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length_));
      }
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK && !cancelled()) e.keep();
    report(true);
    if (auto failed = no_answer(rc)) return *failed;
    json reply = answer();
    add_body(reply);
    reply["bytes"] = sent_;
    return reply;
  }

 protected:
  uint64_t bytes_now() const override { return sent_; }
  uint64_t total() const override { return length_; }

 private:
  std::string short_file(uint64_t size, uint64_t wanted) const {
    return "Could not read " + utf8::lossy(r_.path) + ": the file holds " + std::to_string(size) +
           " bytes, fewer than " + std::to_string(wanted);
  }

  static size_t on_read(char* buf, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Upload*>(self_);
    if (self->cancelled()) return CURL_READFUNC_ABORT;
    size_t want = static_cast<size_t>(std::min<uint64_t>(size * n, self->length_ - self->pos_));
    if (want == 0) return 0;
    ssize_t got;
    do {
      got = ::pread(self->file_.fd->get(), buf, want,
                    static_cast<off_t>(self->r_.offset + self->pos_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      self->file_error_ =
          "Could not read " + utf8::lossy(self->r_.path) + ": " + os::last_error_text();
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      // The file became shorter while it was sent.
      self->file_error_ =
          self->short_file(self->r_.offset + self->pos_, self->r_.offset + self->length_);
      return CURL_READFUNC_ABORT;
    }
    self->pos_ += static_cast<uint64_t>(got);
    self->sent_ = std::max(self->sent_, self->pos_);
    return static_cast<size_t>(got);
  }

  static int on_seek(void* self_, curl_off_t offset, int origin) {
    auto* self = static_cast<Upload*>(self_);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > self->length_) {
      return CURL_SEEKFUNC_FAIL;
    }
    self->pos_ = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  fs::ReadableFile file_;
  uint64_t length_ = 0;
  uint64_t pos_ = 0;   // where the next read starts, within the range
  uint64_t sent_ = 0;  // the furthest the body got
};

// --- send

class Exchange final : public TransferOf<SendRequest> {
 public:
  using TransferOf::TransferOf;

  Expected<json> run() {
    if (cancelled()) return failure("cancelled", kCancelledText);
    Easy e(*running().pool, address_.origin);
    if (!e.h) throw std::bad_alloc();
    setup(e, address_, send_headers_, false);
    CURL* h = e.h;
    if (r_.body || r_.method == "POST" || r_.method == "PUT" || r_.method == "PATCH") {
      // The body as given, with its length; an empty one says so.
      const std::string& body = r_.body ? *r_.body : kNoBody;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
    if (r_.method != "GET" && r_.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r_.method.c_str());
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK && !cancelled()) e.keep();
    if (auto failed = no_answer(rc)) return *failed;
    json reply = answer();
    add_body(reply);
    return reply;
  }

 protected:
  uint64_t bytes_now() const override { return 0; }
  uint64_t total() const override { return 0; }
  size_t body_limit() const override { return kMaxSentAnswerBody; }

 private:
  static inline const std::string kNoBody;
};

// --- get

class Download final : public TransferOf<GetRequest> {
 public:
  using TransferOf::TransferOf;

  ~Download() override {
    if (fd_) discard();
  }

  Expected<json> run() {
    if (cancelled()) return failure("cancelled", kCancelledText);
    auto place = prepare_target(r_.target, r_.folder);
    if (!place) return Err{place.error()};
    place_ = std::move(*place);
    if (r_.resume) {
      auto name = check_resume(r_.resume->temporary, r_.target);
      if (!name) return Err{name.error()};
      open_kept(*name);
    }

    Easy e(*running().pool, address_.origin);
    if (!e.h) throw std::bad_alloc();
    if (ask_from_ > 0) e.add_header("Range: bytes=" + std::to_string(ask_from_) + "-");
    setup(e, address_, send_headers_, false);
    CURL* h = e.h;
    if (r_.method == "POST") {
      const std::string& body = r_.body ? *r_.body : std::string();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK && !cancelled()) e.keep();
    if (rc == CURLE_OK && success() && !file_error_ && !network_error_ && !cancelled()) {
      finish();
    }
    report(true);
    // Once the target is replaced the answer says so, also when a cancel came meanwhile.
    if (auto failed = finished_ ? std::nullopt : no_answer(rc)) {
      return with_partial(std::move(*failed));
    }
    json reply = answer();
    if (!success()) {
      discard();
      add_body(reply);
      return reply;
    }
    reply["bytes"] = end_;
    reply["path"] = r_.target;
    reply["mtime"] = placed_mtime_;
    reply["ino"] = placed_ino_;
    if (digest_) reply["sha256"] = digest_->hex();
    return reply;
  }

 protected:
  uint64_t bytes_now() const override { return end_; }
  uint64_t total() const override { return expected_; }
  bool takes_body() const override { return true; }

  bool take(const char* data, size_t len) override {
    if (!opened_ && !open_sink()) return false;
    if (!write_all_at(fd_->get(), data, len, end_)) {
      file_error_ = "Could not write " + temporary_path() + ": " + os::last_error_text();
      return false;
    }
    if (digest_) digest_->update(data, len);
    end_ += len;
    written_ += len;
    return true;
  }

 private:
  std::string temporary_path() const {
    return utf8::lossy(place_.dir_path + (place_.dir_path == "/" ? "" : "/") + temp_name_);
  }

  // The kept partial of a resume, when it is there and holds the offset.
  void open_kept(const std::string& name) {
    int fd = ::openat(place_.dir->get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // gone: the file starts over
    auto kept = std::make_unique<os::Fd>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    fd_ = std::move(kept);
    temp_name_ = name;
    end_ = static_cast<uint64_t>(st.st_size);
    if (static_cast<uint64_t>(st.st_size) >= r_.resume->offset) ask_from_ = r_.resume->offset;
  }

  // Once a 2xx answer's headers are in: where its bytes go.
  bool open_sink() {
    opened_ = true;
    long code = status();
    auto length = content_length();
    uint64_t from = 0;
    if (code == 206) {
      auto range = content_range();
      if (!range || range->first != ask_from_ || ask_from_ == 0) {
        network_error_ =
            "The server answered another range than bytes=" + std::to_string(ask_from_) + "-";
        return false;
      }
      from = ask_from_;
      expected_ = range->second ? *range->second : (length ? from + *length : 0);
    } else {
      expected_ = length.value_or(0);
    }
    if (!fd_) {
      for (int attempt = 0; !fd_; ++attempt) {
        const TagFn& tag = running().tag;
        temp_name_ = temporary_name(place_.name, tag ? tag() : random_tag());
        int fd = ::openat(place_.dir->get(), temp_name_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
          fd_ = std::make_unique<os::Fd>(fd);
        } else if (errno != EEXIST || attempt >= 8) {
          file_error_ = "Could not write " + temporary_path() + ": " + os::last_error_text();
          temp_name_.clear();
          return false;
        }
      }
    }
    if (::ftruncate(fd_->get(), static_cast<off_t>(from)) != 0) {
      file_error_ = "Could not write " + temporary_path() + ": " + os::last_error_text();
      return false;
    }
    end_ = from;
    if (r_.digest) return start_digest();
    return true;
  }

  // The digest of the whole file: a resumed answer's bytes follow those kept.
  bool start_digest() {
    digest_ = std::make_unique<Sha256>();
    std::vector<char> buf(256 * 1024);
    for (uint64_t at = 0; at < end_;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end_ - at));
      ssize_t n = ::pread(fd_->get(), buf.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file_error_ = "Could not read " + temporary_path() + ": " +
                      (n < 0 ? os::last_error_text() : std::string("it is shorter than it was"));
        return false;
      }
      digest_->update(buf.data(), static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    return true;
  }

  std::optional<uint64_t> content_length() const {
    curl_off_t cl = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    if (cl < 0) return std::nullopt;
    return static_cast<uint64_t>(cl);
  }

  // "bytes <first>-<last>/<total or *>": first and the total when known.
  std::optional<std::pair<uint64_t, std::optional<uint64_t>>> content_range() const {
    auto it = headers().find("content-range");
    if (it == headers().end()) return std::nullopt;
    const std::string& v = it->second;
    if (v.rfind("bytes ", 0) != 0) return std::nullopt;
    size_t dash = v.find('-', 6), slash = v.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) {
      return std::nullopt;
    }
    auto number = [](const std::string& s) -> std::optional<uint64_t> {
      if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      return std::stoull(s);
    };
    auto first = number(v.substr(6, dash - 6));
    if (!first) return std::nullopt;
    return std::make_pair(*first, number(v.substr(slash + 1)));
  }

  // A whole 2xx answer: the file on disk, then under its name.
  void finish() {
    if (!opened_ && !open_sink()) return;
    auto length = content_length();
    if (length && written_ != *length) {
      network_error_ = curl_easy_strerror(CURLE_PARTIAL_FILE);
      return;
    }
    const SyncFn& sync = running().sync;
    if ((sync ? sync(fd_->get()) : ::fsync(fd_->get())) != 0) {
      file_error_ = "Could not write " + temporary_path() + ": " + os::last_error_text();
      return;
    }
    // Only the file written here is renamed: whatever else now stands at the
    // temporary's name (a link swapped in) is neither renamed nor removed.
    int dir = place_.dir->get();
    struct stat own {
    }, there{};
    if (::fstat(fd_->get(), &own) != 0 ||
        ::fstatat(dir, temp_name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(there.st_mode) || own.st_dev != there.st_dev || own.st_ino != there.st_ino) {
      file_error_ = "Could not write " + utf8::lossy(r_.target) + ": " + temporary_path() +
                    " is no longer the file being written";
      fd_.reset();
      temp_name_.clear();
      return;
    }
    if (!fd_->close()) {
      file_error_ = "Could not write " + temporary_path() + ": " + os::last_error_text();
      return;
    }
    fd_.reset();
    if (::renameat(dir, temp_name_.c_str(), dir, place_.name.c_str()) != 0) {
      file_error_ = "Could not write " + utf8::lossy(r_.target) + ": " + os::last_error_text();
      ::unlinkat(dir, temp_name_.c_str(), 0);
      return;
    }
    temp_name_.clear();
    finished_ = true;
    placed_mtime_ = os::millis(own.st_mtim);
    placed_ino_ = own.st_ino;
    (void)::fsync(dir);
  }

  // A failure's reply, naming the kept partial or after removing it.
  json with_partial(json reply) {
    if (!fd_) return reply;
    if (r_.keep_partial) {
      fd_.reset();
      reply["partial"] = json{{"temporary", temporary_path()}, {"bytes", end_}};
      return reply;
    }
    discard();
    return reply;
  }

  void discard() {
    if (!fd_) return;
    fd_.reset();
    if (!temp_name_.empty()) ::unlinkat(place_.dir->get(), temp_name_.c_str(), 0);
    temp_name_.clear();
  }

  WritePlace place_;
  std::unique_ptr<os::Fd> fd_;  // the temporary, while it is ours
  std::string temp_name_;
  bool opened_ = false;
  bool finished_ = false;  // the target holds the answer
  uint64_t ask_from_ = 0;  // the Range asked for, 0 for none
  uint64_t end_ = 0;       // the file's size so far
  uint64_t written_ = 0;   // body bytes of this answer
  uint64_t expected_ = 0;
  std::unique_ptr<Sha256> digest_;  // of the file so far, when asked for
  int64_t placed_mtime_ = 0;        // the written file's, in ms, once it has its name
  uint64_t placed_ino_ = 0;
};

}  // namespace

// --- the mover

Mover::Mover(MoverSettings settings)
    : settings_(std::move(settings)), registry_(std::make_shared<Registry>()) {
  auto api = api_origin(settings_.service_override, settings_.build_service_url);
  if (api) api_ = *api;
}

Mover::~Mover() {
  cancel_all();
  wait_idle(std::chrono::seconds(10));
}

Expected<Address> Mover::address(const std::string& url) const {
  return check_address(url, settings_.service_override);
}

namespace {

// Runs one transfer on the blocking pool; its entry leaves the registry as
// soon as the transfer is over, before `done` runs.
template <typename T, typename Request>
Expected<void> start(std::shared_ptr<Mover::Registry> registry, const std::string& window,
                     Request r, Address a, Headers headers, ProgressFn progress, DoneFn done,
                     const SyncFn& sync, const TagFn& tag) {
  if (r.id.empty()) return Err{"Refused a transfer without an id"};
  auto running = registry->add(window, r.id);
  if (!running) return Err{"A transfer with the id " + r.id + " is already running"};
  running->sync = sync;
  running->tag = tag;
  running->pool = &registry->pool;
  std::string id = r.id;
  auto job = [registry, window, id, running, r = std::move(r), a = std::move(a),
              headers = std::move(headers),
              progress = std::move(progress)]() mutable -> Expected<json> {
    struct Leave {
      std::function<void()> fn;
      ~Leave() { fn(); }
    } leave{[&] { registry->remove(window, id, running); }};
    T transfer(running, std::move(progress), std::move(r), std::move(a), std::move(headers));
    return transfer.run();
  };
  Runtime::instance().spawn_blocking<Expected<json>>(
      std::move(job), [registry, window, id, running, done](JobOutcome<Expected<json>> outcome) {
        registry->remove(window, id, running);
        if (auto* failed = std::get_if<JoinError>(&outcome)) {
          return done(Err{"Transfer failed: " + failed->reason()});
        }
        done(std::move(std::get<0>(outcome)));
      });
  return {};
}

}  // namespace

Expected<void> Mover::put(const std::string& window, PutRequest r, ProgressFn progress,
                          DoneFn done) {
  if (r.method != "PUT" && r.method != "POST") {
    return Err{"Refused the method " + r.method + ": put sends PUT or POST"};
  }
  if (r.form && r.form->content_type.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return Err{"Refused to send the form's content type: it holds CR, LF or NUL"};
  }
  auto a = address(r.url);
  if (!a) return Err{a.error()};
  auto headers = filter_headers(r.headers, a->origin, api_, r.form.has_value());
  if (!headers) return Err{headers.error()};
  return start<Upload>(registry_, window, std::move(r), std::move(*a), std::move(*headers),
                       std::move(progress), std::move(done), settings_.sync, settings_.tag);
}

Expected<void> Mover::get(const std::string& window, GetRequest r, ProgressFn progress,
                          DoneFn done) {
  if (r.method != "GET" && r.method != "POST") {
    return Err{"Refused the method " + r.method + ": get sends GET or POST"};
  }
  auto a = address(r.url);
  if (!a) return Err{a.error()};
  auto headers = filter_headers(r.headers, a->origin, api_, false);
  if (!headers) return Err{headers.error()};
  return start<Download>(registry_, window, std::move(r), std::move(*a), std::move(*headers),
                         std::move(progress), std::move(done), settings_.sync, settings_.tag);
}

Expected<void> Mover::send(const std::string& window, SendRequest r, DoneFn done) {
  static const std::set<std::string> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  if (!kMethods.count(r.method)) {
    return Err{"Refused the method " + r.method + ": send sends GET, POST, PUT, PATCH or DELETE"};
  }
  if (r.method == "GET" && r.body) return Err{"Refused a GET with a body"};
  auto a = address(r.url);
  if (!a) return Err{a.error()};
  auto headers = filter_headers(r.headers, a->origin, api_, false);
  if (!headers) return Err{headers.error()};
  return start<Exchange>(registry_, window, std::move(r), std::move(*a), std::move(*headers),
                         nullptr, std::move(done), settings_.sync, settings_.tag);
}

bool Mover::cancel(const std::string& window, const std::string& id) {
  std::lock_guard lock(registry_->mutex);
  auto it = registry_->running.find({window, id});
  if (it == registry_->running.end()) return false;
  it->second->cancelled = true;
  return true;
}

void Mover::cancel_all() {
  std::lock_guard lock(registry_->mutex);
  for (auto& [key, running] : registry_->running) running->cancelled = true;
}

bool Mover::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(registry_->mutex);
  return registry_->idle.wait_for(lock, limit, [&] { return registry_->running.empty(); });
}

}  // namespace vantory::transfers
