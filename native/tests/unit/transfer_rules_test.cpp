#include "lib/transfers/transfer_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "command_support.h"
#include "special_files.h"

namespace vantory::transfers {
namespace {

using testing_support::TempDir;
namespace stdfs = std::filesystem;

const char* kLocal = "http://localhost:5173";

TEST(TransferRules, Addresses) {
  struct Row {
    const char* url;
    bool with_local_service;  // accepted when the run points at a local service
    bool without;             // accepted otherwise
  } rows[] = {
      {"https://example.com/a?b=c", true, true},
      {"https://cdn.example.com:8443/x", true, true},
      {"HTTPS://EXAMPLE.COM/x", true, true},
      {"http://localhost:8080/x", true, false},
      {"http://localhost/x", true, false},
      {"http://cdn.localhost:9000/b/k?X-Amz-Signature=1", true, false},
      {"HTTP://LOCALHOST:8080/x", true, false},
      {"http://Cdn.LocalHost:9000/x", true, false},
      {"http://example.com/x", false, false},
      {"http://localhost.evil.com/x", false, false},
      {"http://evil-localhost/x", false, false},
      {"http://127.0.0.1:8080/x", false, false},
      {"http://[::1]:8080/x", false, false},
      {"http://-a.localhost:8080/x", false, false},
      {"http://user@localhost:8080/x", false, false},
      {"http://@localhost:8080/x", false, false},
      {"https://user:secret@example.com/x", false, false},
      {"ftp://example.com/f", false, false},
      {"file:///etc/passwd", false, false},
      {"https:///x", false, false},
      {"//example.com/x", false, false},
      {"localhost:8080/x", false, false},
      {"https://exa mple.com/", false, false},
      {"https://example.com/\r\nX: y", false, false},
      {"", false, false},
  };
  for (const auto& row : rows) {
    for (bool local : {true, false}) {
      auto a = check_address(row.url, local ? kLocal : "");
      EXPECT_EQ(a.ok(), local ? row.with_local_service : row.without)
          << row.url << (local ? " with" : " without") << " a local service";
      if (!a) {
        EXPECT_EQ(a.error(), address_refusal(row.url));
      }
    }
  }
  // An https override is no local service.
  EXPECT_FALSE(check_address("http://localhost:8080/x", "https://staging.example.com"));
  EXPECT_EQ(address_refusal("http://example.com/x"),
            "Refused to transfer to http://example.com/x: only https addresses (or this run's "
            "local service) are allowed");
  auto a = check_address("HTTPS://Example.COM/x", "");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->origin, (Origin{"https", "example.com", 443}));
}

TEST(TransferRules, CredentialsGoToTheApiOriginOnly) {
  auto api = api_origin("", "https://vantory.app");
  ASSERT_TRUE(api);
  EXPECT_EQ(*api, (Origin{"https", "vantory.app", 443}));
  const Headers given = {{"Authorization", "Bearer t"},    {"x-vt-signature", "ab"},
                         {"X-VT-Client", "desktop"},       {"Content-Length", "5"},
                         {"Transfer-Encoding", "chunked"}, {"Expect", "100-continue"},
                         {"Content-Type", "text/plain"},   {"x-amz-acl", "private"}};
  struct Row {
    const char* to;
    bool credentials;
  } rows[] = {
      {"https://vantory.app/api", true},       {"HTTPS://VANTORY.APP:443/api", true},
      {"https://vantory.app:8443/api", false}, {"http://vantory.app/api", false},
      {"https://cdn.vantory.app/api", false},  {"https://vantory.app.evil.com/api", false},
  };
  for (const auto& row : rows) {
    auto to = origin_of(row.to);
    ASSERT_TRUE(to) << row.to;
    auto out = filter_headers(given, *to, *api, false);
    ASSERT_TRUE(out) << out.error();
    Headers expected;
    if (row.credentials) {
      expected = {
          {"Authorization", "Bearer t"}, {"x-vt-signature", "ab"}, {"X-VT-Client", "desktop"}};
    }
    expected.push_back({"Content-Type", "text/plain"});
    expected.push_back({"x-amz-acl", "private"});
    EXPECT_EQ(*out, expected) << row.to;
  }
  // A form's Content-Type carries the mover's boundary.
  auto form = filter_headers(given, *origin_of("https://cdn.vantory.app/"), *api, true);
  ASSERT_TRUE(form);
  EXPECT_EQ(*form, (Headers{{"x-amz-acl", "private"}}));

  // A local service is the API origin; other local names are not.
  auto local = api_origin(kLocal, "https://vantory.app");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, (Origin{"http", "localhost", 5173}));
  auto cdn = filter_headers({{"Authorization", "x"}}, *origin_of("http://cdn.localhost:5173/"),
                            *local, false);
  ASSERT_TRUE(cdn);
  EXPECT_TRUE(cdn->empty());
}

TEST(TransferRules, RefusesBrokenHeaders) {
  const Origin to{"https", "example.com", 443};
  const Headers rows[] = {
      {{"X-A", "1\r\nAuthorization: Bearer t"}},
      {{"X-A", "1\nX-B: 2"}},
      {{"X-A", "1\r"}},
      {{"X-A\r\nX-B", "2"}},
      {{"Authorization ", "t"}},
      {{"X A", "t"}},
      {{"X:A", "t"}},
      {{"", "t"}},
  };
  for (const auto& headers : rows) {
    auto out = filter_headers(headers, to, to, false);
    EXPECT_FALSE(out) << headers[0].first << ": " << headers[0].second;
    if (!out) {
      EXPECT_EQ(out.error().rfind("Refused to send the header `", 0), 0u) << out.error();
    }
  }
  EXPECT_TRUE(filter_headers({{"X-Empty", ""}}, to, to, false));
}

TEST(TransferRules, ReadsOnlyAbsoluteRegularFiles) {
  TempDir dir;
  std::string f = dir.write("f", "abc");
  std::string fifo = testing_support::make_fifo(dir.file("fifo"));
  EXPECT_TRUE(open_source(f));
  const std::pair<std::string, std::string> rows[] = {
      {"f", "Refused to read f: not an absolute path"},
      {"", "Refused to read : not an absolute path"},
      {dir.path().string(), dir.path().string() + " is not a file"},
      {fifo, fifo + " is not a file"},
      {"/dev/null", "/dev/null is not a file"},
      {dir.file("missing"), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, text] : rows) {
    auto r = open_source(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), text);
  }
}

TEST(TransferRules, WritesStayInsideTheFolder) {
  TempDir dir, elsewhere;
  const std::string root = dir.file("root");
  stdfs::create_directories(root + "/in");
  stdfs::create_directory_symlink(elsewhere.path(), root + "/out");
  stdfs::create_directory_symlink(root + "/in", root + "/alias");
  dir.write("root/file", "x");
  const std::string outside_root = dir.file("root2");
  stdfs::create_directories(outside_root);
  // A sibling whose name starts with the folder's: a lexical prefix check lets it in.
  stdfs::create_directory_symlink(outside_root, root + "/sibling");

  struct Row {
    std::string target;
    bool ok;
  } rows[] = {
      {root + "/a.bin", true},
      {root + "/new/deeper/a.bin", true},
      {root + "//in///a.bin", true},
      {root + "/alias/a.bin", true},
      {root + "/../root2/a.bin", false},
      {root + "/./a.bin", false},
      {root + "/in/../../a.bin", false},
      {outside_root + "/a.bin", false},
      {root, false},
      {root + "/", false},
      {root + "/dir/", false},
      {root + "/out/a.bin", false},
      {root + "/out/made/a.bin", false},
      {root + "/sibling/a.bin", false},
      {root + "/sibling/made/a.bin", false},
      {root + "/file/a.bin", false},
  };
  for (const auto& row : rows) {
    auto place = prepare_target(row.target, root);
    EXPECT_EQ(place.ok(), row.ok) << row.target << ": " << (place ? "" : place.error());
    if (!place && !row.ok) {
      EXPECT_EQ(place.error(), "Refused to write " + row.target + ": outside " + root);
    }
  }
  // Nothing was made through the link that leaves the folder.
  EXPECT_TRUE(stdfs::is_empty(elsewhere.path()));
  EXPECT_TRUE(stdfs::is_empty(outside_root));
  EXPECT_TRUE(stdfs::is_directory(root + "/new/deeper"));
  auto place = prepare_target(root + "/new/deeper/a.bin", root);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->name, "a.bin");
  EXPECT_EQ(place->dir_path, root + "/new/deeper");

  EXPECT_EQ(prepare_target(root + "/a", "root").error(),
            "Refused to write into root: not an absolute path");
  EXPECT_EQ(prepare_target("a", root).error(), "Refused to write a: not an absolute path");
  EXPECT_EQ(prepare_target(root + "/file/a", root + "/file").error(),
            "Refused to write into " + root + "/file: not an existing folder");
  EXPECT_EQ(prepare_target(root + "/nope/a", root + "/nope").error(),
            "Refused to write into " + root + "/nope: not an existing folder");
}

TEST(TransferRules, TemporariesAreNamedForTheirTarget) {
  std::string tag = random_tag();
  ASSERT_EQ(tag.size(), 8u);
  EXPECT_EQ(tag.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(temporary_name("a.bin", "0123abcd"), ".0123abcd-4fef9cffec13baaa.vtpart");
  EXPECT_TRUE(is_temporary_of(".0123abcd-4fef9cffec13baaa.vtpart", "a.bin"));
  for (const char* name : {".0123ABCD-4fef9cffec13baaa.vtpart", ".0123abc-4fef9cffec13baaa.vtpart",
                           ".0123abcd-87b6c6feb9fc94a9.vtpart", "0123abcd-4fef9cffec13baaa.vtpart",
                           ".0123abcd-4fef9cffec13baaa.part", ".a.bin.0123abcd.vtpart"}) {
    EXPECT_FALSE(is_temporary_of(name, "a.bin")) << name;
  }
  // Fixed in length: the longest name a folder takes still has one.
  for (size_t length : {1, 200, 255}) {
    std::string name = temporary_name(std::string(length, 'n'), random_tag());
    EXPECT_EQ(name.size(), kTemporaryNameLength) << length;
    EXPECT_TRUE(is_temporary_of(name, std::string(length, 'n')));
  }
  auto ok = check_resume("/d/s/.0123abcd-4fef9cffec13baaa.vtpart", "/d/s/a.bin");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, ".0123abcd-4fef9cffec13baaa.vtpart");
  for (const char* temporary :
       {"/d/.0123abcd-4fef9cffec13baaa.vtpart", "/d/s/x/.0123abcd-4fef9cffec13baaa.vtpart",
        "/d/s/.0123abcd-87b6c6feb9fc94a9.vtpart", "d/s/.0123abcd-4fef9cffec13baaa.vtpart",
        "/d/s/../s/.0123abcd-4fef9cffec13baaa.vtpart"}) {
    auto r = check_resume(temporary, "/d/s/a.bin");
    ASSERT_FALSE(r) << temporary;
    EXPECT_EQ(r.error(), std::string("Refused to resume from ") + temporary +
                             ": not a partial download of /d/s/a.bin");
  }
}

}  // namespace
}  // namespace vantory::transfers
