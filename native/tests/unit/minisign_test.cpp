/*
 * Checks parsing of minisign keys and signatures and the verification of package bytes against
 * them. Keys and signature files come from MinisignSigner, which makes a new key pair per object,
 * so the expected errors are built from its key ids rather than fixed. Good input is tried in each
 * accepted encoding. Bad input is made by altering one part of a good file, so that each row
 * reaches the check it is meant for.
 */
#include "lib/updater/minisign.h"

#include <gtest/gtest.h>

#include "lib/core/base64.h"
#include "lib/core/build_settings.h"
#include "minisign_signer.h"

namespace vantory {
namespace {

using testing_support::bytes_of;
using testing_support::MinisignSigner;

// Replaces one line, counted from 0, and returns the text with a newline after every line. The
// text must end in a newline, as the signer's files do, and the index must be that of an existing
// line. In a signature file 1 is the signature line, 2 the trusted comment and 3 the global
// signature.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  lines[index] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, TheConfiguredKeyParses) {
  auto key = minisign::parse_public_key(build_settings::kUpdaterPubkey);
  ASSERT_TRUE(key.ok()) << key.error();
  // The id its comment names: the little-endian key id in hex.
  EXPECT_EQ(minisign::key_id_text(key->key_id), "8A968C522B2422F8");
}

TEST(Minisign, GoodSignaturesVerifyInEveryAcceptedForm) {
  MinisignSigner signer;
  auto data = bytes_of("package bytes \x01\x02\xff");
  struct Row {
    const char* what;
    std::string key;
    std::string signature;
  };
  const Row rows[] = {
      {"prehashed, configuration form", signer.public_key_base64(), signer.sign_base64(data)},
      {"legacy, configuration form", signer.public_key_base64(), signer.sign_base64(data, false)},
      {"prehashed, file texts", signer.public_key_file(), signer.sign(data)},
      {"legacy, bare key line", signer.key_line(), signer.sign(data, false)},
  };
  for (const auto& row : rows) {
    auto key = minisign::parse_public_key(row.key);
    ASSERT_TRUE(key.ok()) << row.what << ": " << key.error();
    auto verified = minisign::verify(*key, row.signature, data);
    ASSERT_TRUE(verified.ok()) << row.what << ": " << verified.error();
    // On success verify returns the trusted comment without its "trusted comment: " prefix.
    EXPECT_EQ(*verified, "timestamp:1700000000\tfile:pkg") << row.what;
  }
  // A package of zero bytes is valid data: its signature must verify like any other.
  auto empty = minisign::verify(*minisign::parse_public_key(signer.key_line()), signer.sign({}),
                                std::vector<uint8_t>{});
  EXPECT_TRUE(empty.ok()) << empty.error();
}

TEST(Minisign, RefusesWhatDoesNotVerify) {
  MinisignSigner signer, stranger, forger;
  // The forger signs with its own key but under the signer's id, so the comparison of ids passes
  // and the signature check itself has to refuse it. The stranger keeps its own id and is stopped
  // earlier, with an error that names both keys.
  forger.impersonate(signer);
  auto key = *minisign::parse_public_key(signer.public_key_base64());
  auto data = bytes_of("the real package");
  auto tampered = data;
  // Flips one bit and keeps the length, so only the signature can reveal the change.
  tampered[3] ^= 1;
  std::string good = signer.sign(data);
  // The package signature stays intact here. The global signature covers the signature bytes and
  // the trusted comment together, so a changed timestamp has to fail there.
  std::string retitled = replace_line(good, 2, "trusted comment: timestamp:1800000000");

  const std::string mismatch =
      "Signature verification failed: the data does not match its signature";
  struct Row {
    const char* what;
    std::string signature;
    std::vector<uint8_t> data;
    std::string error;
  };
  const Row rows[] = {
      {"tampered package (prehashed)", good, tampered, mismatch},
      {"tampered package (legacy)", signer.sign(data, false), tampered, mismatch},
      {"another key", stranger.sign(data), data,
       "The signature was made with key " + minisign::key_id_text(stranger.key_id()) +
           ", not with the trusted key " + minisign::key_id_text(signer.key_id())},
      {"another key under this key's id", forger.sign(data), data, mismatch},
      {"tampered trusted comment", retitled, data,
       "Signature verification failed: the trusted comment does not match its signature"},
  };
  for (const auto& row : rows) {
    auto r = minisign::verify(key, row.signature, row.data);
    ASSERT_FALSE(r.ok()) << row.what;
    EXPECT_EQ(r.error(), row.error) << row.what;
  }
}

TEST(Minisign, RefusesMalformedInput) {
  MinisignSigner signer;
  std::string good = signer.sign(bytes_of("x"));
  std::string sig_line = good.substr(good.find('\n') + 1);
  sig_line.resize(sig_line.find('\n'));
  // The decoded line has 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  // Overwriting the first two changes the algorithm and leaves the length right.
  auto raw = *base64_decode(sig_line);
  auto with_algorithm = [&](char a, char b) {
    auto copy = raw;
    copy[0] = static_cast<uint8_t>(a);
    copy[1] = static_cast<uint8_t>(b);
    return replace_line(good, 1, base64_encode(copy.data(), copy.size()));
  };
  struct Row {
    std::string signature;
    const char* error;
  };
  // Each row breaks one thing in an otherwise good file. Cutting the base64 line to 40 characters
  // leaves 40 / 4 * 3 = 30 bytes, and cutting after the third newline leaves 3 lines.
  const Row signatures[] = {
      {"", "Malformed minisign signature: the signature is empty"},
      {" \n", "Malformed minisign signature: the signature is empty"},
      {"not a signature",
       "Malformed minisign signature: it neither starts with \"untrusted comment: \" nor is the "
       "base64 text of a signature file"},
      {good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "Malformed minisign signature: a signature file has 4 lines, this one 3"},
      {replace_line(good, 1, "RW!!"),
       "Malformed minisign signature: the signature line is not valid base64"},
      {replace_line(good, 1, sig_line.substr(0, 40)),
       "Malformed minisign signature: the signature has 30 bytes, not 74"},
      {with_algorithm('X', 'd'),
       "Unsupported minisign signature algorithm: neither \"Ed\" nor \"ED\""},
      {replace_line(good, 2, "comment: x"),
       "Malformed minisign signature: the third line is not a trusted comment"},
      {replace_line(good, 3, "AAAA"),
       "Malformed minisign signature: the global signature is not 64 bytes of base64"},
  };
  for (const auto& row : signatures) {
    auto r = minisign::parse_signature(row.signature);
    ASSERT_FALSE(r.ok()) << row.signature;
    EXPECT_EQ(r.error(), row.error) << row.signature;
  }

  // The `signature` field carries key text in these rows. "Xd" and 40 more characters make 42
  // bytes, the right size for a key (2 + 8 + 32), so that row gets past the length check and fails
  // on the algorithm.
  const Row keys[] = {
      {"", "Malformed minisign public key: the key is empty"},
      {base64_encode("untrusted comment: only a comment\n"),
       "Malformed minisign public key: the key line after the comment is missing"},
      {"untrusted comment: x\nRW!!\n",
       "Malformed minisign public key: the key line is not valid base64"},
      {"untrusted comment: x\n" + signer.key_line() + "\nextra\n",
       "Malformed minisign public key: text after the key line"},
      {base64_encode("short"), "Malformed minisign public key: the key has 5 bytes, not 42"},
      {base64_encode(std::string("Xd") + std::string(40, 'k')),
       "Unsupported minisign public key: its algorithm is not Ed25519 (\"Ed\")"},
  };
  for (const auto& row : keys) {
    auto r = minisign::parse_public_key(row.signature);
    ASSERT_FALSE(r.ok()) << row.signature;
    EXPECT_EQ(r.error(), row.error) << row.signature;
  }
}

}  // namespace
}  // namespace vantory
