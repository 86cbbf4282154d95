// The daemon commands against the stand-in daemon (dev-service/tarvo-daemon).
#include "tarvo_sidecar/commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "command_support.h"
#include "lib/core/build_settings.h"
#include "lib/core/http_client.h"
#include "lib/core/panic.h"
#include "os/process.h"
#include "tarvo_sidecar/supervisor.h"

namespace vantory::tarvo {
namespace {

using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::invoke;

const char* kToken = "vantory-tarvo-test-token";
const char* kNotRunning = "Local media daemon is not running.";

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class DaemonCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    downloads_ = new testing_support::TempDir;
    std::string script =
        std::string(build_settings::kNativeProjectDir) + "/../dev-service/tarvo-daemon/app.py";
    auto listener = bind_daemon_listener();
    ASSERT_TRUE(listener) << listener.error();
    port_ = listener->port;
    testing_support::ScopedEnv task_seconds("TARVO_STANDIN_TASK_SECONDS", "0.3");
    auto [child, error] = spawn_daemon(script, *listener, kToken, downloads_->path().string());
    ASSERT_TRUE(child) << error;
    daemon_ = new os::Child(std::move(*child));
    for (int i = 0; i < 200; ++i) {
      if (admin("GET", "/api/health").status == 200) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the stand-in daemon did not start";
  }
  static void TearDownTestSuite() {
    delete daemon_;  // killed and reaped
    daemon_ = nullptr;
    delete downloads_;
    downloads_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(admin("POST", "/__admin/reset", "{}").status, 204);
    app_.manage(state(port_, kToken));
  }

  static std::shared_ptr<TarvoState> state(uint16_t port, const std::string& token) {
    auto s = std::make_shared<TarvoState>();
    s->daemon.port = port;
    s->daemon.token = token;
    return s;
  }

  static http::Response admin(const std::string& method, const std::string& path,
                              std::optional<std::string> body = std::nullopt) {
    auto client = http::Client::create(5s);
    http::Request req{method,
                      "http://127.0.0.1:" + std::to_string(port_) + path,
                      {std::string("Authorization: Bearer ") + kToken},
                      std::move(body)};
    auto r = client->send(req);
    return r.ok() ? *r : http::Response{};
  }

  static void script(const std::string& path, int status, const std::string& body,
                     const std::string& content_type = "application/json") {
    json s = {{"path", path}, {"status", status}, {"body", body}, {"content_type", content_type}};
    ASSERT_EQ(admin("POST", "/__admin/script", s.dump()).status, 204);
  }

  static json requests() { return json::parse(admin("GET", "/__admin/requests").body); }

  Reply run(const char* cmd, const json& args) { return invoke(cmd, args, &app_); }

  static inline uint16_t port_ = 0;
  static inline os::Child* daemon_ = nullptr;
  static inline testing_support::TempDir* downloads_ = nullptr;
  HeadlessApp app_;
  // The registered record, pointed elsewhere by some tests.
  std::shared_ptr<TarvoState> tarvo() { return app_.state<TarvoState>(); }
  void point(uint16_t port, const std::string& token) {
    tarvo()->daemon.port = port;
    tarvo()->daemon.token = token;
  }
};

TEST_F(DaemonCommands, WithoutARegisteredDaemonNothingIsSent) {
  HeadlessApp bare;
  for (const auto& [cmd, args] :
       std::vector<std::pair<const char*, json>>{{"get_tarvo_status", json::object()},
                                                 {"inspect_media_url", {{"url", "https://x"}}},
                                                 {"start_local_download", {{"value", "https://x"}}},
                                                 {"get_local_task_status", {{"taskId", "t"}}},
                                                 {"cancel_local_download", {{"taskId", "t"}}}}) {
    EXPECT_EQ(error_of(invoke(cmd, args, &bare)), kNotRunning) << cmd;
  }
  EXPECT_EQ(requests(), json::array());
}

TEST_F(DaemonCommands, StatusReadsTheRecord) {
  EXPECT_EQ(
      run("get_tarvo_status", json::object()).value,
      json::parse(R"({"is_running":false,"port":)" + std::to_string(port_) + R"(,"work_dir":""})"));
  tarvo()->daemon.is_running = true;
  EXPECT_EQ(run("get_tarvo_status", json::object()).value["is_running"], true);
}

TEST_F(DaemonCommands, RequestBodies) {
  struct Row {
    const char* cmd;
    const char* args;
    const char* path;
    const char* body;  // exactly as sent
  };
  const Row rows[] = {
      {"start_local_download", R"({"value":"https://v","limit":0})", "/api/download",
       R"({"mode":"auto","platform":"auto","quality":"best","value":"https://v"})"},
      {"start_local_download", R"({"value":"https://v","limit":null,"quality":null})",
       "/api/download",
       R"({"mode":"auto","platform":"auto","quality":"best","value":"https://v"})"},
      {"start_local_download", R"({"value":"https://v","limit":20,"platform":"","quality":"720p"})",
       "/api/download",
       R"({"limit":20,"mode":"auto","platform":"","quality":"720p","value":"https://v"})"},
      {"inspect_media_url", R"({"url":"https://i"})", "/api/inspect",
       R"({"options":{},"url":"https://i"})"},
      {"inspect_media_url", R"({"url":"https://i","options":null})", "/api/inspect",
       R"({"options":{},"url":"https://i"})"},
      {"inspect_media_url", R"({"url":"https://i","options":{"z":{"y":2,"x":1},"a":[true]}})",
       "/api/inspect", R"({"options":{"a":[true],"z":{"x":1,"y":2}},"url":"https://i"})"},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(admin("POST", "/__admin/reset", "{}").status, 204);
    EXPECT_EQ(error_of(run(row.cmd, json::parse(row.args))), "<ok>") << row.args;
    json seen = requests();
    ASSERT_EQ(seen.size(), 1u) << row.args;
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["path"], row.path);
    EXPECT_EQ(seen[0]["content_type"], "application/json");
    EXPECT_EQ(seen[0]["body"], row.body) << row.args;
  }
  EXPECT_EQ(error_of(run("start_local_download", {{"value", "v"}, {"limit", -1}})),
            "invalid args `limit` for command `start_local_download`: invalid value: integer "
            "`-1`, expected u32");
  EXPECT_EQ(requests().size(), 1u) << "no request for a bad argument";
}

TEST_F(DaemonCommands, AnswersAndTheirTexts) {
  struct Row {
    const char* path;
    int status;
    const char* body;
    const char* cmd;
    const char* args;
    const char* error;  // exact text, or nullptr for success
    const char* value;  // success: the answer; failure: nullptr, or a prefix of the error
  };
  const Row rows[] = {
      {"/api/download", 400, R"({"error":"Quota reached"})", "start_local_download",
       R"({"value":"v"})", "Quota reached", nullptr},
      {"/api/download", 400, R"({"error":5})", "start_local_download", R"({"value":"v"})",
       "Failed to start download", nullptr},
      {"/api/download", 500, R"({})", "start_local_download", R"({"value":"v"})",
       "Failed to start download", nullptr},
      {"/api/download", 502, "<html>bad gateway</html>", "start_local_download", R"({"value":"v"})",
       "", "Failed to parse JSON: "},
      {"/api/download", 200, R"({"task_ids":["a","b"]})", "start_local_download",
       R"({"value":"v"})", nullptr, R"({"task_ids":["a","b"]})"},
      {"/api/inspect", 422, R"({"message":""})", "inspect_media_url", R"({"url":"u"})", "",
       nullptr},
      {"/api/inspect", 500, R"(["message"])", "inspect_media_url", R"({"url":"u"})",
       "Failed to inspect URL", nullptr},
      {"/api/inspect", 200, R"([1,"two"])", "inspect_media_url", R"({"url":"u"})", nullptr,
       R"([1,"two"])"},
      {"/api/inspect", 200, "", "inspect_media_url", R"({"url":"u"})", "",
       "Failed to parse JSON: "},
      {"/api/tasks/t1", 404, R"({"error":"gone"})", "get_local_task_status", R"({"taskId":"t1"})",
       "Task status HTTP 404 Not Found", nullptr},
      {"/api/tasks/t1", 599, R"({})", "get_local_task_status", R"({"taskId":"t1"})",
       "Task status HTTP 599 <unknown status code>", nullptr},
      {"/api/tasks/t1", 200, "nope", "get_local_task_status", R"({"taskId":"t1"})", "",
       "Failed to parse task JSON: "},
      {"/api/tasks/t1", 200, R"({"status":"completed"})", "get_local_task_status",
       R"({"taskId":"t1"})", nullptr, R"({"status":"completed"})"},
      {"/api/tasks/t1", 204, "", "cancel_local_download", R"({"taskId":"t1"})", nullptr, "null"},
      {"/api/tasks/t1", 410, R"({})", "cancel_local_download", R"({"taskId":"t1"})",
       "Cancel task HTTP 410 Gone", nullptr},
  };
  for (const auto& row : rows) {
    script(row.path, row.status, row.body);
    Reply r = run(row.cmd, json::parse(row.args));
    std::string label = std::string(row.cmd) + " " + std::to_string(row.status) + " " + row.body;
    if (!row.error) {
      ASSERT_EQ(error_of(r), "<ok>") << label;
      EXPECT_EQ(r.value, json::parse(row.value)) << label;
    } else if (row.value) {
      ASSERT_EQ(r.kind, Reply::Kind::Error) << label;
      EXPECT_EQ(r.error.rfind(row.value, 0), 0u) << label << ": " << r.error;
      EXPECT_GT(r.error.size(), std::string(row.value).size()) << "the parser's text follows";
    } else {
      EXPECT_EQ(error_of(r), row.error) << label;
    }
  }
}

TEST_F(DaemonCommands, ADownloadFromStartToRelease) {
  Reply started = run("start_local_download", {{"value", "https://media.example/v/1"}});
  ASSERT_EQ(error_of(started), "<ok>");
  std::string id = started.value["task_id"].get<std::string>();
  EXPECT_EQ(started.value["task_ids"][0], id);
  json status;
  for (int i = 0; i < 100; ++i) {
    status = run("get_local_task_status", {{"taskId", id}}).value;
    if (status["status"] == "completed") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(status["status"], "completed") << status.dump();
  EXPECT_TRUE(std::filesystem::exists(status["file_path"].get<std::string>()));
  EXPECT_EQ(status["bytes_written"], status["total_bytes"]);
  EXPECT_TRUE(run("cancel_local_download", {{"taskId", id}}).value.is_null());
  EXPECT_EQ(error_of(run("get_local_task_status", {{"taskId", id}})),
            "Task status HTTP 404 Not Found");
  EXPECT_EQ(error_of(run("cancel_local_download", {{"taskId", id}})),
            "Cancel task HTTP 404 Not Found");
  std::filesystem::remove(status["file_path"].get<std::string>());
}

TEST_F(DaemonCommands, TaskIdsStayOnePathSegment) {
  EXPECT_EQ(error_of(run("get_local_task_status", {{"taskId", "a/b c?x#"}})),
            "Task status HTTP 404 Not Found");
  EXPECT_EQ(requests()[0]["path"], "/api/tasks/a%2Fb%20c%3Fx%23");
  for (const char* id : {"..", ".", ""}) {
    for (const char* cmd : {"get_local_task_status", "cancel_local_download"}) {
      EXPECT_EQ(error_of(run(cmd, {{"taskId", id}})),
                std::string("Invalid task id \"") + id + "\": it must name one task");
    }
  }
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DaemonCommands, WrongTokenAndNoAnswer) {
  point(port_, "not-the-token");
  EXPECT_EQ(error_of(run("get_local_task_status", {{"taskId", "t"}})),
            "Task status HTTP 401 Unauthorized");
  EXPECT_EQ(error_of(run("start_local_download", {{"value", "v"}})), "unauthorized");

  point(free_port(), kToken);  // nobody listens there
  const std::pair<const char*, json> rows[] = {
      {"inspect_media_url", {{"url", "u"}}},
      {"start_local_download", {{"value", "v"}}},
      {"get_local_task_status", {{"taskId", "t"}}},
      {"cancel_local_download", {{"taskId", "t"}}},
  };
  const char* prefixes[] = {"Inspection request failed: ", "Download request failed: ",
                            "Task poll failed: ", "Cancel request failed: "};
  for (size_t i = 0; i < 4; ++i) {
    std::string err = error_of(run(rows[i].first, rows[i].second));
    EXPECT_EQ(err.rfind(prefixes[i], 0), 0u) << err;
    EXPECT_GT(err.size(), std::string(prefixes[i]).size());
  }
}

TEST_F(DaemonCommands, APoisonedRecordRefusesEveryCommand) {
  std::thread([s = tarvo()] {
    try {
      std::lock_guard lock(s->mutex);
      panic("failed inside");
    } catch (const Panic&) {
      // Expected: the failure while holding is what poisons the lock.
    }
  }).join();
  for (const auto& [cmd, args] :
       std::vector<std::pair<const char*, json>>{{"get_tarvo_status", json::object()},
                                                 {"inspect_media_url", {{"url", "u"}}},
                                                 {"get_local_task_status", {{"taskId", "t"}}}}) {
    EXPECT_EQ(error_of(run(cmd, args)), "poisoned lock: another task failed inside") << cmd;
  }
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace vantory::tarvo
