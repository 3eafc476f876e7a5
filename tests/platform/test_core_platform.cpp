// Property lists, user defaults, the credential store and the Wi-Fi information back ends.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/WifiInfo.h"
#include "platform/PlistCheck.h"

using namespace samblor;
using samblor::test::plistlibRead;
using samblor::test::plistlibWrite;
using samblor::test::TempFolder;

namespace {

// Reads the raw bytes without skipping whitespace or translating line ends, so binary files
// compare exactly. A file that cannot be opened reads as an empty string, the same as an empty
// file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Uses lstat, so a symbolic link counts even when its target is gone. Any failure of the call, not
// just a missing name, reads as false.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives bare names in the order readdir returns them, which is unspecified; sort the result before
// comparing more than one name. A folder that cannot be opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

// Builds the 32 bytes that end a binary property list: six zero bytes, two one-byte sizes, then
// three 64-bit numbers of eight bytes each. `top` is the index of the root object and `table` is
// the offset of the offset table, counted from the start of the file.
std::string trailer(uint8_t offsetSize, uint8_t refSize, uint64_t count, uint64_t top, uint64_t table) {
  std::string t(6, '\0');
  t += static_cast<char>(offsetSize);
  t += static_cast<char>(refSize);
  // Big-endian, highest byte first: a count of 3 becomes seven zero bytes and then 03.
  for (uint64_t v : {count, top, table})
    for (int i = 7; i >= 0; --i) t += static_cast<char>((v >> (8 * i)) & 0xFF);
  return t;
}

// One array object that contains itself.
std::string selfReferencingArray() {
  // The eight magic bytes fill offsets 0 to 7. A1 at offset 8 is an array of one element, 00 at 9
  // refers to object 0, which is the array, and 08 at 10 is the one-entry offset table. The length
  // of 11 is given because the literal holds a zero byte that would otherwise end it.
  return std::string("bplist00\xA1\x00\x08", 11) + trailer(1, 1, 1, 0, 10);
}

// One value of each kind, shared by several tests. The first test below repeats these values as
// literals, so a change here has to be made there too. The name mixes markup characters, quotes
// and non-ASCII text to exercise XML escaping, and 4294967296 is 2^32, which does not fit in 32
// bits.
PropertyList everyKind() {
  PropertyList nested = PropertyList::dict();
  nested.set("DeviceId", PropertyList::integer(-1));
  PropertyList root = PropertyList::dict();
  root.set("name", PropertyList("Front <door> & \"yard\" 中文"));
  root.set("big", PropertyList::integer(4294967296LL));
  root.set("negative", PropertyList::integer(-5));
  root.set("flag", PropertyList::boolean(true));
  root.set("off", PropertyList::boolean(false));
  root.set("ratio", PropertyList::real(0.5));
  root.set("when", PropertyList::date(86400));
  // The explicit length keeps the leading zero byte. FF is not valid UTF-8, so the bytes survive
  // only if they are handled as data and not as text.
  root.set("blob", PropertyList::data(std::string("\x00\x01\xff", 3)));
  root.set("list", PropertyList::array().append(nested).append(PropertyList("x")));
  root.set("empty", PropertyList::dict());
  return root;
}

// Collects log lines for as long as it lives. The sink holds `this`, so the object must stay where
// it was made. The destructor installs an empty sink and not the earlier one, so two of these must
// not overlap.
struct CaptureLog {
  std::vector<std::string> lines;
  CaptureLog() {
    setLogSink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
  }
  ~CaptureLog() { setLogSink({}); }
  // Searches for a substring of one line; text split over two lines is not found. The lock is the
  // one the sink takes, since a line may be logged from another thread.
  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex mutex;
};

}  // namespace

// ---- property lists ----------------------------------------------------------------------------

TEST(PropertyList, WrittenFilesReadBackByPlistlibWithTheirTypes) {
  TempFolder dir;
  for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
    SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
    std::string path = dir.path() + "/all.plist";
    ::unlink(path.c_str());
    ASSERT_TRUE(PropertyList::writeFile(path, everyKind(), format));
    // rfind with position 0 tests for a prefix. Comparing the two booleans checks both directions:
    // a binary file must start with the magic and an XML file must not.
    EXPECT_EQ(slurp(path).rfind("bplist00", 0) == 0, format == PlistFormat::Binary);
    auto seen = plistlibRead(path);
    ASSERT_TRUE(seen.is_object()) << slurp(path);
    // plistlibRead wraps each value in an object whose single key names its type, such as {"int":
    // -5}. Comparing the wrapper catches a value written with the wrong type, for example a
    // boolean stored as the integer 1.
    auto& d = seen["dict"];
    EXPECT_EQ(d["name"], nlohmann::json({{"string", "Front <door> & \"yard\" 中文"}}));
    EXPECT_EQ(d["big"], nlohmann::json({{"int", 4294967296LL}}));
    EXPECT_EQ(d["negative"], nlohmann::json({{"int", -5}}));
    EXPECT_EQ(d["flag"], nlohmann::json({{"bool", true}}));
    EXPECT_EQ(d["off"], nlohmann::json({{"bool", false}}));
    EXPECT_EQ(d["ratio"], nlohmann::json({{"real", 0.5}}));
    // Dates count seconds from 2001-01-01 00:00:00, so 86400 is exactly one day later.
    EXPECT_EQ(d["when"], nlohmann::json({{"date", "2001-01-02T00:00:00"}}));
    EXPECT_EQ(d["blob"], nlohmann::json({{"data", "0001ff"}}));
    EXPECT_EQ(d["list"]["array"][0]["dict"]["DeviceId"], nlohmann::json({{"int", -1}}));
    EXPECT_EQ(d["empty"], nlohmann::json({{"dict", nlohmann::json::object()}}));
    // And our own reader gives back exactly what was written.
    PropertyList back;
    PlistFormat seenFormat{};
    ASSERT_TRUE(PropertyList::readFile(path, back, &seenFormat));
    EXPECT_EQ(seenFormat, format);
    EXPECT_TRUE(back == everyKind());
    // No temporary file is left beside it.
    EXPECT_EQ(folderEntries(dir.path()).size(), 1u);
  }
}

TEST(PropertyList, FilesWrittenByPlistlibLoad) {
  TempFolder dir;
  // A Python literal that the helper hands to plistlib. The backslashes are doubled so that
  // Python, not the C++ compiler, interprets the escapes in the bytes value.
  const std::string value =
      "[{'name': 'cam', 'mediaPort': 5000, 'alarmOnGuard': True, 'ratio': 1.5, 'blob': b'\\x01\\x02',"
      " 'when': datetime.datetime(2001, 1, 1, 0, 1, 0), 'nested': {'k': ['v']}}, 'tail']";
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    std::string path = dir.path() + (binary ? "/b.plist" : "/x.plist");
    ASSERT_TRUE(plistlibWrite(path, value, binary));
    PropertyList read;
    PlistFormat format{};
    ASSERT_TRUE(PropertyList::readFile(path, read, &format));
    EXPECT_EQ(format, binary ? PlistFormat::Binary : PlistFormat::Xml);
    ASSERT_TRUE(read.isArray());
    ASSERT_EQ(read.size(), 2u);
    const PropertyList& e = read.at(0);
    EXPECT_EQ(e["name"].asString(), "cam");
    EXPECT_EQ(e["mediaPort"].asInteger(), 5000);
    EXPECT_EQ(e["alarmOnGuard"].asBool(), true);
    EXPECT_EQ(e["ratio"].asReal(), 1.5);
    EXPECT_EQ(e["blob"].asData(), std::string("\x01\x02"));
    // The literal's 00:01:00 on 2001-01-01 is 60 seconds after the zero point of the dates.
    EXPECT_EQ(e["when"].asDate(), 60.0);
    EXPECT_EQ(e["nested"]["k"].at(0).asString(), "v");
    EXPECT_EQ(read.at(1).asString(), "tail");
    // A save over a binary file keeps it binary; over an XML file, XML.
    ASSERT_TRUE(PropertyList::writeFile(path, read));
    // The writeFile call above passes no format, so the format has to come from the file already
    // at that path.
    EXPECT_EQ(PropertyList::formatOfFile(path), format);
  }
}

TEST(PropertyList, TextsXmlCannotCarryAreReplacedSoOtherReadersCope) {
  TempFolder dir;
  std::string path = dir.path() + "/t.plist";
  PropertyList root = PropertyList::dict();
  // The literal is split because a hex escape takes all the hex digits that follow: "\x01b" would
  // be the single escape 1B. The length of 5 covers a, 01, b, 00 and c.
  root.set("ctl", PropertyList(std::string("a\x01" "b\x00" "c", 5)));
  // FF and FE can never occur in UTF-8. Each bad byte gets its own U+FFFD, so the two bytes give
  // two replacement characters.
  root.set("bad", PropertyList(std::string("x\xff\xfey")));
  // Tab and newline are control characters that XML 1.0 does allow, so they must come through
  // unchanged.
  root.set("ok", PropertyList("tab\tnew\nline"));
  ASSERT_TRUE(PropertyList::writeFile(path, root, PlistFormat::Xml));
  auto seen = plistlibRead(path);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["dict"]["ctl"]["string"], "a\uFFFDb\uFFFDc");
  EXPECT_EQ(seen["dict"]["bad"]["string"], "x\uFFFD\uFFFDy");
  EXPECT_EQ(seen["dict"]["ok"]["string"], "tab\tnew\nline");
}

TEST(PropertyList, BadInputGivesAnErrorNeverACrash) {
  std::string goodXml = PropertyList::serialize(everyKind(), PlistFormat::Xml);
  std::string goodBin = PropertyList::serialize(everyKind(), PlistFormat::Binary);
  // 5000 nested arrays with properly matched tags: nothing is wrong but the depth. A parser that
  // recursed without a limit could run out of stack here.
  std::string deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 5000; ++i) deepXml += "<array>";
  for (int i = 0; i < 5000; ++i) deepXml += "</array>";
  deepXml += "</plist>";
  // Each case breaks one thing. Cutting 10 bytes off the binary file makes its last 32 bytes
  // straddle the objects and the trailer. In the "offset past the table" case the object sits at 8
  // and the table at 9, but the table's entry says 0x7F, or 127, in a file of 9 + 1 + 32 = 42
  // bytes.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", "hello world"},
      {"binary magic only", "bplist00"},
      {"xml truncated", goodXml.substr(0, goodXml.size() / 2)},
      {"binary truncated", goodBin.substr(0, goodBin.size() - 10)},
      {"binary trailer zeroed", goodBin.substr(0, goodBin.size() - 32) + std::string(32, '\0')},
      {"binary cycle", selfReferencingArray()},
      {"binary offset past the table", std::string("bplist00\x09", 9) + std::string("\x7f", 1) + trailer(1, 1, 1, 0, 9)},
      {"unclosed tags", "<plist version=\"1.0\"><dict><key>a</key><string>x"},
      {"deep nesting", deepXml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    // Refusal means an empty optional and also a filled-in error. The nullptr shows that the
    // caller may decline to learn the format.
    EXPECT_FALSE(PropertyList::parse(c.bytes, nullptr, &error).has_value());
    EXPECT_EQ(error.domain, "PropertyList");
  }
  // Lenient but harmless: a key without a value.
  (void)PropertyList::parse("<plist version=\"1.0\"><dict><key>a</key></dict></plist>");
  // Every prefix and every single-byte change of a good binary file parses or fails cleanly.
  for (size_t n = 0; n < goodBin.size(); ++n) (void)PropertyList::parse(std::string_view(goodBin).substr(0, n));
  // The fixed seed gives the same changes on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Takes 3000 random changes, each applied to a fresh copy so that damage does not add up. The
  // result is discarded because a changed byte can still leave a valid file, for instance inside a
  // text; what counts is that parse returns.
  for (int i = 0; i < 3000; ++i) {
    std::string b = goodBin;
    b[rng() % b.size()] = static_cast<char>(rng());
    (void)PropertyList::parse(b);
  }
}

TEST(PropertyList, DatesThatAreNotFiniteAreRefused) {
  // {"date": <date>} in binary, the date's 8 bytes as given.
  auto withDate = [](double seconds) {
    uint64_t bits;
    // Copies the bit pattern with memcpy, as reading a double through an integer pointer would be
    // undefined behaviour.
    std::memcpy(&bits, &seconds, 8);
    // D1 at offset 8 is a dictionary of one pair, with key reference 1 and value reference 2. 54
    // at 11 starts a four-character text, and 33 at 16 marks a date whose eight bytes fill 17 to
    // 24. The literal is split so that the "da" of "date" is not read as part of the hex escape.
    std::string b("bplist00\xD1\x01\x02\x54" "date\x33", 17);
    for (int i = 7; i >= 0; --i) b += static_cast<char>((bits >> (8 * i)) & 0xFF);
    // The offset table begins at 25 and lists the three objects: the dictionary at 08, the key at
    // 0B (11) and the date at 10 hex (16). Changing the length of anything before it means
    // recomputing these entries and the 25.
    return b + std::string("\x08\x0B\x10", 3) + trailer(1, 1, 3, 0, 25);
  };
  struct Case {
    const char* name;
    double seconds;
    bool loads;
  } cases[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
      {"infinite", std::numeric_limits<double>::infinity(), false},
      {"minus infinite", -std::numeric_limits<double>::infinity(), false},
      {"finite", 536870912.25, true},
      {"beyond the 32-bit range", 1e300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    auto read = PropertyList::parse(withDate(c.seconds), nullptr, &error);
    ASSERT_EQ(read.has_value(), c.loads) << error.message;
    if (!c.loads) {
      EXPECT_EQ(error.domain, "PropertyList");
      EXPECT_NE(error.message.find("date"), std::string::npos);
    } else {
      // Exact comparison is right here because the eight bytes of the double are stored as they
      // are, with no decimal conversion.
      EXPECT_EQ((*read)["date"].asDate(), c.seconds);
      // Even 1e300 must survive writing and reloading in both formats. Only loading is checked,
      // not the value that comes back.
      for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml})
        EXPECT_TRUE(PropertyList::parse(PropertyList::serialize(*read, format)).has_value());
    }
  }
  // A value made in code with such a date is not written either, and the old file stays.
  TempFolder dir;
  std::string path = dir.path() + "/d.plist";
  ASSERT_TRUE(PropertyList::writeFile(path, everyKind(), PlistFormat::Binary));
  std::string before = slurp(path);
  // The bad date sits in an array inside a dictionary, so a check of the root value alone would
  // not find it.
  PropertyList bad = PropertyList::dict().set(
      "list", PropertyList::array().append(PropertyList::date(std::numeric_limits<double>::quiet_NaN())));
  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    // serialize reports refusal as an empty string.
    EXPECT_EQ(PropertyList::serialize(bad, format), "");
    Error error;
    EXPECT_FALSE(PropertyList::writeFile(path, bad, format, &error));
    EXPECT_EQ(error.domain, "PropertyList");
  }
  EXPECT_EQ(slurp(path), before);
}

TEST(PropertyList, BinaryKeysWithNulAndUtf16TextsLoad) {
  TempFolder dir;
  std::string path = dir.path() + "/k.plist";
  // plistlib stores non-ASCII text as UTF-16. The second character lies beyond U+FFFF and so takes
  // a surrogate pair, which the reader has to join into one code point.
  ASSERT_TRUE(plistlibWrite(path, "{'a\\x00b': 1, 'name': '\\u4e2d\\U0001F600'}", true));
  PropertyList read;
  ASSERT_TRUE(PropertyList::readFile(path, read));
  // The key is built with a length of 3; from a plain literal it would end at the zero byte and
  // become "a".
  EXPECT_EQ(read[std::string("a\0b", 3)].asInteger(), 1);
  // U+4E2D is the three UTF-8 bytes E4 B8 AD and U+1F600 the four bytes F0 9F 98 80. Surrogates
  // converted one by one would give six bytes for the latter.
  EXPECT_EQ(read["name"].asString(), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(PropertyList, LenientReadersConvertLikeThePlatformsNumbersAndTexts) {
  // Each value is read both as a number and as a flag, and the two can disagree. "  -12abc" skips
  // the spaces, takes -12 and stops at the a. "YES" has no digits, so it is 0 as a number but true
  // as a flag. 2.9 is cut to 2, and a text too large for 64 bits stops at INT64_MAX.
  struct Case {
    PropertyList value;
    int64_t integer;
    bool flag;
  } cases[] = {
      {PropertyList("1"), 1, true},
      {PropertyList("  -12abc"), -12, true},
      {PropertyList("abc"), 0, false},
      {PropertyList("YES"), 0, true},
      {PropertyList("no"), 0, false},
      {PropertyList("0"), 0, false},
      {PropertyList("99999999999999999999"), INT64_MAX, true},
      {PropertyList::real(2.9), 2, true},
      {PropertyList::boolean(true), 1, true},
      {PropertyList::integer(0), 0, false},
      {PropertyList::array(), 0, false},
      {PropertyList(), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.intValue(), c.integer);
    EXPECT_EQ(c.value.boolValue(), c.flag);
  }
  // This one clamps to 32 bits: 99999999999 is above 2147483647, so the result is the limit and
  // not a wrapped value.
  EXPECT_EQ(leadingIntValue("99999999999"), INT32_MAX);
  EXPECT_EQ(leadingIntValue("-99999999999"), INT32_MIN);
  // Missing keys and out-of-range indexes read as None, never as a crash.
  PropertyList d = PropertyList::dict();
  // A failed lookup yields a None value that can itself be indexed, so callers may chain lookups
  // and test once at the end.
  EXPECT_TRUE(d["missing"]["deeper"].at(3).isNone());
  EXPECT_TRUE(PropertyList("text")["key"].isNone());
  // Copies do not share changes.
  PropertyList a = PropertyList::array().append(PropertyList("one"));
  // Appending to b after the copy must leave a with its single element, whether or not the two
  // share storage until then.
  PropertyList b = a;
  b.append(PropertyList("two"));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
}

TEST(PropertyList, FailedSaveLeavesTheOldFileAndNoTemporary) {
  TempFolder dir;
  std::string path = dir.path() + "/target";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder cannot be renamed over
  Error error;
  EXPECT_FALSE(PropertyList::writeFile(path, everyKind(), PlistFormat::Xml, &error));
  EXPECT_EQ(error.domain, "PropertyList");
  // The failed save may leave nothing but the folder itself, so any temporary file must have been
  // removed on the error path.
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"target"});
  // writeFile does not create missing parent folders.
  EXPECT_FALSE(PropertyList::writeFile(dir.path() + "/no/such/folder.plist", everyKind()));
  // Oversized and non-regular files are refused before reading.
  PropertyList out = PropertyList("unchanged");
  EXPECT_FALSE(PropertyList::readFile(path, out));
  EXPECT_FALSE(PropertyList::readFile("/dev/zero", out));
  // The output argument is assigned only on success, so callers can preload it with a fallback.
  EXPECT_EQ(out.asString(), "unchanged");
}

// ---- user defaults -----------------------------------------------------------------------------

TEST(UserDefaults, ValuesPersistWithTheirTypesAndPlistlibReadsThem) {
  TempFolder dir;
  // The config folder does not exist yet, so the first save has to create it.
  std::string path = dir.path() + "/config/defaults.plist";
  {
    // The scope ends this object before the file is examined, so what follows sees only what
    // reached the disk.
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.setBool("login", true));
    EXPECT_TRUE(defaults.setString("ui", "demo"));
    EXPECT_TRUE(defaults.setInteger("ud", 1234));
    EXPECT_TRUE(defaults.setObject("tmpdvArr", PropertyList::array().append("cam").append(PropertyList::integer(4))));
    // Set and then removed, to check that a removal is saved as well and not just applied in
    // memory.
    EXPECT_TRUE(defaults.setInteger("gone", 1));
    EXPECT_TRUE(defaults.removeObjectForKey("gone"));
  }
  auto seen = plistlibRead(path);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["dict"]["login"], nlohmann::json({{"bool", true}}));
  EXPECT_EQ(seen["dict"]["ui"], nlohmann::json({{"string", "demo"}}));
  EXPECT_EQ(seen["dict"]["ud"], nlohmann::json({{"int", 1234}}));
  EXPECT_EQ(seen["dict"]["tmpdvArr"]["array"][1], nlohmann::json({{"int", 4}}));
  EXPECT_FALSE(seen["dict"].contains("gone"));

  UserDefaults again(path);
  EXPECT_TRUE(again.boolForKey("login"));
  EXPECT_EQ(again.stringForKey("ui"), "demo");
  // "ud" was stored as an integer; the text reader converts it to "1234". The array reader does
  // not convert: the text under "ui" reads as None.
  EXPECT_EQ(again.stringForKey("ud"), "1234");
  EXPECT_EQ(again.integerForKey("ud"), 1234);
  EXPECT_EQ(again.arrayForKey("tmpdvArr").size(), 2u);
  EXPECT_TRUE(again.arrayForKey("ui").isNone());
  EXPECT_FALSE(again.boolForKey("missing"));
  EXPECT_EQ(again.stringForKey("missing"), "");
}

TEST(UserDefaults, UnreadableFileLoadsEmptyAndIsOnlyReplacedByAGoodSave) {
  TempFolder dir;
  // Three ways to be unusable: 60 bytes of an XML file end long before its closing tags, an array
  // is a well-formed list but not the dictionary that defaults need, and the last is no property
  // list at all.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", PropertyList::serialize(PropertyList::dict().set("ui", "x"), PlistFormat::Xml).substr(0, 60)},
      {"root is an array", PropertyList::serialize(PropertyList::array().append("x"), PlistFormat::Xml)},
      {"garbage", std::string("\x00\x01\x02garbage", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/defaults.plist";
    spit(path, c.bytes);
    // Created before the UserDefaults, so that the message about the bad file is captured whenever
    // the load happens.
    CaptureLog log;
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.stringForKey("ui"), "");
    EXPECT_TRUE(log.contains("starting empty"));
    EXPECT_EQ(slurp(path), c.bytes);  // reading never rewrites
    EXPECT_TRUE(defaults.setString("ui", "demo"));
    // The save keeps the file it replaces, once.
    EXPECT_EQ(slurp(path + ".unreadable"), c.bytes);
    // Deletes the kept copy so that the next check can tell whether a second save makes another
    // one. It also leaves the folder ready for the next case, which reuses the same path.
    ASSERT_EQ(::unlink((path + ".unreadable").c_str()), 0);
    EXPECT_TRUE(defaults.setString("ui", "demo2"));
    EXPECT_FALSE(fileExists(path + ".unreadable"));
    UserDefaults again(path);
    EXPECT_EQ(again.stringForKey("ui"), "demo2");
    EXPECT_TRUE(again.setString("ui", "demo3"));  // a good file is not copied aside
    EXPECT_FALSE(fileExists(path + ".unreadable"));
  }
  // Nor is a missing one.
  std::string fresh = dir.path() + "/fresh/defaults.plist";
  UserDefaults first(fresh);
  EXPECT_TRUE(first.setString("ui", "x"));
  // The folder did not exist before the save, so a single entry proves that no copy was set aside
  // and no temporary file was left.
  EXPECT_EQ(folderEntries(dir.path() + "/fresh"), std::vector<std::string>{"defaults.plist"});
}

TEST(UserDefaults, BinaryFileFromAnotherToolLoadsAndStaysBinary) {
  TempFolder dir;
  std::string path = dir.path() + "/defaults.plist";
  ASSERT_TRUE(plistlibWrite(path, "{'switch': True, 'ui': 'acct', 'token': 'abc'}", true));
  UserDefaults defaults(path);
  EXPECT_TRUE(defaults.boolForKey("switch"));
  EXPECT_EQ(defaults.stringForKey("token"), "abc");
  // Changing one key rewrites the whole file, so the checks below cover both its format and a key
  // this object never touched.
  EXPECT_TRUE(defaults.setBool("login", false));
  EXPECT_EQ(PropertyList::formatOfFile(path), PlistFormat::Binary);
  EXPECT_EQ(plistlibRead(path)["dict"]["ui"]["string"], "acct");
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
  TempFolder dir;
  std::string path = dir.path() + "/defaults.plist";
  UserDefaults defaults(path);
  std::vector<std::thread> threads;
  // Four threads share one object and each writes ten keys of its own, such as "k2_7". If one save
  // could overwrite another with an older set of values, some of the 40 keys would be missing.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&defaults, t] {
      for (int i = 0; i < 10; ++i) defaults.setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  for (auto& th : threads) th.join();
  // A second object reads the file, so the check covers what was saved and not just what the first
  // one holds in memory. It must come after the joins.
  UserDefaults again(path);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(again.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), i);
}

// ---- credential store --------------------------------------------------------------------------

TEST(CredentialStore, MemoryStoreKeepsItemsApartAndFailsWhenUnavailable) {
  MemoryCredentialStore store;
  EXPECT_TRUE(store.store("device", "udid=A", "pw-a", "label"));
  // The same key under another kind is a separate item; storing again under the same kind and key
  // replaces the secret.
  EXPECT_TRUE(store.store("account", "udid=A", "pw-acct", "label"));
  EXPECT_EQ(store.lookup("device", "udid=A"), "pw-a");
  EXPECT_EQ(store.lookup("account", "udid=A"), "pw-acct");
  EXPECT_TRUE(store.store("device", "udid=A", "pw-a2", "label"));
  EXPECT_EQ(store.lookup("device", "udid=A"), "pw-a2");
  EXPECT_TRUE(store.remove("device", "udid=A"));
  Error error;
  EXPECT_EQ(store.lookup("device", "udid=A", &error), std::nullopt);
  EXPECT_EQ(error.code, 0);  // missing is not a failure
  store.setAvailable(false);
  EXPECT_FALSE(store.store("device", "x", "y", "label", &error));
  EXPECT_EQ(error, Error(CredentialStore::kDomain, CredentialStore::kUnavailable));
  // This item was stored above and not removed. An empty result alone is therefore ambiguous, and
  // callers must look at the error code to tell an absent item from an unreachable store.
  EXPECT_EQ(store.lookup("account", "udid=A", &error), std::nullopt);
  EXPECT_EQ(error.code, CredentialStore::kUnavailable);
}

// Runs before any test starts GLib's threads: it changes the environment.
TEST(CredentialStore, SecretServiceWithoutABusFailsInsteadOfFallingBack) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied at once, because the string getenv returns may change or vanish when the environment is
  // modified.
  std::string savedValue = saved ? saved : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string runtimeValue = runtime ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);
  // Both variables have to be out of the way: with the address unset, GLib would still try the
  // socket named "bus" in XDG_RUNTIME_DIR.
  SecretServiceCredentialStore store;
  Error error;
  // These checks are EXPECT and not ASSERT so that a failure still reaches the lines that restore
  // the environment.
  EXPECT_FALSE(store.isAvailable());
  EXPECT_FALSE(store.store("test", "k", "v", "label", &error));
  EXPECT_EQ(error.code, CredentialStore::kUnavailable);
  // Needs no else branch, unlike the next one: this variable was removed above, so if it was unset
  // before it is already as it was.
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedValue.c_str(), 1);
  if (runtime)
    ::setenv("XDG_RUNTIME_DIR", runtimeValue.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(CredentialStore, SecretServiceRoundTripSeenBySecretTool) {
  SecretServiceCredentialStore store;
  if (!store.isAvailable()) GTEST_SKIP() << "no Secret Service answers on the session bus";
  // The process id keeps runs that share a keyring from touching each other's item.
  std::string key = "platform-test-" + std::to_string(::getpid());
  ASSERT_TRUE(store.store("test", key, "s3cr\xC3\xA9t with spaces", "Samblor test item"));
  EXPECT_EQ(store.lookup("test", key), "s3cr\xC3\xA9t with spaces");
  // Looks the item up by its attributes from another program, so the names application, kind and
  // key are part of what the store must write. Renaming one would hide items saved earlier.
  std::string seen = samblor::test::runCommand("secret-tool lookup application samblor kind test key " +
                                               samblor::test::shellQuote(key));
  EXPECT_EQ(seen, "s3cr\xC3\xA9t with spaces");
  EXPECT_TRUE(store.remove("test", key));
  EXPECT_EQ(store.lookup("test", key), std::nullopt);
  EXPECT_TRUE(store.remove("test", key));  // removing what is gone is fine
}

// ---- Wi-Fi information -------------------------------------------------------------------------

namespace {

// A stand-in NetworkManager on the session bus: a Wi-Fi device "wlan0" joined to "HomeNet", an
// Ethernet device, and a second Wi-Fi device "wlan1" that has joined nothing.
class FakeNetworkManager {
 public:
  // Starts the worker and waits until it reports success or failure, so a test never queries a
  // half-registered service. The thread starts in the body, after all the members it uses have
  // been initialised, although thread_ is declared before some of them.
  explicit FakeNetworkManager(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return state_ != 0; });
  }
  ~FakeNetworkManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  // True once the worker has connected, parsed the XML and had a reply to its name request; state_
  // is 0 before that and 2 on failure.
  bool ready() const { return state_ == 1; }

 private:
  // run() picks the interfaces by position, 0 to 3 from top to bottom, so reordering them means
  // changing the indexes there.
  static constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <method name="GetDevices"><arg type="ao" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device">
    <property name="DeviceType" type="u" access="read"/>
    <property name="Interface" type="s" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device.Wireless">
    <property name="ActiveAccessPoint" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.AccessPoint">
    <property name="Ssid" type="ay" access="read"/>
    <property name="HwAddress" type="s" access="read"/>
  </interface>
</node>)XML";

  // Does not look at the method name, as GetDevices is the only method declared in the XML. A
  // second one would need a test here.
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    const gchar* paths[] = {"/org/freedesktop/NetworkManager/Devices/1", "/org/freedesktop/NetworkManager/Devices/2",
                            "/org/freedesktop/NetworkManager/Devices/3"};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ao)", g_variant_new_objv(paths, G_N_ELEMENTS(paths))));
  }

  // The last character of the object path selects the device, so "/Devices/2" is eth0 with type 1
  // while the other two report type 2, Wi-Fi.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name,
                            GError**, gpointer) {
    std::string p = path, n = name;
    if (n == "DeviceType") return g_variant_new_uint32(p.back() == '2' ? 1 : 2);
    if (n == "Interface") return g_variant_new_string(p.back() == '1' ? "wlan0" : p.back() == '2' ? "eth0" : "wlan1");
    // The path "/" is how D-Bus says there is no object here, since an object path cannot be
    // empty. Only device 1 has an access point.
    if (n == "ActiveAccessPoint")
      return g_variant_new_object_path(p.back() == '1' ? "/org/freedesktop/NetworkManager/AccessPoint/7" : "/");
    // An SSID is an array of bytes and not a D-Bus string: seven elements of one byte, without the
    // terminating zero.
    if (n == "Ssid") return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "HomeNet", 7, 1);
    if (n == "HwAddress") return g_variant_new_string("AA:BB:CC:DD:EE:FF");
    return nullptr;
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls on registered objects in the context that was the thread default at
    // registration, so this must come before the objects are registered.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    // Opens a private connection instead of the process-wide shared one, so the service and the
    // code under test are separate peers on the bus.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    bool ok = connection && info;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {method, property, nullptr, {nullptr}};
      auto reg = [&](const char* path, int index) {
        g_dbus_connection_register_object(connection, path, info->interfaces[index], &vtable, this, nullptr, nullptr);
      };
      reg("/org/freedesktop/NetworkManager", 0);
      for (const char* dev : {"/org/freedesktop/NetworkManager/Devices/1", "/org/freedesktop/NetworkManager/Devices/2",
                              "/org/freedesktop/NetworkManager/Devices/3"}) {
        // Every device gets the Wireless interface, the Ethernet one included, so having that
        // interface does not mark a device as Wi-Fi; its DeviceType does.
        reg(dev, 1);
        reg(dev, 2);
      }
      reg("/org/freedesktop/NetworkManager/AccessPoint/7", 3);
      // The name is requested after the objects are registered, so a client that finds the name
      // also finds the objects behind it.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    loop_ = g_main_loop_new(context, FALSE);
    {
      // state_ is atomic, but it is still changed under the mutex: otherwise the notification
      // could fall between the constructor's test and its sleep and be missed.
      std::lock_guard<std::mutex> lock(mutex_);
      state_ = ok ? 1 : 2;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<int> state_{0};
  GMainLoop* loop_ = nullptr;
};

}  // namespace

TEST(WifiInfo, NetworkManagerBackEndReadsTheActiveAccessPoint) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) GTEST_SKIP() << "no session bus for the stand-in NetworkManager";
  FakeNetworkManager fake(address);
  ASSERT_TRUE(fake.ready());
  NetworkManagerWifiInfo info(address);
  // The order is that of GetDevices. wlan1 is listed although it has joined nothing, and eth0 is
  // left out.
  EXPECT_EQ(info.supportedInterfaces(), (std::vector<std::string>{"wlan0", "wlan1"}));
  PropertyList joined = info.currentNetworkInfo("wlan0");
  EXPECT_EQ(joined["SSID"].asString(), "HomeNet");
  EXPECT_EQ(joined["BSSID"].asString(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(info.currentNetworkInfo("wlan1").size(), 0u);
  EXPECT_EQ(info.currentNetworkInfo("eth0").size(), 0u);
}

TEST(WifiInfo, NoNetworkManagerMeansNoInterfaces) {
  // Nothing listens at this path, so the connection fails. Callers see empty results, the same as
  // on a machine without Wi-Fi.
  NetworkManagerWifiInfo info("unix:path=/nonexistent/bus", 500);
  EXPECT_TRUE(info.supportedInterfaces().empty());
  EXPECT_EQ(info.currentNetworkInfo("wlan0").size(), 0u);
}

TEST(WifiInfo, FakeKeepsInterfaceOrderAndEmptyNetworks) {
  FakeWifiInfo fake;
  // Added in reverse alphabetical order, so a fake that sorted its names would fail. An empty name
  // lists the interface but leaves it without a network.
  fake.setNetwork("wlan1", "");
  fake.setNetwork("wlan0", "Cafe", "00:11:22:33:44:55");
  EXPECT_EQ(fake.supportedInterfaces(), (std::vector<std::string>{"wlan1", "wlan0"}));
  EXPECT_EQ(fake.currentNetworkInfo("wlan1").size(), 0u);
  EXPECT_EQ(fake.currentNetworkInfo("wlan0")["SSID"].asString(), "Cafe");
}
