#include "tarvo_sidecar/supervisor.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "lib/core/build_settings.h"
#include "lib/core/http_client.h"
#include "lib/core/runtime.h"
#include "os/error.h"
#include "os/private_folder.h"
#include "os/process.h"

namespace vantory {

namespace {

void stderr_line(const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

Expected<DaemonListener> bind_daemon_listener(uint16_t fallback) {
  std::string why;
  for (uint16_t port : {uint16_t{0}, fallback}) {
    auto fd = std::make_shared<os::Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd->get() < 0) return Err{"cannot create a socket: " + os::last_error_text()};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd->get(), SOMAXCONN) == 0 &&
        ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      return DaemonListener{std::move(fd), ntohs(addr.sin_port)};
    }
    why = os::last_error_text();
  }
  return Err{"cannot listen on 127.0.0.1:" + std::to_string(fallback) + ": " + why};
}

bool system_random(unsigned char* bytes, size_t size) {
  return RAND_bytes(bytes, static_cast<int>(size)) == 1;
}

std::optional<std::string> make_daemon_token(const RandomBytes& random) {
  unsigned char bytes[16];
  std::string token = build_settings::kDaemonTokenPrefix;
  if (!random(bytes, sizeof bytes)) return std::nullopt;
  static const char* hex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 0xF];
  }
  return token;
}

#if VANTORY_DEVELOPMENT_BUILD
namespace {

// True when the running executable lies in the folder it was built in.
bool runs_from_build_folder(const std::string& exe) {
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(exe).parent_path(),
                                     build_settings::kBuildDir, ec);
}

}  // namespace
#endif

std::vector<std::string> daemon_script_candidates([[maybe_unused]] bool stand_in) {
  auto exe = os::running_executable_path();
  if (!exe) return {};
#if VANTORY_DEVELOPMENT_BUILD
  if (runs_from_build_folder(*exe)) {
    // The checkout's daemon; its stand-in only for a test that asks for it.
    std::vector<std::string> out{
        std::string(build_settings::kNativeProjectDir) +
        (stand_in ? "/../dev-service/tarvo-daemon/app.py" : "/../tarvo-daemon/app.py")};
    if (*build_settings::kDaemonDevScript && !stand_in)
      out.insert(out.begin(), build_settings::kDaemonDevScript);
    return out;
  }
#endif
  // PREFIX/bin/vantory beside PREFIX/lib/vantory/tarvo-daemon/app.py.
  return {std::filesystem::path(*exe).parent_path().string() +
          "/../lib/vantory/tarvo-daemon/app.py"};
}

std::optional<std::string> find_daemon_script(bool stand_in) {
  namespace fs = std::filesystem;
  for (const auto& candidate : daemon_script_candidates(stand_in)) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    return ec ? candidate : canonical.string();
  }
  return std::nullopt;
}

void wait_for_daemon_health(const std::weak_ptr<TarvoState>& state, uint16_t port) {
  using clock = std::chrono::steady_clock;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/health";
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 500L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  auto start = clock::now();
  for (;;) {
    if (state.expired()) break;
    if (clock::now() - start >= std::chrono::seconds(10)) {
      stderr_line("[Tarvo] Warning: Daemon did not respond to health check within 10s.");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
        status <= 299) {
      float seconds = std::chrono::duration<float>(clock::now() - start).count();
      char figure[32];
      std::snprintf(figure, sizeof figure, "%.2f", static_cast<double>(seconds));
      stderr_line("[Tarvo] Daemon ready and healthy on port " + std::to_string(port) + " in " +
                  figure + "s!");
      if (auto held = state.lock()) {
        std::lock_guard lock(held->mutex);
        held->daemon.is_running = true;
      }
      break;
    }
  }
  curl_easy_cleanup(curl);
}

Expected<std::string> make_daemon_work_dir(const std::string& cache_dir) {
  std::string dir = cache_dir + "/" + kDaemonWorkFolder;
  if (auto made = os::make_private_folder(dir); !made) return Err{made.error()};
  std::error_code ec;
  auto canonical = std::filesystem::canonical(dir, ec);
  if (ec) return Err{dir + ": " + ec.message()};
  return canonical.string();
}

std::pair<std::optional<os::Child>, std::string> spawn_daemon(const std::string& script,
                                                              const DaemonListener& listener,
                                                              const std::string& token,
                                                              const std::string& work_dir) {
  os::SpawnOptions options{"python3",
                           {script, "--host", "127.0.0.1", "--port", std::to_string(listener.port)},
                           {{"DAEMON_MODE", "true"},
                            {"VANTORY_DAEMON_TOKEN", token},
                            {"VANTORY_DAEMON_WORK_DIR", work_dir},
                            {"LISTEN_FDS", "1"}}};
  options.listen_fd = listener.socket->get();
  return os::spawn(options);
}

void start_tarvo_daemon(AppHandle& app, const std::string& cache_dir, bool stand_in) {
  launch_tarvo_daemon(app, find_daemon_script(stand_in), cache_dir);
}

void launch_tarvo_daemon(AppHandle& app, const std::optional<std::string>& found,
                         const std::string& cache_dir) {
  // The socket is bound here and handed to the child: the port is never free
  // for another process to take.
  auto listener = bind_daemon_listener();
  uint16_t port = listener ? listener->port : kFallbackDaemonPort;
  stderr_line("[Tarvo] Initializing local daemon on 127.0.0.1:" + std::to_string(port) + "...");
  if (!listener) {
    stderr_line("[Tarvo] No port could be bound (" + listener.error() +
                "); the daemon is not started.");
    return;
  }
  auto token = make_daemon_token();
  if (!token) {
    // Never a guessable token: without one the daemon does not start.
    stderr_line("[Tarvo] No random token could be made; the daemon is not started.");
    return;
  }
  if (!found) return;
  const std::string& script = *found;
  auto work_dir = make_daemon_work_dir(cache_dir);
  if (!work_dir) {
    stderr_line("[Tarvo] No private work folder (" + work_dir.error() +
                "); the daemon is not started.");
    return;
  }
  stderr_line("[Tarvo] Spawning Python daemon script at: " + script);
  auto [child, error] = spawn_daemon(script, *listener, *token, *work_dir);
  if (!child) return;
  auto state = std::make_shared<TarvoState>();
  state->daemon.child = std::move(*child);
  state->daemon.token = std::move(*token);
  state->daemon.port = port;
  state->daemon.work_dir = std::move(*work_dir);
  state->daemon.listener = std::move(listener->socket);
  if (!app.manage(state, std::function(stop_registered_daemon))) {
    // Registered once per process; a second launch stops its own child.
    stop_registered_daemon(state);
    return;
  }
  // libcurl's set-up on this thread: done on the waiter's, it raced the exit
  // of a process that ended first.
  http::global_init();
  Runtime::instance().spawn_blocking<int>(
      [state = std::weak_ptr<TarvoState>(state), port] {
        wait_for_daemon_health(state, port);
        return 0;
      },
      [](JobOutcome<int>) {});
}

}  // namespace vantory
