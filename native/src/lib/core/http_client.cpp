/*
 * Sends blocking HTTP requests through libcurl and puts status codes into words. Client::create
 * sets up the library and one curl handle, and each send resets that handle, applies the request's
 * options, runs it and collects the body in memory. A handle serves one transfer at a time, so a
 * Client must not run two sends at once. An Err means the transfer itself failed; an HTTP status
 * such as 404 comes back as an ordinary Response.
 */
#include "lib/core/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace vantory::http {

struct Client::Impl {
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{0};
  // The handle is still null if curl_easy_init failed in create, where the Impl is destroyed on
  // the way out.
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

// libcurl calls this for each piece of the body, which is not null-terminated, hence the explicit
// length. Returning any other count than it was given would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defined here because unique_ptr needs the complete Impl to delete it. A moved-from
// Client has no Impl left, so send must not be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

void global_init() {
  static std::once_flag once;
  // Creating clients from several threads still initialises libcurl just once; later callers wait
  // until the first has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Expected<Client> Client::create(std::chrono::milliseconds timeout) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) return Err{"Failed to create the HTTP client"};
  impl->timeout = timeout;
  return Client(std::move(impl));
}

Expected<Response> Client::send(const Request& request) {
  CURL* c = impl_->curl;
  // Drops the previous request's options, so a POST does not carry over into a following GET, and
  // neither do pointers to that call's local buffers. Open connections survive a reset and can be
  // reused.
  curl_easy_reset(c);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;
  struct curl_slist* headers = nullptr;
  // curl_slist_append copies the string, but the list itself has to stay alive until the transfer
  // is over.
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Any other scheme, https included, fails with an error instead of being fetched.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // loopback requests never go through a proxy
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Covers the whole transfer, connecting included; libcurl reads 0 as no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once. Without it
    // the length would be taken from the first zero byte, cutting a binary body short.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    // GET needs no option, being what the reset handle does by default.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  // Freed before the result is checked, so that both the failure and the success path release the
  // list.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    // The buffer holds the more specific message but may stay empty, in which case the generic
    // text for the code is used.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return Err{detail};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

struct Phrase {
  long status;
  const char* text;
};

// The standard reason phrases.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Returns null for a status that is not in the table; the text is static and must not be freed.
const char* reason_phrase(long status) {
  for (const auto& p : kPhrases) {
    if (p.status == status) return p.text;
  }
  return nullptr;
}

// 404 gives "404 Not Found", and 299, which has no entry, gives "299 <unknown status code>".
std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

}  // namespace vantory::http
