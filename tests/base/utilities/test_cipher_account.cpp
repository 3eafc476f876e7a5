/*
 * Checks the RC4 and Base64 cipher, the account request and reply built on it, and the shared
 * network flags. Cipher output is compared with a Python implementation run as a child process,
 * while edge cases are pinned by literal results. The account tests build their expected bodies
 * and replies with the same cipher call, so they check framing and parsing and lean on the cipher
 * tests for the bytes themselves. The flag test works on a process-wide object and resets it
 * around its cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/utilities/AccountRequest.h"
#include "base/utilities/Base64_Rc4.h"
#include "base/utilities/NETStatusObj.h"

using namespace samblor;

namespace {

std::string hex(std::string_view s) {
  std::string out;
  char b[3];
  // Unsigned, because a plain char may be signed and a byte such as 0xC3 would then print as
  // ffffffc3 and be cut short by the three-byte buffer.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// RC4+Base64 of hex-encoded (key, value) pairs by pycryptodome, an implementation independent of ours.
std::vector<std::string> referenceCiphers(const std::vector<std::pair<std::string, std::string>>& cases) {
  // Each input line is the key in hex, a space, then x and the value in hex. The x keeps split()
  // returning two parts when the value is empty, and v[1:] takes it off again. An empty value
  // prints as "-", so every case still yields one visible line. The script goes to the shell
  // inside single quotes, so it must not contain one itself.
  std::string script = "import base64,sys\nfrom Cryptodome.Cipher import ARC4\nfor line in sys.stdin:\n"
                       "  k,v=line.split()\n  k=bytes.fromhex(k); v=bytes.fromhex(v[1:])\n"
                       "  print(base64.b64encode(ARC4.new(k).encrypt(v)).decode() if v else \"-\")\n";
  std::string input;
  for (auto& [k, v] : cases) input += hex(k) + " x" + hex(v) + "\n";
  char inPath[] = "/tmp/samblor-rc4-XXXXXX";
  int fd = mkstemp(inPath);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(input.c_str(), f);
  // Closing flushes the buffered text, which has to be on disk before the shell opens the file as
  // input.
  fclose(f);
  std::string cmd = "python3 -c '" + script + "' < " + inPath;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::vector<std::string> out;
  // A line must fit whole, or fgets would split it into two results and shift all later ones. The
  // longest value here, 5000 bytes, becomes 6668 characters of Base64.
  std::array<char, 65536> line;
  while (pipe && fgets(line.data(), line.size(), pipe.get())) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n')) s.pop_back();
    out.push_back(s == "-" ? "" : s);
  }
  unlink(inPath);
  return out;
}

}  // namespace

TEST(Base64_Rc4, MatchesAnIndependentImplementation) {
  const std::vector<std::string> keys = {"lensgroup2718", "BlueRiverStone", "devlook-3fa9c07d1e2b45"};
  const std::vector<std::string> values = {"a", "ab", "abc", "admin", "1", "-1",
                                           "Front door \xE5\x89\x8D\xE9\x97\xA8 caf\xC3\xA9",
                                           std::string(1023, 'q'), std::string(1024, 'r'), std::string(5000, 'z')};
  std::vector<std::pair<std::string, std::string>> cases;
  for (auto& k : keys)
    for (auto& v : values) cases.emplace_back(k, v);
  auto expected = referenceCiphers(cases);
  // Stops here on a short result, since the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), cases.size()) << "python3 with pycryptodome is needed";
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& [key, value] = cases[i];
    std::string cipher = Base64_Rc4::base64_rc4_encode(value, key);
    EXPECT_EQ(cipher, expected[i]) << "key length " << key.size() << " value length " << value.size();
    // Values of any length decipher in full.
    EXPECT_EQ(Base64_Rc4::base64_rc4_decode(cipher, key), value);
  }
}

TEST(Base64_Rc4, EdgeCases) {
  const std::string key = "BlueRiverStone";
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("", key), "");
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode("", key), "");
  // Three bytes fill one group of four characters exactly; one byte leaves two padding signs and
  // two bytes leave one.
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("abc", key).size(), 4u);
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("abc", key).find('='), std::string::npos);
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("a", key).substr(2), "==");
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("ab", key).substr(3), "=");
  // Only the bytes before the first NUL count, in values and keys.
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode(std::string("ab\0cd", 5), key), Base64_Rc4::base64_rc4_encode("ab", key));
  EXPECT_EQ(Base64_Rc4::base64_rc4_encode("ab", std::string("Blue\0x", 6)), Base64_Rc4::base64_rc4_encode("ab", "Blue"));
  // A plaintext with a NUL deciphers up to it.
  std::string withNul("ok\0more", 7);
  std::vector<uint8_t> raw(withNul.begin(), withNul.end());
  // Ciphers the raw buffer in place, because base64_rc4_encode would stop at the NUL. RC4 is its
  // own inverse, so decoding gets the plaintext back.
  Base64_Rc4::rc4(key, raw.data(), raw.size());
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode(Base64_Rc4::base64Encode(raw.data(), raw.size()), key), "ok");
  // Not Base64: length not a multiple of 4, or a character outside the alphabet.
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode("abcde", key), "");
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode("ab!d", key), "");
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode("a=bc", key), "");
  // Deciphered bytes that are not UTF-8 give no value.
  std::vector<uint8_t> bad = {0xC3, 0x28, 0x41};
  Base64_Rc4::rc4(key, bad.data(), bad.size());
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. The result is nullopt, whereas
  // malformed Base64 above gives an empty string.
  EXPECT_EQ(Base64_Rc4::base64_rc4_decode(Base64_Rc4::base64Encode(bad.data(), bad.size()), key), std::nullopt);
}

TEST(Base64_Rc4, Utf8Validation) {
  struct Case { std::string bytes; bool valid; } cases[] = {
      {"plain", true}, {"\xC3\xA9", true}, {"\xE2\x82\xAC", true}, {"\xF0\x9F\x93\xB7", true},
      {"\xC3", false}, {"\xE2\x82", false}, {"\x80", false}, {"\xC0\xAF", false},      // truncated, stray, overlong
      {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false},          // surrogate, > U+10FFFF
  };
  for (auto& c : cases) EXPECT_EQ(Base64_Rc4::isValidUtf8(c.bytes), c.valid) << hex(c.bytes);
}

// The quote in pw"1 needs no JSON escaping, as the Base64 alphabet has no quotes or backslashes.
TEST(AccountRequest, BodyKeepsKeyOrderAndCiphersAllButLiterals) {
  const std::string key = "BlueRiverStone";
  std::string body = AccountRequest::body({AccountField::ciphered("ui", "demo"), AccountField::ciphered("up", "pw\"1"),
                                           AccountField::ciphered("flag", "3"), AccountField::empty("shareid")},
                                          key);
  EXPECT_EQ(body, "{\"ui\":\"" + Base64_Rc4::base64_rc4_encode("demo", key) + "\",\"up\":\"" +
                      Base64_Rc4::base64_rc4_encode("pw\"1", key) + "\",\"flag\":\"" +
                      Base64_Rc4::base64_rc4_encode("3", key) + "\",\"shareid\":\"\"}");
  EXPECT_TRUE(nlohmann::json::parse(body).is_object());
}

// A reply is ignored unless its body is a JSON object with at least one member. Otherwise the code
// is the leading integer of the deciphered text: "4x" gives 4, while text without digits, a
// missing re or a number too big for an int gives 0.
TEST(AccountReply, OutcomeCodes) {
  const std::string key = "BlueRiverStone";
  auto re = [&](const std::string& v) { return "{\"re\":\"" + Base64_Rc4::base64_rc4_encode(v, key) + "\"}"; };
  struct Case { std::string body; bool ignored; int code; } cases[] = {
      {re("1"), false, 1},           {re("-1"), false, -1},      {re("4x"), false, 4},
      {re("abc"), false, 0},         {"{\"re\":\"abcde\"}", false, 0}, {"{\"other\":\"x\"}", false, 0},
      {"{}", true, 0},               {"[1,2]", true, 0},          {"not json", true, 0},
      {"", true, 0},                 {re("+7"), false, 7},        {re("99999999999"), false, 0},
  };
  for (auto& c : cases) {
    auto reply = AccountReply::parse(c.body, key);
    EXPECT_EQ(reply.ignored, c.ignored) << c.body;
    EXPECT_EQ(reply.re, c.code) << c.body;
  }
  auto reply = AccountReply::parse("{\"re\":\"" + Base64_Rc4::base64_rc4_encode("1", key) + "\",\"ud\":\"" +
                                       Base64_Rc4::base64_rc4_encode("42", key) + "\",\"n\":5}",
                                   key);
  EXPECT_EQ(reply.field("ud"), "42");
  // The value of n is a JSON number, not a string, so it reads as empty, just like a missing
  // field.
  EXPECT_EQ(reply.field("n"), "");
  EXPECT_EQ(reply.field("missing"), "");
}

TEST(NETStatusObj, ChangeHandlerSetsAllFlagsAtOnce) {
  struct Case { int status; bool cellular, localWiFi; bool haveNet, is3G, wifi; } cases[] = {
      {1, false, true, true, false, false},   // Wi-Fi with internet
      {2, true, false, true, true, false},    // cellular only
      {0, false, true, false, false, true},   // a camera's hotspot: LAN without internet
      {0, false, false, false, false, false}, // flight mode
  };
  auto& flags = NETStatusObj::sharedInstance();
  for (auto& c : cases) {
    flags.reset();
    // Starting from true makes the cases that expect false prove that the handler clears the flag.
    flags.setIsWIFI(true);  // the launch assumption
    EXPECT_EQ(flags.reachabilityChanged(c.status, c.cellular, c.localWiFi), c.status != 0);
    EXPECT_EQ(flags.isHaveNet(), c.haveNet);
    EXPECT_EQ(flags.is3G(), c.is3G);
    // This flag is expected only for local Wi-Fi with status 0; Wi-Fi that reaches the internet
    // leaves it false.
    EXPECT_EQ(flags.isWIFI(), c.wifi);
  }
  flags.setIsHaveNet(true);
  EXPECT_TRUE(flags.isHaveNet());
  // The object outlives this test, so the flag set above must not leak into others.
  flags.reset();
}
