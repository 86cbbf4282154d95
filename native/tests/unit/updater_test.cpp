#include "lib/updater/updater.h"

#include <gtest/gtest.h>

#include "command_support.h"
#include "lib/core/build_settings.h"
#include "minisign_signer.h"

namespace vantory {
namespace {

using nlohmann::ordered_json;
using testing_support::bytes_of;
using testing_support::MinisignSigner;
using testing_support::ScopedEnv;

const SemVer kCurrent = *SemVer::parse("1.4.1");

std::string manifest(const std::string& version, ordered_json platforms = nullptr) {
  ordered_json m = {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2025-01-02T03:04:05Z"}};
  m["platforms"] =
      platforms.is_null()
          ? ordered_json{{"linux-x86_64", {{"signature", "c2ln"}, {"url", "https://h/p.AppImage"}}}}
          : platforms;
  return m.dump();
}

TEST(Updater, ChoosesOnlyANewerRelease) {
  struct Row {
    std::string manifest;
    std::optional<std::string> version;  // the release chosen; none for "no update"
    std::string error;                   // when the manifest is refused
  };
  const std::string target = "linux-x86_64";
  const ordered_json other_platform = {
      {"windows-x86_64", {{"signature", "s"}, {"url", "https://h/x"}}}};
  const Row rows[] = {
      {manifest("1.4.2"), "1.4.2", ""},
      {manifest("v2.0.0"), "2.0.0", ""},
      {manifest("1.4.1"), std::nullopt, ""},
      {manifest("1.3.9"), std::nullopt, ""},
      {manifest("1.4.2-beta.1"), "1.4.2-beta.1", ""},
      {manifest("1.4.1-rc.1"), std::nullopt, ""},
      {manifest("1.4.0", other_platform), std::nullopt, ""},
      {R"({"version":"1.5.0","url":"https://h/flat","signature":"c2ln"})", "1.5.0", ""},
      {"{not json", std::nullopt, "The update manifest is not valid JSON"},
      {"[1]", std::nullopt, "The update manifest is not a JSON object"},
      {R"({"platforms":{}})", std::nullopt, "The update manifest has no `version` text"},
      {manifest("1.5"), std::nullopt,
       "The update manifest's version `1.5` is not a semantic version"},
      {manifest("1.5.0", other_platform), std::nullopt,
       "The update manifest has no package for `linux-x86_64`"},
      {manifest("1.5.0", {{target, {{"url", "https://h/p"}}}}), std::nullopt,
       "The update package for `linux-x86_64` is not signed"},
      {manifest("1.5.0", {{target, {{"url", "https://h/p"}, {"signature", ""}}}}), std::nullopt,
       "The update package for `linux-x86_64` is not signed"},
      {manifest("1.5.0", {{target, {{"url", "http://h/p"}, {"signature", "s"}}}}), std::nullopt,
       "Refused the update package address `http://h/p`: updates travel over https only"},
  };
  for (const auto& row : rows) {
    auto r = updater::choose_release(row.manifest, kCurrent, target);
    if (!row.error.empty()) {
      ASSERT_FALSE(r.ok()) << row.manifest;
      EXPECT_EQ(r.error(), row.error) << row.manifest;
      continue;
    }
    ASSERT_TRUE(r.ok()) << row.manifest << ": " << r.error();
    ASSERT_EQ(r->has_value(), row.version.has_value()) << row.manifest;
    if (row.version) {
      EXPECT_EQ((*r)->version, *row.version) << row.manifest;
    }
  }

  auto full = updater::choose_release(manifest("1.4.2"), kCurrent, target);
  ASSERT_TRUE(full.ok() && full->has_value());
  const auto& release = **full;
  EXPECT_EQ(release.notes, "Fixes");
  EXPECT_EQ(release.pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(release.url, "https://h/p.AppImage");
  EXPECT_EQ(release.signature, "c2ln");
  EXPECT_EQ(release.manifest.dump(), manifest("1.4.2"));
}

TEST(Updater, ThisBuildsTarget) {
#if defined(__x86_64__)
  EXPECT_EQ(updater::target(), "linux-x86_64");
#endif
}

TEST(Updater, SettingsOverridesNeedTheTestSwitch) {
  ordered_json config = {{"endpoints", {"https://updates.example/latest.json"}},
                         {"pubkey", "KEY"},
                         {"windows", {{"installMode", "passive"}}}};
  ScopedEnv endpoint("VANTORY_UPDATER_ENDPOINT", "https://localhost:1/latest.json");
  ScopedEnv key("VANTORY_UPDATER_PUBKEY", "TESTKEY");
  ScopedEnv ca("VANTORY_UPDATER_CA_FILE", "/tmp/ca.pem");
  {
    ScopedEnv off("VANTORY_TEST_UPDATER", "0");
    auto s = updater::settings_from(config, read_test_mode(process_environment));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->endpoint, "https://updates.example/latest.json");
    EXPECT_EQ(s->pubkey, "KEY");
    EXPECT_EQ(s->ca_file, std::nullopt);
  }
  {
    ScopedEnv on("VANTORY_TEST_UPDATER", "1");
    auto s = updater::settings_from(config, read_test_mode(process_environment));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->endpoint, "https://localhost:1/latest.json");
    EXPECT_EQ(s->pubkey, "TESTKEY");
    EXPECT_EQ(s->ca_file, "/tmp/ca.pem");
  }
  ScopedEnv off("VANTORY_TEST_UPDATER", "");
  EXPECT_EQ(
      updater::settings_from(ordered_json::object(), read_test_mode(process_environment)).error(),
      "The updater has no endpoint configured");
}

TEST(Updater, RefusesPlainHttpBeforeConnecting) {
  updater::Settings s{"http://127.0.0.1:9/latest.json", "KEY", std::nullopt};
  EXPECT_EQ(updater::check(s, kCurrent).error(),
            "Refused the update manifest address `http://127.0.0.1:9/latest.json`: updates "
            "travel over https only");

  updater::Release release;
  release.url = "HTTP://127.0.0.1:9/p";
  release.signature = "s";
  bool any_event = false;
  updater::DownloadEvents events{[&](auto) { any_event = true; }, [&](auto) { any_event = true; },
                                 [&] { any_event = true; }};
  EXPECT_EQ(updater::download(s, release, events).error(),
            "Refused the update package address `HTTP://127.0.0.1:9/p`: updates travel over "
            "https only");
  EXPECT_FALSE(any_event);
}

TEST(Updater, KeepsOnlyVerifiedPackages) {
  MinisignSigner signer, stranger;
  auto package = bytes_of("an AppImage");
  std::string key = signer.public_key_base64();
  EXPECT_TRUE(updater::verify_package(key, signer.sign_base64(package), package).ok());
  auto tampered = package;
  tampered.push_back('!');
  EXPECT_EQ(updater::verify_package(key, signer.sign_base64(package), tampered).error(),
            "The update package's signature is not valid: Signature verification failed: the "
            "data does not match its signature");
  EXPECT_EQ(updater::verify_package(key, "", package).error(), "The update package is not signed");
  EXPECT_EQ(updater::verify_package(key, stranger.sign_base64(package), package)
                .error()
                .rfind("The update package's signature is not valid: The signature was made with "
                       "key ",
                       0),
            0u);
  EXPECT_EQ(updater::verify_package("bogus", signer.sign_base64(package), package)
                .error()
                .rfind("The updater's public key is not usable: ", 0),
            0u);
}

}  // namespace
}  // namespace vantory
