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
#include <filesystem>
#include <thread>

#include "lib/core/build_settings.h"
#include "lib/core/runtime.h"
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

uint16_t choose_daemon_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kFallbackDaemonPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  uint16_t port = kFallbackDaemonPort;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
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

std::vector<std::string> daemon_script_candidates() {
  std::vector<std::string> out;
  out.push_back(std::string(build_settings::kNativeProjectDir) + "/../../tarvo-daemon/app.py");
  out.push_back("tarvo-daemon/app.py");
  out.push_back("../tarvo-daemon/app.py");
  if (*build_settings::kDaemonDevScript) out.push_back(build_settings::kDaemonDevScript);
  // An installed program: PREFIX/bin/vantory beside PREFIX/lib/vantory/tarvo-daemon/app.py.
  if (auto exe = os::running_executable_path()) {
    out.push_back(std::filesystem::path(*exe).parent_path().string() +
                  "/../lib/vantory/tarvo-daemon/app.py");
  }
  return out;
}

std::optional<std::string> find_daemon_script() {
  namespace fs = std::filesystem;
  for (const auto& candidate : daemon_script_candidates()) {
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(candidate, ec);
    return ec ? candidate : canonical.string();
  }
  return std::nullopt;
}

void wait_for_daemon_health(const std::shared_ptr<TarvoState>& state, uint16_t port) {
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
      std::lock_guard lock(state->mutex);
      state->daemon.is_running = true;
      break;
    }
  }
  curl_easy_cleanup(curl);
}

void start_tarvo_daemon(AppHandle& app) {
  uint16_t port = choose_daemon_port();
  auto token = make_daemon_token();
  stderr_line("[Tarvo] Initializing local daemon on 127.0.0.1:" + std::to_string(port) + "...");
  if (!token) {
    // Never a guessable token: without one the daemon does not start.
    stderr_line("[Tarvo] No random token could be made; the daemon is not started.");
    return;
  }
  auto script = find_daemon_script();
  if (!script) return;
  stderr_line("[Tarvo] Spawning Python daemon script at: " + *script);
  auto [child, error] = os::spawn(
      {"python3",
       {*script, "--host", "127.0.0.1", "--port", std::to_string(port), "--token", *token},
       {{"DAEMON_MODE", "true"}}});
  if (!child) return;
  auto state = std::make_shared<TarvoState>();
  state->daemon.child = std::move(*child);
  state->daemon.token = std::move(*token);
  state->daemon.port = port;
  if (!app.manage(state, std::function(stop_registered_daemon))) {
    // Registered once per process; a second launch stops its own child.
    stop_registered_daemon(state);
    return;
  }
  Runtime::instance().spawn_blocking<int>(
      [state, port] {
        wait_for_daemon_health(state, port);
        return 0;
      },
      [](JobOutcome<int>) {});
}

}  // namespace vantory
