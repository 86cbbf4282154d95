/*
 * Answers window calls that look for an update and download its package. A check runs on a
 * blocking thread and puts a found release in the Store, whose rid the window passes to later
 * calls. A download marks that entry as busy, reports progress to the window through
 * EventForwarder and leaves the package in the entry. Installing ends in an error on every path
 * here, even after a successful download. Jobs hold shared pointers to the settings, store and
 * cancel flag instead of the service, and the store's mutex guards its entries and next_rid.
 */
#include "shell/updater_service.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "lib/core/runtime.h"
#include "lib/updater/updater.h"
#include "shell/app.h"
#include "shell/main_thread.h"

namespace vantory::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Releases found by checks, by rid; a few are kept, the oldest dropped first.
struct Store {
  struct Entry {
    updater::Release release;
    std::optional<std::vector<uint8_t>> package;  // verified bytes, of the latest download only
    // Keeps the entry from being dropped by add() and makes a second download of the same rid
    // fail.
    bool downloading = false;
  };
  static constexpr size_t kKept = 8;

  std::mutex mutex;
  std::map<uint64_t, Entry> entries;
  uint64_t next_rid = 1;

  uint64_t add(updater::Release release) {
    std::lock_guard lock(mutex);
    // Rids grow, so map order is age order. Entries being downloaded are passed over: with 1 to 8
    // stored and 1 downloading, 2 is dropped and the new one becomes 9. If all eight are
    // downloading, none is dropped and the map grows past kKept.
    for (auto it = entries.begin(); entries.size() >= kKept && it != entries.end();) {
      it = it->second.downloading ? std::next(it) : entries.erase(it);
    }
    uint64_t rid = next_rid++;
    entries.emplace(rid, Entry{std::move(release), std::nullopt, false});
    return rid;
  }
};

// Progress events from the transfer thread to the calling window, at most one
// per 50 ms or 256 KiB; the chunk lengths still add up to the whole package.
class EventForwarder {
 public:
  EventForwarder(Application* app, std::string window, std::optional<std::string> event)
      : app_(app), window_(std::move(window)), event_(std::move(event)) {}

  // The posted task gets copies, so it can run after the forwarder is gone; `app` is a plain
  // pointer and must still be valid then. Without an event name nothing is sent.
  void send(json payload) {
    if (!event_) return;
    post_to_main([app = app_, window = window_, event = *event_, payload = std::move(payload)] {
      app->emit_to(window, event, payload);
    });
  }
  void started(std::optional<uint64_t> length) {
    send({{"event", "Started"},
          {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    last_ = Clock::now();
  }
  // Three quick chunks of 100 KiB go out as one event of 300 KiB, since 100 and 200 are below the
  // limit. The time is checked when a chunk arrives, so a stalled transfer sends nothing.
  void progress(uint64_t n) {
    pending_ += n;
    if (pending_ >= 256 * 1024 || Clock::now() - last_ >= std::chrono::milliseconds(50)) flush();
  }
  void finished() {
    // Sends the remainder first, so the lengths add up before the window sees Finished.
    flush();
    send({{"event", "Finished"}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    send({{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = Clock::now();
  }

  Application* app_;
  std::string window_;
  std::optional<std::string> event_;
  uint64_t pending_ = 0;
  Clock::time_point last_ = Clock::now();
};

class UpdaterService final : public Service {
 public:
  std::string name() const override { return "updater"; }

  // Returns true even when the settings are unusable: they are kept as an error, which check and
  // download then report.
  bool initialize(Application& app) override {
    const auto& plugins = app.context().config.plugins;
    settings_ = std::make_shared<Expected<updater::Settings>>(updater::settings_from(
        plugins.contains("updater") ? plugins["updater"] : nlohmann::ordered_json::object(),
        app.context().config.test));
    current_ = app.context().package_info.version;
    return true;
  }

  // The flag is not cleared again, so a download started after this is handed it already set.
  void on_exit() override { cancel_->store(true); }

  bool handle(ServiceCall& c) override { return route<UpdaterService>(*this, kRoutes, c); }

 private:
  // The rid argument, naming a release this process found.
  Expected<uint64_t> rid_of(const ServiceCall& c) {
    auto rid = args::u64(c, "rid");
    if (!rid) return rid;
    // The result holds just while the lock does, as the entry can be dropped afterwards.
    // start_download therefore does its own lookup.
    std::lock_guard lock(store_->mutex);
    if (!store_->entries.count(*rid)) {
      return Err{"There is no update with rid " + std::to_string(*rid)};
    }
    return rid;
  }

  void check(ServiceCall& c) {
    ReplyFn reply = c.reply;
    auto settings = settings_;
    auto store = store_;
    SemVer current = current_;
    using Outcome = Expected<std::optional<updater::Release>>;
    Runtime::instance().spawn_blocking<Outcome>(
        [settings, current]() -> Outcome {
          if (!*settings) return Err{settings->error()};
          return updater::check(**settings, current);
        },
        [reply, store, current](JobOutcome<Outcome> outcome) {
          // There are four outcomes: the job itself failed, the check failed, there is no release
          // to offer (a null answer), or there is one.
          if (auto* failed = std::get_if<JoinError>(&outcome)) {
            return reply(Reply::err("Update check failed: " + failed->reason()));
          }
          auto& result = std::get<Outcome>(outcome);
          if (!result) return reply(Reply::err(result.error()));
          if (!*result) return reply(Reply::ok(nullptr));
          updater::Release& r = **result;
          json answer;
          answer["rid"] = nullptr;  // first in the answer; set once the release is stored
          answer["version"] = r.version;
          answer["currentVersion"] = current.to_string();
          answer["date"] = r.pub_date ? json(*r.pub_date) : json(nullptr);
          answer["body"] = r.notes ? json(*r.notes) : json(nullptr);
          answer["rawJson"] = r.manifest;
          // Comes last because add() moves `r` away, and the lines above read from it.
          answer["rid"] = store->add(std::move(r));
          reply(Reply::ok(std::move(answer)));
        });
  }

  void install(ServiceCall& c) {
    auto rid = rid_of(c);
    c.reply(Reply::err(rid ? kInstallUnsupported : rid.error()));
  }

  void download(ServiceCall& c) { start_download(c, false); }
  void download_and_install(ServiceCall& c) { start_download(c, true); }

  void start_download(ServiceCall& c, bool then_install) {
    auto rid = args::u64(c, "rid");
    // Arguments and settings are checked before the entry is marked, since a return after that
    // would leave `downloading` set with no job to clear it.
    if (!rid) return c.reply(Reply::err(rid.error()));
    auto event = args::optional_text(c, "onEvent");
    if (!event) return c.reply(Reply::err(event.error()));
    if (!*settings_) return c.reply(Reply::err(settings_->error()));

    updater::Release release;
    {
      // One lock spans the lookup, the test and the mark, so two calls for the same rid cannot
      // both start. The release is copied because the lock is not held during the transfer.
      std::lock_guard lock(store_->mutex);
      auto found = store_->entries.find(*rid);
      if (found == store_->entries.end()) {
        return c.reply(Reply::err("There is no update with rid " + std::to_string(*rid)));
      }
      auto& entry = found->second;
      if (entry.downloading) {
        return c.reply(
            Reply::err("The update with rid " + std::to_string(*rid) + " is already downloading"));
      }
      entry.downloading = true;
      entry.package.reset();
      release = entry.release;
    }

    auto forwarder = std::make_shared<EventForwarder>(c.app, c.window, *event);
    auto settings = settings_;
    auto cancel = cancel_;
    auto store = store_;
    ReplyFn reply = c.reply;
    using Outcome = Expected<std::vector<uint8_t>>;
    Runtime::instance().spawn_blocking<Outcome>(
        [settings, release, forwarder, cancel]() -> Outcome {
          updater::DownloadEvents events{
              [forwarder](std::optional<uint64_t> length) { forwarder->started(length); },
              [forwarder](uint64_t n) { forwarder->progress(n); },
              [forwarder] { forwarder->finished(); }};
          // The captured `cancel` keeps the flag alive while the download uses the raw pointer.
          return updater::download(**settings, release, events, cancel.get());
        },
        [reply, store, rid = *rid, then_install](JobOutcome<Outcome> outcome) {
          std::optional<std::string> error;
          {
            std::lock_guard lock(store->mutex);
            auto it = store->entries.find(rid);
            // Cleared before the outcome is looked at, so a failed download can be tried again.
            if (it != store->entries.end()) it->second.downloading = false;
            if (auto* failed = std::get_if<JoinError>(&outcome)) {
              error = "Update download failed: " + failed->reason();
            } else if (auto& result = std::get<Outcome>(outcome); !result) {
              error = result.error();
            } else if (it != store->entries.end()) {
              // One package in memory at a time: the latest verified one.
              for (auto& [other, entry] : store->entries) entry.package.reset();
              it->second.package = std::move(*result);
            }
          }
          // Replies once the lock is released. With then_install the package has been kept even
          // though the answer is an error.
          if (error) return reply(Reply::err(*error));
          reply(then_install ? Reply::err(kInstallUnsupported) : Reply::ok(nullptr));
        });
  }

  static constexpr ServiceRoute<UpdaterService> kRoutes[] = {
      {"check", &UpdaterService::check},
      {"download", &UpdaterService::download},
      {"download_and_install", &UpdaterService::download_and_install},
      {"install", &UpdaterService::install},
  };

  // Holds an error until initialize() replaces it, so check and download can dereference it before
  // then. Swapping the pointer, not the value, leaves a running job with the settings it started
  // with.
  std::shared_ptr<Expected<updater::Settings>> settings_ =
      std::make_shared<Expected<updater::Settings>>(Err{"The updater is not initialized"});
  SemVer current_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::unique_ptr<Service> make_updater_service() {
  return std::make_unique<UpdaterService>();
}

}  // namespace vantory::shell
