/*
 * Turns page calls into typed requests for the native mover and turns its callbacks back into
 * replies and progress events. Each call is decoded in full before the mover sees it, so a
 * malformed argument is answered without starting anything. For uploads and downloads, one relay
 * is shared by the progress and the completion callback, and it decides whether a count travels as
 * an event or inside the answer. The mover is created when the service is initialized and is
 * cancelled and waited for on exit.
 */
#include "shell/transfer_service.h"

#include "lib/core/build_settings.h"
#include "lib/core/progress_relay.h"
#include "lib/transfers/mover.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"

namespace vantory::shell {

namespace {

using transfers::Headers;

std::string invalid(ArgumentsView c, const char* key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + c.name + "`: " + reason;
}

// An optional object argument; none when absent or null.
Expected<std::optional<json>> optional_object(ArgumentsView c, const char* key) {
  auto v = args::optional_json(c, key);
  if (!v) return v;
  // An empty object passes and counts as given; a list, number or string is refused.
  if (*v && !(*v)->is_object()) return Err{invalid(c, key, "expected an object")};
  return v;
}

// Presence is tested first, so the fallback stands in only for an absent or null value. A value
// that is present but does not decode is an error and is not replaced by the fallback.
Expected<uint64_t> u64_or(ArgumentsView c, const char* key, uint64_t fallback) {
  auto v = args::optional_json(c, key);
  if (!v) return Err{v.error()};
  if (!*v) return fallback;
  return args::u64(c, key);
}

// The two layers differ: the outer one carries a decoding error, the inner one says that no number
// was given. An absent length must stay distinct from a length of 0.
Expected<std::optional<uint64_t>> optional_u64(ArgumentsView c, const char* key) {
  auto v = args::optional_json(c, key);
  if (!v) return Err{v.error()};
  if (!*v) return std::optional<uint64_t>{};
  auto n = args::u64(c, key);
  if (!n) return Err{n.error()};
  return std::optional<uint64_t>{*n};
}

Expected<bool> bool_or(ArgumentsView c, const char* key, bool fallback) {
  auto v = args::optional_json(c, key);
  if (!v) return Err{v.error()};
  if (!*v) return fallback;
  return args::boolean(c, key);
}

// {name: value} with text values.
Expected<Headers> headers_arg(ArgumentsView c) {
  auto v = optional_object(c, "headers");
  if (!v) return Err{v.error()};
  Headers out;
  if (!*v) return out;
  // One value that is not text, such as the number 5, refuses the whole call and names the header;
  // nothing is converted.
  for (const auto& [name, value] : (*v)->items()) {
    if (!value.is_string()) {
      return Err{invalid(c, "headers", "the value of `" + name + "` is not a string")};
    }
    out.emplace_back(name, value.get<std::string>());
  }
  return out;
}

Expected<std::optional<transfers::Form>> form_arg(ArgumentsView c) {
  auto v = optional_object(c, "form");
  if (!v) return Err{v.error()};
  if (!*v) return std::optional<transfers::Form>{};
  const json& form = **v;
  transfers::Form out;
  // `fields` may be absent or null, which leaves the list empty, but once a form is given its
  // `file` object is required.
  if (auto fields = form.find("fields"); fields != form.end() && !fields->is_null()) {
    if (!fields->is_array()) return Err{invalid(c, "form", "`fields` is not a list")};
    for (const auto& pair : *fields) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return Err{invalid(c, "form", "each field is a [name, value] pair of strings")};
      }
      // Pairs are appended in the page's order and repeated names stay: [["a","1"],["a","2"]]
      // yields two fields named a.
      out.fields.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  auto file = form.find("file");
  if (file == form.end() || !file->is_object()) {
    return Err{invalid(c, "form", "`file` is not an object")};
  }
  // The nested object is read with the same decoders as the outer arguments, under the outer
  // operation's name.
  ArgumentsView f{c.name, *file};
  auto field = args::text(f, "field");
  if (!field) return Err{field.error()};
  auto filename = args::text(f, "filename");
  if (!filename) return Err{filename.error()};
  auto type = args::optional_text(f, "contentType");
  if (!type) return Err{type.error()};
  out.field = *field;
  out.filename = *filename;
  out.content_type = type->value_or("");
  return std::optional<transfers::Form>{std::move(out)};
}

// What every request names: its id, address, method (`fallback` when it may be absent) and
// headers.
template <typename Request>
Expected<void> read_head(ArgumentsView c, Request& r, const char* fallback) {
  auto id = args::text(c, "id");
  if (!id) return Err{id.error()};
  auto url = args::text(c, "url");
  if (!url) return Err{url.error()};
  // A null fallback makes the method mandatory. Uploads pass null; downloads and sends pass "GET",
  // so they may leave it out.
  if (fallback) {
    auto method = args::optional_text(c, "method");
    if (!method) return Err{method.error()};
    r.method = method->value_or(fallback);
  } else {
    auto method = args::text(c, "method");
    if (!method) return Err{method.error()};
    r.method = *method;
  }
  auto headers = headers_arg(c);
  if (!headers) return Err{headers.error()};
  r.id = *id;
  r.url = *url;
  r.headers = std::move(*headers);
  return {};
}

Expected<transfers::PutRequest> put_request(ArgumentsView c) {
  transfers::PutRequest r;
  // Decoding stops at the first bad argument, so the page gets one error even when several are
  // wrong.
  if (auto head = read_head(c, r, nullptr); !head) return Err{head.error()};
  auto path = args::text(c, "path");
  if (!path) return Err{path.error()};
  auto offset = u64_or(c, "offset", 0);
  if (!offset) return Err{offset.error()};
  auto length = optional_u64(c, "length");
  if (!length) return Err{length.error()};
  auto form = form_arg(c);
  if (!form) return Err{form.error()};
  r.path = *path;
  r.offset = *offset;
  r.length = *length;
  r.form = std::move(*form);
  return r;
}

Expected<transfers::GetRequest> get_request(ArgumentsView c) {
  transfers::GetRequest r;
  if (auto head = read_head(c, r, "GET"); !head) return Err{head.error()};
  auto body = args::optional_text(c, "body");
  if (!body) return Err{body.error()};
  auto target = args::text(c, "target");
  if (!target) return Err{target.error()};
  auto folder = args::text(c, "folder");
  if (!folder) return Err{folder.error()};
  auto resume = optional_object(c, "resumeFrom");
  if (!resume) return Err{resume.error()};
  auto keep = bool_or(c, "keepPartial", false);
  if (!keep) return Err{keep.error()};
  auto digest = bool_or(c, "sha256", false);
  if (!digest) return Err{digest.error()};
  // Resuming is optional, but once `resumeFrom` is given both the temporary file and the offset
  // must decode; half a resume point refuses the call.
  if (*resume) {
    ArgumentsView v{c.name, **resume};
    auto temporary = args::text(v, "temporary");
    if (!temporary) return Err{temporary.error()};
    auto offset = args::u64(v, "offset");
    if (!offset) return Err{offset.error()};
    r.resume = transfers::GetRequest::Resume{*temporary, *offset};
  }
  r.body = *body;
  r.target = *target;
  r.folder = *folder;
  r.keep_partial = *keep;
  r.digest = *digest;
  return r;
}

Expected<transfers::SendRequest> send_request(ArgumentsView c) {
  transfers::SendRequest r;
  if (auto head = read_head(c, r, "GET"); !head) return Err{head.error()};
  auto body = args::optional_text(c, "body");
  if (!body) return Err{body.error()};
  r.body = *body;
  return r;
}

// Every operation uses `mover_` without testing it, so initialize() has to run before the first
// call is handled.
class TransferService final : public Service {
 public:
  std::string name() const override { return "transfer"; }
  bool handle(ServiceCall& c) override { return route<TransferService>(*this, kRoutes, c); }

  bool initialize(Application& app) override {
    mover_ = std::make_unique<transfers::Mover>(transfers::MoverSettings{
        app.context().config.service_url_override, build_settings::kServiceUrl, nullptr});
    return true;
  }

  // No transfer outlives the application: each stops at its next callback.
  void on_exit() override {
    // The mover is missing when the service was never initialized. Cancelling comes before the
    // wait, since otherwise the wait would be spent on transfers still running their normal
    // course.
    if (!mover_) return;
    mover_->cancel_all();
    mover_->wait_idle(std::chrono::seconds(5));
  }

 private:
  // A report goes to the page as an event, or, when the answer is ready before the main thread
  // came to it, inside the answer (`progress`), which the page takes as the last report; the
  // final count always goes inside the answer.
  static transfers::ProgressFn progress_to(ServiceCall& c, const std::string& id,
                                           std::shared_ptr<ProgressRelay> relay) {
    // Window, id and relay are captured by value because the callback runs on after the call
    // object is gone; the application is held as a bare pointer.
    return [app = c.app, window = c.window, id, relay](uint64_t bytes, uint64_t total, bool last) {
      // The final count is only stored. Completion picks it up, so no event is posted for it.
      if (last) return relay->hold_last(bytes, total);
      // A false result means that this report needs no task of its own on the main thread.
      if (!relay->hold(bytes, total)) return;
      post_to_main([app, window, id, relay] {
        // The figures are taken when the task runs, not when it was posted. If the answer has
        // taken them meanwhile, nothing is left and no event is sent.
        auto figures = relay->take_for_event();
        if (!figures) return;
        json payload = {{"id", id}, {"bytes", figures->bytes}, {"total", figures->total}};
        app->emit_to(window, "transfer://progress", payload);
      });
    };
  }
  static transfers::DoneFn answer(ServiceCall& c, std::shared_ptr<ProgressRelay> relay) {
    return [reply = c.reply, relay](Expected<json> outcome) {
      if (!outcome) return reply(Reply::err(outcome.error()));
      // Only an object can carry the extra `progress` key; another kind of result is passed on as
      // it is, and an error leaves the figures unused.
      if (outcome->is_object()) {
        if (auto figures = relay->take_for_answer()) {
          (*outcome)["progress"] = {{"bytes", figures->bytes}, {"total", figures->total}};
        }
      }
      reply(Reply::ok(std::move(*outcome)));
    };
  }

  void put(ServiceCall& c) {
    auto r = put_request(c);
    if (!r) return c.reply(Reply::err(r.error()));
    // The id is copied first because the request is moved in the same argument list that needs the
    // id, and the order in which arguments are evaluated is not fixed.
    std::string id = r->id;
    auto relay = std::make_shared<ProgressRelay>();
    auto started =
        mover_->put(c.window, std::move(*r), progress_to(c, id, relay), answer(c, relay));
    // This answers a transfer that the mover refused to start; the outcome of a started one
    // arrives through the completion callback.
    if (!started) c.reply(Reply::err(started.error()));
  }

  void get(ServiceCall& c) {
    auto r = get_request(c);
    if (!r) return c.reply(Reply::err(r.error()));
    std::string id = r->id;
    auto relay = std::make_shared<ProgressRelay>();
    auto started =
        mover_->get(c.window, std::move(*r), progress_to(c, id, relay), answer(c, relay));
    if (!started) c.reply(Reply::err(started.error()));
  }

  void send(ServiceCall& c) {
    auto r = send_request(c);
    if (!r) return c.reply(Reply::err(r.error()));
    // No relay is made here, so a send reports no progress and its result reaches the page
    // unchanged.
    auto started = mover_->send(c.window, std::move(*r), [reply = c.reply](Expected<json> outcome) {
      reply(outcome ? Reply::ok(std::move(*outcome)) : Reply::err(outcome.error()));
    });
    if (!started) c.reply(Reply::err(started.error()));
  }

  void cancel(ServiceCall& c) {
    auto id = args::text(c, "id");
    if (!id) return c.reply(Reply::err(id.error()));
    // The lookup uses the calling window as well as the id, so a page cannot stop another window's
    // transfer by naming its id. Finding none is still a successful reply.
    c.reply(Reply::ok(mover_->cancel(c.window, *id)));
  }

  // These names are what pages send after the bar. For a name without a row, handle() returns
  // false and sends no reply itself.
  static constexpr ServiceRoute<TransferService> kRoutes[] = {
      {"put", &TransferService::put},
      {"get", &TransferService::get},
      {"send", &TransferService::send},
      {"cancel", &TransferService::cancel},
  };
  std::unique_ptr<transfers::Mover> mover_;
};

}  // namespace

std::unique_ptr<Service> make_transfer_service() {
  return std::make_unique<TransferService>();
}

}  // namespace vantory::shell
