#include "tarvo_sidecar/commands.h"

#include <chrono>

#include "lib/core/http_client.h"
#include "lib/core/panic.h"
#include "lib/core/runtime.h"

namespace vantory::tarvo {

namespace {

using namespace std::chrono_literals;

constexpr const char* kNotRunning = "Local media daemon is not running.";

struct Endpoint {
  uint16_t port = 0;
  std::string token;
};

// Copies port and token under the lock; no request is made while it is held.
Expected<Endpoint> endpoint_of(const std::shared_ptr<TarvoState>& state) {
  if (!state) return Err{kNotRunning};
  auto lock = state->mutex.lock_checked();
  if (!lock) return Err{lock.error()};
  return Endpoint{state->daemon.port, state->daemon.token};
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// Sends one request with a client of its own; `failed` prefixes a missing answer.
Expected<http::Response> exchange(const Endpoint& ep, std::chrono::milliseconds timeout,
                                  const std::string& method, const std::string& path,
                                  const std::optional<json>& body, const char* failed) {
  auto client = http::Client::create(timeout);
  if (!client) return Err{client.error()};
  http::Request req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(ep.port) + path;
  req.headers.push_back("Authorization: Bearer " + ep.token);
  if (body) {
    req.headers.push_back("Content-Type: application/json");
    // Keys in alphabetical order at every level, the caller's options included.
    nlohmann::json sorted = *body;
    req.body = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto response = client->send(req);
  if (!response) return Err{failed + response.error()};
  return std::move(*response);
}

Expected<json> parse(const std::string& body, const char* failed) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return Err{failed + std::string(e.what())};
  }
}

// The shared path of the two POST commands.
Reply post(const std::shared_ptr<TarvoState>& state, std::chrono::milliseconds timeout,
           const char* path, const json& body, const char* failed, const char* error_key,
           const char* fallback) {
  auto ep = endpoint_of(state);
  if (!ep) return Reply::err(ep.error());
  auto response = exchange(*ep, timeout, "POST", path, body, failed);
  if (!response) return Reply::err(response.error());
  auto parsed = parse(response->body, "Failed to parse JSON: ");
  if (!parsed) return Reply::err(parsed.error());
  if (!success(response->status)) {
    const json& v = *parsed;
    if (v.is_object() && v.contains(error_key) && v[error_key].is_string()) {
      return Reply::err(v[error_key].get<std::string>());
    }
    return Reply::err(fallback);
  }
  return Reply::ok(std::move(*parsed));
}

}  // namespace

Expected<std::string> task_path(const std::string& task_id) {
  if (task_id.empty() || task_id == "." || task_id == "..") {
    return Err{"Invalid task id \"" + task_id + "\": it must name one task"};
  }
  static const char* hex = "0123456789ABCDEF";
  std::string path = "/api/tasks/";
  for (unsigned char c : task_id) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      path.push_back(static_cast<char>(c));
    } else {
      path.push_back('%');
      path.push_back(hex[c >> 4]);
      path.push_back(hex[c & 15]);
    }
  }
  return path;
}

void run_daemon_command(CommandCall call, DaemonBody body) {
  auto state = call.app ? call.app->state<TarvoState>() : nullptr;
  auto shared = std::make_shared<CommandCall>(std::move(call));
  // The exchange may wait up to 45 s: it runs on the growable blocking pool so
  // the workers stay free for every other command.
  Runtime::instance().spawn_blocking<Reply>(
      [shared, state = std::move(state), body] { return body(*shared, state); },
      [shared](JobOutcome<Reply> outcome) {
        if (outcome.index() == 0) {
          shared->reply(std::move(std::get<0>(outcome)));
          return;
        }
        // Every call is answered, also when its body panics.
        const JoinError& e = std::get<1>(outcome);
        shared->reply(Reply::err(e.cancelled ? e.reason() : e.message.value_or(kUnknownPayload)));
      });
}

Reply get_tarvo_status(CommandCall&, const std::shared_ptr<TarvoState>& state) {
  if (!state) return Reply::err(kNotRunning);
  auto lock = state->mutex.lock_checked();
  if (!lock) return Reply::err(lock.error());
  json status = {{"is_running", state->daemon.is_running},
                 {"port", state->daemon.port},
                 {"work_dir", state->daemon.work_dir}};
  return Reply::ok(std::move(status));
}

Reply inspect_media_url(CommandCall& call, const std::shared_ptr<TarvoState>& state) {
  auto url = args::text(call, "url");
  if (!url) return Reply::err(url.error());
  auto options = args::optional_json(call, "options");
  if (!options) return Reply::err(options.error());
  json body = {{"options", options->value_or(json::object())}, {"url", *url}};
  return post(state, 45s, "/api/inspect", body, "Inspection request failed: ", "message",
              "Failed to inspect URL");
}

Reply start_local_download(CommandCall& call, const std::shared_ptr<TarvoState>& state) {
  auto value = args::text(call, "value");
  if (!value) return Reply::err(value.error());
  auto platform = args::optional_text(call, "platform");
  if (!platform) return Reply::err(platform.error());
  auto quality = args::optional_text(call, "quality");
  if (!quality) return Reply::err(quality.error());
  auto limit = args::optional_u32(call, "limit");
  if (!limit) return Reply::err(limit.error());
  json body = json::object();
  if (*limit && **limit != 0) body["limit"] = **limit;
  body["mode"] = "auto";
  body["platform"] = platform->value_or("auto");
  body["quality"] = quality->value_or("best");
  body["value"] = *value;
  return post(state, 30s, "/api/download", body, "Download request failed: ", "error",
              "Failed to start download");
}

Reply get_local_task_status(CommandCall& call, const std::shared_ptr<TarvoState>& state) {
  auto id = args::text(call, "taskId");
  if (!id) return Reply::err(id.error());
  auto path = task_path(*id);
  if (!path) return Reply::err(path.error());
  auto ep = endpoint_of(state);
  if (!ep) return Reply::err(ep.error());
  auto response = exchange(*ep, 10s, "GET", *path, std::nullopt, "Task poll failed: ");
  if (!response) return Reply::err(response.error());
  if (!success(response->status)) {
    return Reply::err("Task status HTTP " + http::status_text(response->status));
  }
  auto parsed = parse(response->body, "Failed to parse task JSON: ");
  if (!parsed) return Reply::err(parsed.error());
  return Reply::ok(std::move(*parsed));
}

Reply cancel_local_download(CommandCall& call, const std::shared_ptr<TarvoState>& state) {
  auto id = args::text(call, "taskId");
  if (!id) return Reply::err(id.error());
  auto path = task_path(*id);
  if (!path) return Reply::err(path.error());
  auto ep = endpoint_of(state);
  if (!ep) return Reply::err(ep.error());
  auto response = exchange(*ep, 10s, "DELETE", *path, std::nullopt, "Cancel request failed: ");
  if (!response) return Reply::err(response.error());
  if (!success(response->status)) {
    return Reply::err("Cancel task HTTP " + http::status_text(response->status));
  }
  return Reply::ok(nullptr);
}

}  // namespace vantory::tarvo
