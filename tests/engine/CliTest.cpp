// The command line, run as a separate process: exit codes, help, the
// archive that new writes, the report, the listings, extraction, cat, add,
// rm and batch, and read-only commands that leave every byte alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include "ArchiveBytes.h"
#include "ArchiveDigest.h"
#include "CliRun.h"
#include "CorvantaVersion.h"
#include "ExpectedReport.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

namespace fs = std::filesystem;

// Splits at each separator and keeps empty fields, also at either end, so the result has one field
// more than there are separators. The long listing depends on this: its first column is empty for
// folders and for files stored uncompressed, and the line must still give six fields.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1)
    fields.push_back(line.substr(start, at - start));
  fields.push_back(line.substr(start));
  return fields;
}

// The time part is literal because entries added by these tests are dated to midnight of the local
// day.
std::string TodayText() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d 00:00:00", &lt);
  return buf;
}

// A size as the listing shows it, for counts that aren't halfway cases.
std::string SizeText(uint64_t n) {
  // Below 1024 the count is shown as it is; from there on it is divided by 1024 and given two
  // decimals, with only a full ".00" cut off. So 264 gives "264 Bytes", 2048 gives "2 KB", 1536
  // gives "1.50 KB" and 100000 gives "97.66 KB".
  if (n < 1024) return std::to_string(n) + " Bytes";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", double(n) / 1024.0);
  std::string text = buf;
  if (text.substr(text.size() - 3) == ".00") text.resize(text.size() - 3);
  return text + " KB";
}

// --- a small JSON reader for arrays of flat objects ------------------------------

using TJsonValue = std::variant<std::string, long long>;
using TJsonObject = std::map<std::string, TJsonValue>;

// Reads one array of flat objects whose values are strings or integers, by recursive descent over
// a single cursor, i_. Anything else throws, so a parse that succeeds also shows that the output
// is well formed. The reader keeps a reference to the text, which must outlive it.
class TJsonReader {
 public:
  explicit TJsonReader(const std::string& text) : s_(text) {}
  std::vector<TJsonObject> Array() {
    std::vector<TJsonObject> out;
    Expect('[');
    // The empty array is handled apart because the loop wants an object on every pass. That also
    // rejects a trailing comma: after it, Object finds ']' where it expects '{'.
    if (Peek() == ']') {
      ++i_;
    } else {
      for (;;) {
        out.push_back(Object());
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        break;
      }
    }
    Space();
    // Without this check, a valid array followed by stray output would pass.
    if (i_ != s_.size()) throw std::runtime_error("text after the array");
    return out;
  }

 private:
  // Reads at least one key, so "{}" throws. The result is a sorted map, which makes comparisons
  // ignore the order of keys in the output but notice a missing or an extra one.
  TJsonObject Object() {
    TJsonObject o;
    Expect('{');
    for (;;) {
      std::string key = String();
      Expect(':');
      // Needed before Number, which notes its start position before it looks at the text.
      Space();
      // A quote means a string and everything else is tried as a number, so true, null and nested
      // values end in an exception.
      if (Peek() == '"')
        o[key] = String();
      else
        o[key] = Number();
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      Expect('}');
      return o;
    }
  }
  // Expect skips blanks ahead of the opening quote, but the body is read straight from the text so
  // that blanks inside a name are kept.
  std::string String() {
    Expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      // JSON allows control characters in a string only in escaped form, so a raw one means the
      // writer forgot to escape it.
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("raw control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      // The bounds-checked access throws if the text ends right after a backslash.
      char e = s_.at(i_++);
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          out += char(std::stoi(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          break;
        default:
          throw std::runtime_error("bad escape");
      }
    }
    // The loop also stops at the end of the text, and then this throws for the missing quote.
    Expect('"');
    return out;
  }
  // Takes an optional minus sign and digits only. With "1.5" it stops at the point, and the caller
  // then fails to find a comma or a closing brace.
  long long Number() {
    size_t start = i_;
    if (Peek() == '-') ++i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ == start) throw std::runtime_error("value expected at " + std::to_string(i_));
    return std::stoll(s_.substr(start, i_ - start));
  }
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Skips blanks, then returns the next character without consuming it. At the end of the text it
  // returns a null character, so callers can compare without a bounds check of their own.
  char Peek() {
    Space();
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  // Moves on only after a match, so the position in the message is that of the unexpected
  // character.
  void Expect(char c) {
    if (Peek() != c)
      throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i_));
    ++i_;
  }
  const std::string& s_;
  size_t i_ = 0;
};

// ---------------------------------------------------------------------------

using TRun = TCliResult;

// Fixture that runs the command line as a child in a folder of its own. Arguments can therefore be
// bare file names, and messages are checked for the names as typed, while the test itself reaches
// the same files through P.
class CliTest : public ::testing::Test {
 protected:
  // Runs the command line in the test's folder; stdin from a file if given.
  TRun Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return RunCliIn(dir_.Path(), args, input);
  }
  std::string P(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(P(name), bytes);
  }
  void Script(const std::string& name, const std::string& text) { WriteText(P(name), text); }
  // The fatal assertion is why this returns void. It leaves only this helper, not the test that
  // called it.
  void New(const std::string& archive) { ASSERT_EQ(Cli({"new", archive}).Code, 0); }
  void ExpectOk(const TRun& r) { EXPECT_EQ(r.Code, 0) << r.Err; }
  // The header carries the digest of the whole file.
  void ExpectDigestOf(const std::string& archive) {
    // Recomputes the digest from the file's bytes and compares it with the one in the header, so
    // it also shows that a finished command doesn't leave the digest unset.
    const auto file = ReadBytes(P(archive));
    EXPECT_EQ(StoredDigest(file), ArchiveDigest(file)) << archive;
  }

  TTempDir dir_;
};

// --- usage ------------------------------------------------------------------------

TEST_F(CliTest, ExitCodesTellSuccessErrorsAndWrongUsageApart) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  New("a.vfs");
  // Exit code 2 stands for a command line that can't be understood: no command or an unknown one,
  // an unknown option, an argument too few or too many. Code 1 is for a proper request that
  // failed, such as a missing archive.
  const std::vector<Case> cases = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"new"}, 2},
      {{"ls", "a.vfs", "--bogus"}, 2},
      {{"cat", "a.vfs"}, 2},
      {{"rm", "a.vfs"}, 2},
      {{"info", "a.vfs", "extra"}, 2},
      {{"info", "missing.vfs"}, 1},
      {{"ls", "a.vfs"}, 0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    TRun r = Cli(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.code != 0) {
      EXPECT_FALSE(r.Err.empty()) << "no message on stderr";
    }
  }

  // An error names the archive and the cause.
  Write("text.vfs", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
  TRun r = Cli({"info", "text.vfs"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("text.vfs"), std::string::npos) << r.Err;
  // The file name has 8 characters, so the message must be longer than 28. One that gives little
  // more than the name would not explain the cause.
  EXPECT_GT(r.Err.size(), std::string("text.vfs").size() + 20) << r.Err;
  EXPECT_NE(Cli({"info", "missing.vfs"}).Err.find("missing.vfs"), std::string::npos);
}

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* command :
       {"new", "info", "ls", "extract", "cat", "add", "rm", "defrag", "check", "batch"}) {
    SCOPED_TRACE(command);
    TRun r = Cli({command, "--help"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find(std::string("corvanta-cli ") + command), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("ARCHIVE"), std::string::npos) << r.Out;
  }
  TRun top = Cli({"--help"});
  EXPECT_EQ(top.Code, 0);
  for (const char* command : {"new", "info", "ls", "extract", "cat", "add", "rm", "batch"})
    EXPECT_NE(top.Out.find(command), std::string::npos) << command;
  // Asking for help wins even when the rest of the line is a complete request.
  EXPECT_EQ(Cli({"new", "x.vfs", "--help"}).Code, 0);
  EXPECT_FALSE(fs::exists(P("x.vfs"))) << "help creates nothing";
}

// The manual page is made from --help and --version: both answer on stdout.
TEST_F(CliTest, VersionIsTheProjectVersion) {
  TRun r = Cli({"--version"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Out, "corvanta-cli " CORVANTA_VERSION "\n");
}

// --- new --------------------------------------------------------------------------

TEST_F(CliTest, NewWritesTheDefaultArchive) {
  ExpectOk(Cli({"new", "a.vfs", "--id", "abc"}));
  const auto file = ReadBytes(P("a.vfs"));
  // The size is the sum of 308 bytes up to the tables, 12800 clusters of 8 bytes and 64 root
  // entries of 88: 308 + 102400 + 5632 = 108340.
  ASSERT_EQ(file.size(), 108340u);
  // These 28 bytes end just before the stored digest, which is checked separately because it
  // depends on the rest of the header.
  const std::vector<uint8_t> fixed = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x10, 0x00, 0x00, 0x00, 0x32,
                                      0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), file.begin()));
  // The digest was taken when the file held only its header.
  EXPECT_EQ(StoredDigest(file), HeaderDigest(file));
  // The length at offset 44 is that of the whole field, not of the text given. The text starts at
  // 48 and is padded with zeros up to 304.
  EXPECT_EQ(LoadU32(&file[44]), 256u);
  std::vector<uint8_t> id(256, 0);
  std::memcpy(id.data(), "abc", 3);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), file.begin() + 48));
  EXPECT_EQ(LoadU32(&file[304]), 0u);
  // Both tables of a new archive are zero throughout, and with no file stored there is no list
  // beside it either.
  EXPECT_TRUE(std::all_of(file.begin() + 308, file.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(fs::exists(P("a.ht")));

  // An existing file is replaced only with --force.
  const auto before = ReadBytes(P("a.vfs"));
  TRun refused = Cli({"new", "a.vfs", "--clusters", "100"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_NE(refused.Err.find("a.vfs"), std::string::npos);
  EXPECT_EQ(ReadBytes(P("a.vfs")), before);
  ExpectOk(Cli({"new", "a.vfs", "--clusters", "100", "--cluster-size", "512", "--root-entries", "3",
                "--force"}));
  // Gives 308 + 800 + 264 = 1372 bytes. The 100 clusters of 512 bytes aren't part of it: space for
  // contents isn't reserved when the archive is made.
  EXPECT_EQ(fs::file_size(P("a.vfs")), 308u + 8 * 100 + 88 * 3);
  auto a = OpenArchive(P("a.vfs"));
  EXPECT_EQ(a->Header.Cluster_Size, 512u);
  EXPECT_EQ(a->Header.Max_Num_Root_Files, 3);
}

TEST_F(CliTest, NewRefusesGeometriesTheFormatCantUse) {
  // The values either leave no usable archive, don't fit their type or lead past 2 GiB: 600000
  // clusters of 4096 bytes come to 2457600000, and 30000000 root entries of 88 bytes to
  // 2640000000. Negative numbers are there because reading them as unsigned would turn them into
  // huge counts. An id may have 255 characters at most.
  const std::vector<std::vector<std::string>> cases = {
      {"--cluster-size", "0"},
      {"--clusters", "0"},
      {"--root-entries", "0"},
      {"--clusters", "-1"},
      {"--cluster-size", "-4096"},
      {"--clusters", "600000"},                   // a full archive passes 2 GiB
      {"--clusters", "18446744073709551615"},     // the largest 64-bit number
      {"--clusters", "99999999999999999999999"},  // beyond 64 bits
      {"--cluster-size", "4294967296"},
      {"--root-entries", "30000000"},
      {"--clusters", "abc"},
      {"--id", std::string(256, 'i')},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(options[0] + " " + options[1].substr(0, 20));
    std::vector<std::string> args = {"new", "bad.vfs"};
    args.insert(args.end(), options.begin(), options.end());
    TRun r = Cli(args);
    EXPECT_NE(r.Code, 0);
    EXPECT_FALSE(r.Err.empty());
    EXPECT_FALSE(fs::exists(P("bad.vfs"))) << "created although refused";
    // Keeps a file created by mistake from failing the cases after it as well.
    fs::remove(P("bad.vfs"));
    // The message never states a figure that wrapped around: any number it
    // gives is one of those typed, a default, or beyond the limit.
    for (uint64_t n : NumbersIn(r.Err, P("bad.vfs"))) {
      // Example of a figure this catches: with 18446744073709551615 clusters, 308 + 64 * 88 +
      // (4096 + 8) * clusters wraps around in 64 bits to 1836. That is neither typed, nor a
      // default, nor beyond the limit. The second comparison allows for a number typed with a
      // minus sign.
      bool typed = std::to_string(n) == options[1] || "-" + std::to_string(n) == options[1];
      bool known = n == 4096 || n == 12800 || n == 64 || n == 255 || n == 1 || n == 0;
      EXPECT_TRUE(typed || known || n >= 2147483647u) << "odd figure " << n << " in: " << r.Err;
    }
    // Negative values and those of more than 20 characters have no unsigned 64-bit form, so the
    // message has to repeat the text as it was typed.
    if (options[0] != "--id" && (options[1][0] == '-' || options[1].size() > 20)) {
      EXPECT_NE(r.Err.find(options[1]), std::string::npos)
          << "the message names the value: " << r.Err;
    }
  }
  // The smallest geometry together with the longest id, so that the refusals above can't come from
  // limits that are too strict. Its size is 308 + 8 + 88 = 404 bytes.
  ExpectOk(Cli({"new", "ok.vfs", "--id", std::string(255, 'i'), "--clusters", "1", "--root-entries",
                "1", "--cluster-size", "1"}));
  EXPECT_EQ(fs::file_size(P("ok.vfs")), 308u + 8 + 88);
}

// --- info -------------------------------------------------------------------------

TEST_F(CliTest, InfoPrintsTheTwentyLineReport) {
  // Reads the archive on each call because the digest line of the report changes with every change
  // to the file. The digest is the 16 bytes at offset 28.
  auto expected = [&](uint32_t act, const TFragmentationFigures& frag) {
    const auto file = ReadBytes(P("a.vfs"));
    return ExpectedReport(
        {.Digest = Hex(&file[28], 16), .IdString = "hello", .ActNumClusters = act, .Fragmentation = frag});
  };
  ExpectOk(Cli({"new", "a.vfs", "--id", "hello"}));
  TRun r = Cli({"info", "a.vfs"});
  ExpectOk(r);
  EXPECT_EQ(TextLines(r.Out), expected(0, {}));
  EXPECT_EQ(r.Out.back(), '\n');

  // f3 lands in clusters 1, 3 and 4 around f2: one fragmented file of three
  // clusters, one whole file of one.
  Write("f1", RandomBytes(4096, 1));
  Write("f2", RandomBytes(4096, 2));
  Write("f3", RandomBytes(12000, 3));
  ExpectOk(Cli({"add", "a.vfs", "f1", "f2"}));
  // Removing f1 frees cluster 1 ahead of f2. The 12000 random bytes of f3 need three clusters, so
  // f3 takes the freed one and goes on behind f2.
  ExpectOk(Cli({"rm", "a.vfs", "f1"}));
  ExpectOk(Cli({"add", "a.vfs", "f3"}));
  r = Cli({"info", "a.vfs"});
  ExpectOk(r);
  // Four clusters are in use, one for f2 and three for f3, which leaves 12800 - 4 = 12796 free.
  EXPECT_EQ(TextLines(r.Out), expected(4, {1, 1, 3, 1, 12796}));
  ExpectDigestOf("a.vfs");
}

// --- ls, extract, cat ---------------------------------------------------------------

class CliContentsTest : public CliTest {
 protected:
  // Builds the archive that the listing, extract and cat tests share. The names and contents
  // include quotes that JSON must escape, an accented letter, data that compresses well and an
  // empty file. contents_ maps each stored file's path to its bytes; the empty folder maps/empty
  // has no entry there.
  void SetUp() override {
    New("a.vfs");
    contents_ = {{"readme.txt", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
                 {"say \"hi\".txt", RandomBytes(30, 1)},
                 {"caf\xC3\xA9.txt", RandomBytes(40, 2)},
                 {"maps/town.dat", CompressibleBytes(100000, 3)},
                 {"maps/nothing.bin", {}}};
    for (const auto& [path, bytes] : contents_) Write("src/" + path, bytes);
    fs::create_directories(P("more/empty"));
    ExpectOk(Cli({"add", "a.vfs", "src/readme.txt", "src/say \"hi\".txt", "src/caf\xC3\xA9.txt"}));
    // The copy holds town.dat alone. Adding src/maps itself would bring nothing.bin along, and the
    // order of entries expected by the listing test comes from adding the rest afterwards.
    fs::create_directories(P("src2/maps"));
    fs::copy_file(P("src/maps/town.dat"), P("src2/maps/town.dat"));
    ExpectOk(Cli({"add", "a.vfs", "src2/maps"}));
    ExpectOk(Cli({"add", "a.vfs", "--to", "maps", "more/empty", "src/maps/nothing.bin"}));
  }
  std::map<std::string, std::vector<uint8_t>> contents_;
};

TEST_F(CliContentsTest, LsListsEveryEntryInNodeOrder) {
  const std::vector<std::string> paths = {"readme.txt",      "say \"hi\".txt", "caf\xC3\xA9.txt",
                                          "maps/",           "maps/town.dat",  "maps/empty/",
                                          "maps/nothing.bin"};
  TRun plain = Cli({"ls", "a.vfs"});
  ExpectOk(plain);
  EXPECT_EQ(TextLines(plain.Out), paths);

  // The listings are checked against the tree as the engine reads it, so first clusters and sizes
  // needn't be written out by hand.
  auto a = OpenArchive(P("a.vfs"));
  const TVFSTree& t = *a->Tree;
  struct Row {
    std::string path, name;
    uint32_t attribs, first, size, uncomp;
  };
  std::vector<Row> rows;
  for (uint32_t i = 0; i < t.Count(); ++i) {
    const TVFSEntry& e = *t.Node(i).Entry;
    std::string path = t.Node(i).Path;
    // The tree holds paths with backslashes and the accented letter as one byte, whereas the
    // command line prints slashes and UTF-8. The rows are brought into the printed form here.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path == "caf\xE9.txt") path = "caf\xC3\xA9.txt";
    std::string name = e.Name == "caf\xE9.txt" ? "caf\xC3\xA9.txt" : e.Name;
    rows.push_back({path, name, e.Attribs, e.FirstCluster, e.Size, e.UnCompSize});
  }
  ASSERT_EQ(rows.size(), 7u);
  // town.dat is stored compressed, shown by attribute 9 and an uncompressed size other than zero.
  // The size of maps is that of its folder data, 88 bytes for each of its three children.
  EXPECT_EQ(rows[4].attribs, 9u);
  EXPECT_EQ(rows[4].uncomp, 100000u);
  EXPECT_EQ(rows[3].size, 3u * 88);

  TRun longForm = Cli({"ls", "a.vfs", "--long"});
  ExpectOk(longForm);
  auto lines = TextLines(longForm.Out);
  ASSERT_EQ(lines.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto fields = Split(lines[i], '\t');
    ASSERT_EQ(fields.size(), 6u);
    // An uncompressed size of zero shows as an empty column, not as "0 Bytes".
    EXPECT_EQ(fields[0], rows[i].uncomp ? SizeText(rows[i].uncomp) : "");
    EXPECT_EQ(fields[1], SizeText(rows[i].size));
    EXPECT_EQ(fields[2], std::to_string(rows[i].first));
    EXPECT_EQ(fields[3], rows[i].attribs == 9   ? "Comp File"
                         : rows[i].attribs == 1 ? "UnComp File"
                                                : "Dir");
    EXPECT_EQ(fields[4], TodayText());
    EXPECT_EQ(fields[5], paths[i]);
  }
  // A literal figure, 100000 / 1024 = 97.656 rounded, so that this line doesn't rest on SizeText
  // alone.
  EXPECT_EQ(Split(lines[4], '\t')[0], "97.66 KB");

  TRun json = Cli({"ls", "a.vfs", "--json"});
  ExpectOk(json);
  std::vector<TJsonObject> objects;
  ASSERT_NO_THROW(objects = TJsonReader(json.Out).Array()) << json.Out;
  ASSERT_EQ(objects.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    // The casts select the integer alternative of the JSON value. Unlike the long form, JSON gives
    // attributes, date and sizes as plain numbers.
    TJsonObject expected = {{"node", (long long)i},
                            {"path", rows[i].path},
                            {"name", rows[i].name},
                            {"attribs", (long long)rows[i].attribs},
                            {"date", (long long)TodayAtMidnight()},
                            {"first_cluster", (long long)rows[i].first},
                            {"size", (long long)rows[i].size},
                            {"uncomp_size", (long long)rows[i].uncomp}};
    EXPECT_EQ(objects[i], expected);
  }
  New("empty.vfs");
  TRun none = Cli({"ls", "empty.vfs", "--json"});
  ExpectOk(none);
  // With no entries the output must still be a valid array, while the plain listing prints nothing
  // at all.
  EXPECT_TRUE(TJsonReader(none.Out).Array().empty());
  EXPECT_EQ(Cli({"ls", "empty.vfs"}).Out, "");
}

TEST_F(CliContentsTest, ExtractWritesFilesUnderTheirArchivePaths) {
  ExpectOk(Cli({"extract", "a.vfs", "all"}));
  for (const auto& [path, bytes] : contents_) EXPECT_EQ(ReadBytes(P("all/" + path)), bytes) << path;

  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  };
  // Either separator and any letter case find the entry, but the files are written under the
  // spelling stored in the archive.
  const std::vector<Case> cases = {
      {"one file with a slash", {"maps/town.dat"}, {"maps/town.dat"}},
      {"one file with a backslash, other case", {"MAPS\\Town.DAT"}, {"maps/town.dat"}},
      {"a directory", {"maps"}, {"maps/town.dat", "maps/nothing.bin"}},
      {"root-level names", {"readme.txt", "caf\xC3\xA9.txt"}, {"readme.txt", "caf\xC3\xA9.txt"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dest = "out" + std::to_string(n++);
    std::vector<std::string> args = {"extract", "a.vfs", dest};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    ExpectOk(Cli(args));
    std::vector<std::string> got;
    // Collects every file below the destination, so one that wasn't asked for fails the case too.
    // Both lists are sorted because directory iteration has no fixed order.
    for (const auto& e : fs::recursive_directory_iterator(P(dest)))
      if (e.is_regular_file()) got.push_back(fs::relative(e.path(), P(dest)).string());
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto& path : c.expected) EXPECT_EQ(ReadBytes(P(dest + "/" + path)), contents_[path]);
  }

  // A missing path is an error naming it; the others are still extracted,
  // and an existing file is replaced whole.
  Write("mixed/readme.txt", RandomBytes(5000, 9));
  // The missing path comes first, which shows that the command carries on after it. The 5000 bytes
  // already in place are longer than the 10 stored ones, so a leftover tail would show.
  TRun r = Cli({"extract", "a.vfs", "mixed", "no/such", "readme.txt"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("no/such"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadBytes(P("mixed/readme.txt")), contents_["readme.txt"]);
}

TEST_F(CliContentsTest, ExtractMakesEmptyDirectoriesSoAnUpdateFromTheFolderChangesNothing) {
  ExpectOk(Cli({"extract", "a.vfs", "out"}));
  EXPECT_TRUE(fs::is_directory(P("out/maps/empty")));
  const auto archive = ReadBytes(P("a.vfs"));
  // With --delete, a folder missing from the extracted copy would be removed from the archive. The
  // three zeros therefore depend on extract having made maps/empty.
  TRun update = Cli({"update", "a.vfs", "out", "--delete"});
  ExpectOk(update);
  EXPECT_EQ(update.Out, "0 added, 0 changed, 0 deleted (already up to date)\n");
  EXPECT_EQ(ReadBytes(P("a.vfs")), archive);

  // Nested empty directories, chosen by name alone.
  New("e.vfs");
  ExpectOk(Cli({"mkdir", "e.vfs", "empty/inner"}));
  ExpectOk(Cli({"extract", "e.vfs", "only", "empty"}));
  EXPECT_TRUE(fs::is_directory(P("only/empty/inner")));
}

TEST_F(CliContentsTest, CatWritesAStoredFilesBytes) {
  for (const auto& [path, bytes] : contents_) {
    SCOPED_TRACE(path);
    TRun r = Cli({"cat", "a.vfs", path});
    ExpectOk(r);
    EXPECT_EQ(std::vector<uint8_t>(r.Out.begin(), r.Out.end()), bytes);
  }
  EXPECT_EQ(Cli({"cat", "a.vfs", "maps\\town.dat"}).Out.size(), 100000u);
  // A folder, a missing file and a missing file in an existing folder. Standard output stays empty
  // for each, so a redirected result never holds part of a message.
  for (const char* bad : {"maps", "missing.txt", "maps/none"}) {
    SCOPED_TRACE(bad);
    TRun r = Cli({"cat", "a.vfs", bad});
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Out.empty());
    EXPECT_NE(r.Err.find(bad), std::string::npos) << r.Err;
  }
}

// What a command reports goes to stdout, warnings and errors to stderr,
// so a script can keep the one and show the other.
TEST_F(CliContentsTest, ResultsGoToStdoutAndProblemsToStderr) {
  Write("text.vfs", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'});
  // A marker for rows whose output is only required not to be empty. None of the exact texts in
  // the table equals it.
  const std::string any = "\x01";  // some output, whatever it says
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"check", "a.vfs"}, 0, "a.vfs: no problems found\n"},
      {{"repair", "a.vfs"}, 0, "a.vfs: nothing to repair\n"},
      {{"repair", "a.vfs", "--dry-run"}, 0, "a.vfs: nothing to repair\na.vfs: dry run, nothing was written\n"},
      {{"defrag", "a.vfs"}, 0, "No Defragmentation is needed.\n"},
      {{"info", "a.vfs"}, 0, any},
      {{"ls", "a.vfs", "maps"}, 0, "maps/\nmaps/town.dat\nmaps/empty/\nmaps/nothing.bin\n"},
      {{"find", "a.vfs", "readme.*"}, 0, "readme.txt\n"},
      {{"cat", "a.vfs", "readme.txt"}, 0, "0123456789"},
      {{"extract", "a.vfs", "out"}, 0, ""},
      {{"mkdir", "a.vfs", "made"}, 0, ""},
      {{"check", "text.vfs"}, 1, any},  // the finding is the result
      {{"repair", "text.vfs"}, 1, ""},
      {{"cat", "a.vfs", "nope"}, 1, ""},
      {{"ls", "a.vfs", "nope"}, 1, ""},
      {{"find", "a.vfs", "*.nothing"}, 1, ""},
      {{"info", "text.vfs"}, 1, ""},
  };
  // The rows run in order on the same archive, and mkdir changes it, so the rows whose exact
  // output depends on its state come before that one.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    TRun r = Cli(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.out == any) {
      EXPECT_FALSE(r.Out.empty());
    } else {
      EXPECT_EQ(r.Out, c.out);
    }
    // Standard error is empty exactly when the command succeeds. The exception is check, which
    // exits with 1 on a damaged archive but prints its finding on standard output.
    EXPECT_EQ(r.Err.empty(), c.code == 0 || c.args[0] == "check") << r.Err;
  }
}

TEST_F(CliContentsTest, ReadOnlyCommandsChangeNoByte) {
  // The second archive stores no file and so has no list. It shows that reading an archive doesn't
  // create one.
  New("bare.vfs");
  const auto archive = ReadBytes(P("a.vfs")), list = ReadBytes(P("a.ht")),
             bare = ReadBytes(P("bare.vfs"));
  ASSERT_FALSE(list.empty());
  struct stat before {};
  ASSERT_EQ(stat(P("a.vfs").c_str(), &before), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"info", "a.vfs"},
      {"ls", "a.vfs"},
      {"ls", "a.vfs", "--long"},
      {"ls", "a.vfs", "--json"},
      {"extract", "a.vfs", "x"},
      {"extract", "a.vfs", "y", "maps", "nope"},
      {"cat", "a.vfs", "readme.txt"},
      {"cat", "a.vfs", "nope"},
      {"info", "bare.vfs"},
      {"ls", "bare.vfs"},
      {"extract", "bare.vfs", "z"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    // The exit code is ignored on purpose: some of the commands fail on a missing path, and those
    // must leave the files alone too.
    Cli(c);
    EXPECT_EQ(ReadBytes(P("a.vfs")), archive);
    EXPECT_EQ(ReadBytes(P("a.ht")), list);
    EXPECT_EQ(ReadBytes(P("bare.vfs")), bare);
    EXPECT_FALSE(fs::exists(P("bare.ht")));
  }
  struct stat after {};
  ASSERT_EQ(stat(P("a.vfs").c_str(), &after), 0);
  // Equal bytes could also come from writing the same contents again. The modification time,
  // compared to the nanosecond, rules that out.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// --- add, rm ----------------------------------------------------------------------

TEST_F(CliTest, AddStoresIntoTheChosenDirectory) {
  New("a.vfs");
  Write("maps/base.txt", RandomBytes(10, 1));
  ExpectOk(Cli({"add", "a.vfs", "maps"}));
  Write("f.txt", RandomBytes(20, 2));
  Write("folder/inner.txt", RandomBytes(30, 3));
  Write("deep/g.txt", RandomBytes(40, 4));
  fs::create_directories(P("maps2/sub"));
  // The trailing slash makes no difference: the folder is stored under its own name, so inner.txt
  // ends up in maps\folder. The next command then finds that folder through another letter case
  // and a backslash.
  ExpectOk(Cli({"add", "a.vfs", "--to", "maps", "f.txt", "folder/"}));
  ExpectOk(Cli({"add", "a.vfs", "--to", "MAPS\\folder", "deep/g.txt"}));

  auto a = OpenArchive(P("a.vfs"));
  EXPECT_EQ(StoredContents(*a, "maps\\f.txt"), RandomBytes(20, 2));
  EXPECT_EQ(StoredContents(*a, "maps\\folder\\inner.txt"), RandomBytes(30, 3));
  EXPECT_EQ(StoredContents(*a, "maps\\folder\\g.txt"), RandomBytes(40, 4));
  EXPECT_EQ(a->Tree->FileCount(), 4u);
  // Closes the test's own handle before further commands work on the archive.
  a.reset();
  ExpectDigestOf("a.vfs");

  // A target that isn't a stored directory is an error and changes nothing.
  const auto before = ReadBytes(P("a.vfs"));
  // One target doesn't exist and the other is a stored file. The error must name either as typed.
  for (const char* target : {"nowhere", "maps/f.txt"}) {
    SCOPED_TRACE(target);
    TRun r = Cli({"add", "a.vfs", "--to", target, "f.txt"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find(target), std::string::npos) << r.Err;
    EXPECT_EQ(ReadBytes(P("a.vfs")), before);
  }

  // A missing source is skipped with a warning; the rest is stored.
  Write("real.txt", RandomBytes(50, 5));
  TRun r = Cli({"add", "a.vfs", "not-there.txt", "real.txt"});
  // A source that isn't there counts as a warning, so the exit code is 0. Compare rm, where a
  // missing path gives 1.
  ExpectOk(r);
  EXPECT_NE(r.Err.find("not-there.txt"), std::string::npos) << r.Err;
  a = OpenArchive(P("a.vfs"));
  EXPECT_EQ(StoredContents(*a, "real.txt"), RandomBytes(50, 5));
  EXPECT_EQ(a->Tree->FindPath("not-there.txt"), NotFound);
}

TEST_F(CliTest, AddReportsWhatDoesntFitAndStoresTheRest) {
  // Room for 20 clusters of 512 bytes, or 10240 bytes. The random bytes of huge.bin would need 30
  // clusters and can't be squeezed in.
  ASSERT_EQ(Cli({"new", "small.vfs", "--cluster-size", "512", "--clusters", "20"}).Code, 0);
  Write("huge.bin", RandomBytes(30 * 512, 1));
  Write("fine.bin", RandomBytes(100, 2));
  Write("maps", RandomBytes(10, 3));
  Write("dir/maps/x.txt", RandomBytes(10, 4));
  ExpectOk(Cli({"add", "small.vfs", "maps"}));
  // fine.bin comes last, so it is stored only if the command goes on after both failures: the file
  // that is too big, and the folder whose name a stored file already has.
  TRun r = Cli({"add", "small.vfs", "huge.bin", "dir/maps", "fine.bin"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("huge.bin"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("maps"), std::string::npos) << r.Err;
  auto a = OpenArchive(P("small.vfs"));
  EXPECT_EQ(a->Tree->FindPath("huge.bin"), NotFound);
  EXPECT_EQ(StoredContents(*a, "fine.bin"), RandomBytes(100, 2));
  EXPECT_EQ(StoredContents(*a, "maps"), RandomBytes(10, 3))
      << "the stored file of the folder's name stays";
  EXPECT_TRUE(a->Damage().empty());
}

TEST_F(CliTest, AddNamesWhatItReplacesAndNoReplaceChangesNothing) {
  New("a.vfs");
  Write("v1/maps/level1.map", RandomBytes(10, 1));
  Write("v1/maps/x/a.txt", RandomBytes(10, 2));
  Write("v1/maps/x/deep/b.txt", RandomBytes(10, 3));
  Write("v1/maps/keep.txt", RandomBytes(10, 4));
  ExpectOk(Cli({"add", "a.vfs", "v1/maps"}));
  // The second version holds a file where a directory was, and a new file.
  Write("v2/maps/level1.map", RandomBytes(10, 5));
  Write("v2/maps/x", RandomBytes(10, 6));
  Write("v2/maps/new.txt", RandomBytes(10, 7));

  const auto before = ReadBytes(P("a.vfs"));
  // The refusal covers the whole command: new.txt clashes with nothing, yet the unchanged bytes
  // show that it isn't stored either.
  TRun refused = Cli({"add", "a.vfs", "--no-replace", "v2/maps"});
  EXPECT_EQ(refused.Code, 1);
  EXPECT_EQ(refused.Out, "");
  EXPECT_NE(refused.Err.find("maps/level1.map"), std::string::npos) << refused.Err;
  EXPECT_NE(refused.Err.find("maps/x (a directory)"), std::string::npos) << refused.Err;
  EXPECT_EQ(ReadBytes(P("a.vfs")), before);

  TRun added = Cli({"add", "a.vfs", "v2/maps"});
  ExpectOk(added);
  // The count of 3 takes in folders as well as files: a.txt, deep and deep/b.txt.
  EXPECT_EQ(added.Out,
            "replaced maps/level1.map\n"
            "replaced the directory maps/x and the 3 entries below it with a file\n");
  auto a = OpenArchive(P("a.vfs"));
  EXPECT_EQ(StoredContents(*a, "maps\\x"), RandomBytes(10, 6));
  EXPECT_EQ(StoredContents(*a, "maps\\level1.map"), RandomBytes(10, 5));
  // Adding a folder merges it into the stored one, so an entry that the second version lacks
  // stays.
  EXPECT_EQ(StoredContents(*a, "maps\\keep.txt"), RandomBytes(10, 4));
  EXPECT_EQ(StoredContents(*a, "maps\\new.txt"), RandomBytes(10, 7));
  a.reset();

  // Nothing in the way: --no-replace adds as a plain add does.
  Write("v3/other.txt", RandomBytes(10, 8));
  TRun fresh = Cli({"add", "a.vfs", "--no-replace", "--to", "maps", "v3/other.txt"});
  ExpectOk(fresh);
  EXPECT_EQ(fresh.Out, "");
  EXPECT_EQ(StoredContents(*OpenArchive(P("a.vfs")), "maps\\other.txt"), RandomBytes(10, 8));
}

TEST_F(CliTest, RmDeletesEveryStoredPathAndNamesTheMissingOnes) {
  New("a.vfs");
  Write("x.txt", RandomBytes(10, 1));
  Write("y.txt", RandomBytes(10, 2));
  Write("keep.txt", RandomBytes(10, 3));
  Write("d/sub/z.txt", RandomBytes(10, 4));
  Write("d/w.txt", RandomBytes(10, 5));
  ExpectOk(Cli({"add", "a.vfs", "x.txt", "y.txt", "keep.txt", "d"}));

  // The missing path stands between existing ones, so the listing below shows that the rest are
  // still deleted. Letter case doesn't matter, and a folder goes with all it holds.
  TRun r = Cli({"rm", "a.vfs", "X.TXT", "missing.txt", "y.txt", "d\\sub"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("missing.txt"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("a.vfs"), std::string::npos) << r.Err;
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out),
            (std::vector<std::string>{"keep.txt", "d/", "d/w.txt"}));
  ExpectOk(Cli({"rm", "a.vfs", "d/w.txt"}));
  // Deleting the last file in a folder leaves the folder itself in place.
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out), (std::vector<std::string>{"keep.txt", "d/"}));
  ExpectDigestOf("a.vfs");
  // The folder d is still stored at this point; the list depends on files alone.
  ExpectOk(Cli({"rm", "a.vfs", "keep.txt"}));
  EXPECT_FALSE(fs::exists(P("a.ht"))) << "no file is left, so no list";
}

// --- batch ------------------------------------------------------------------------

TEST_F(CliTest, BatchRunsOneRequestALineAndStopsAtTheFirstFailure) {
  New("a.vfs");
  Write("my folder/old.txt", RandomBytes(10, 1));
  Write("my folder/keep.txt", RandomBytes(11, 2));
  Write("quote \"q\".txt", RandomBytes(12, 3));
  Write("plain name.txt", RandomBytes(13, 4));
  Write("it's.txt", RandomBytes(14, 5));
  Write("never.txt", RandomBytes(15, 6));
  Script("build.txt",
         "# build the mod\n"
         "add 'my folder'          # a folder whose name has a blank\n"
         "add \"quote \\\"q\\\".txt\"\n"
         "\n"
         "   add --to 'my folder' plain\\ name.txt it\\'s.txt\n"
         "rm 'my folder/old.txt'\n"
         "rm missing-entry\n"
         "add never.txt\n");
  TRun r = Cli({"batch", "a.vfs", "build.txt"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("line 7"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("missing-entry"), std::string::npos) << r.Err;

  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out),
            (std::vector<std::string>{"my folder/", "quote \"q\".txt", "my folder/keep.txt",
                                      "my folder/plain name.txt", "my folder/it's.txt"}))
      << "the lines before the failing one were carried out, the one after not";
  ExpectDigestOf("a.vfs");

  // From stdin, and wrong usage on a line.
  Write("f.txt", RandomBytes(16, 7));
  Script("stdin.txt", "add f.txt\n");
  // A dash in place of the script's name reads the requests from standard input.
  ExpectOk(Cli({"batch", "a.vfs", "-"}, P("stdin.txt")));
  auto listed = TextLines(Cli({"ls", "a.vfs"}).Out);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "f.txt"), listed.end());
  for (const char* bad : {"add f.txt\ncp f.txt g.txt\n", "\nrm 'f.txt\n"}) {
    SCOPED_TRACE(bad);
    Script("bad.txt", bad);
    TRun u = Cli({"batch", "a.vfs", "bad.txt"});
    EXPECT_EQ(u.Code, 2);
    EXPECT_NE(u.Err.find("line 2"), std::string::npos) << u.Err;
  }
  TRun missing = Cli({"batch", "a.vfs", "no-script.txt"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_NE(missing.Err.find("no-script.txt"), std::string::npos);
}

TEST_F(CliTest, BatchLinesShareOneOpenArchive) {
  // A child removed by one line leaves a -1 place that the next line's new
  // child takes, so it is listed where the removed one stood; a reopened
  // archive would have appended it.
  New("a.vfs");
  for (const char* n : {"a", "b", "c", "e"}) Write(std::string("files/") + n, RandomBytes(10, 1));
  fs::create_directories(P("d"));
  ExpectOk(Cli({"add", "a.vfs", "d"}));
  ExpectOk(Cli({"add", "a.vfs", "--to", "d", "files/a", "files/b", "files/c"}));
  // The folder's places go from a, b, c to a, -1, c and then to a, e, c.
  Script("places.txt", "rm d/b\nadd --to d files/e\n");
  ExpectOk(Cli({"batch", "a.vfs", "places.txt"}));
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out), (std::vector<std::string>{"d/", "d/a", "d/e", "d/c"}));

  // The node slot freed by one line is taken by the next line's entry. Of
  // two files whose keys hash alike, the list keeps the first in node
  // order, so it shows which node the new entry got.
  auto [y, z] = CollidingNames();
  ASSERT_EQ(Sdbm("e/" + y), Sdbm("e/" + z));
  New("h.vfs");
  Write("src/d/xfile", RandomBytes(10, 2));
  Write("src/e/" + z, RandomBytes(20, 3));
  Write("src/" + y, RandomBytes(30, 4));
  ExpectOk(Cli({"add", "h.vfs", "src/d", "src/e"}));  // nodes: d, e, d\xfile, e\z
  // Removing d/xfile frees the third node slot. The new file under e takes it and so stands ahead
  // of the colliding file in the fourth. Had it been appended instead, the older file would come
  // first in the list.
  Script("slots.txt", "rm d/xfile\nadd --to e src/" + y + "\n");
  ExpectOk(Cli({"batch", "h.vfs", "slots.txt"}));

  auto a = OpenArchive(P("h.vfs"));
  const TVFSEntry& newer = *a->Tree->Node(a->Tree->FindPath("e\\" + y)).Entry;
  const TVFSEntry& older = *a->Tree->Node(a->Tree->FindPath("e\\" + z)).Entry;
  // The cluster in the list can only tell the two files apart if they start in different ones.
  ASSERT_NE(newer.FirstCluster, older.FirstCluster);
  const auto list = ReadBytes(P("h.ht"));
  // Four leading bytes and a single record of 21 for both files. Within the record, the hash comes
  // first, the first cluster is at offset 16 and the flag for a unique key at 20.
  ASSERT_EQ(list.size(), 4u + 21u);
  EXPECT_EQ(LoadU32(&list[4]), Sdbm("e/" + y));
  EXPECT_EQ(LoadU32(&list[4 + 16]), newer.FirstCluster) << "the new entry took the freed node slot";
  EXPECT_EQ(list[4 + 20], 0) << "not unique";
}

// A one-transaction batch commits once, at its end: the bytes are those of
// the same requests made one by one.
TEST_F(CliTest, OneTransactionBatchLeavesTheBytesOfItsLinesRunOneByOne) {
  Write("src/a.txt", RandomBytes(9000, 1));
  Write("src/b.txt", RandomBytes(300, 2));
  Write("src/sub/c.bin", RandomBytes(70000, 3));
  Write("more/d.txt", RandomBytes(5000, 4));
  Write("more/e.txt", RandomBytes(40, 5));
  // Each line builds on the ones before it, for example by moving files that the first one added,
  // so the order matters. The same list drives both the script and the separate commands.
  const std::vector<std::vector<std::string>> lines = {
      {"add", "src"},
      {"mkdir", "maps/x"},
      {"mv", "src/a.txt", "maps/"},
      {"mv", "src/b.txt", "src/renamed.txt"},
      {"rm", "src/sub"},
      {"add", "--to", "maps/x", "more/d.txt"},
      {"update", "more", "--to", "maps"},
      {"defrag"},
  };
  std::string script;
  for (const auto& words : lines) {
    for (const auto& w : words) script += "'" + w + "' ";
    script += "\n";
  }
  Script("all.txt", script);
  for (const char* archive : {"one.vfs", "each.vfs", "lines.vfs"}) New(archive);
  // The same requests run in three ways: as one transaction, as a batch that commits line by line,
  // and as separate commands that open the archive each time.
  ExpectOk(Cli({"batch", "--one-transaction", "one.vfs", "all.txt"}));
  ExpectOk(Cli({"batch", "lines.vfs", "all.txt"}));
  // Taken by value because the archive name is inserted after the command, where a batch line has
  // none.
  for (auto words : lines) {
    words.insert(words.begin() + 1, "each.vfs");
    ExpectOk(Cli(words));
  }
  // Checked before the bytes are compared, since three archives that are wrong in the same way
  // would also be equal.
  ASSERT_EQ(TextLines(Cli({"ls", "one.vfs"}).Out),
            (std::vector<std::string>{"src/", "maps/", "src/renamed.txt", "maps/x/", "maps/a.txt", "maps/d.txt",
                                      "maps/e.txt", "maps/x/d.txt"}));
  for (const char* other : {"each", "lines"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(ReadBytes(P("one.vfs")), ReadBytes(P(std::string(other) + ".vfs")));
    EXPECT_EQ(ReadBytes(P("one.ht")), ReadBytes(P(std::string(other) + ".ht")));
  }
  ExpectDigestOf("one.vfs");
  EXPECT_FALSE(fs::exists(P("one.vfs-journal"))) << "the change is committed";
  ExpectOk(Cli({"check", "one.vfs"}));
}

// A failing line, wrong usage on a line or a refused name rolls the whole
// one-transaction batch back, and the batch says so; without the option the
// lines before the failing one stay.
TEST_F(CliTest, OneTransactionBatchRollsBackWhollyWhenALineFails) {
  struct Case {
    const char* failing;
    int code;
  };
  // These are ways for the fourth line to fail: a missing entry, a move with no valid target, a
  // name that can't be stored, an unknown command and an open quote. The last two are wrong usage
  // and give 2.
  const std::vector<Case> cases = {
      {"rm missing-entry", 1},
      {"mv new.txt nowhere/at/all", 1},
      {"add --to '\xE2\x88\x9E' new.txt", 1},  // no Windows-1252 form
      {"cp new.txt other.txt", 2},
      {"add 'new.txt", 2},
  };
  Write("old.txt", RandomBytes(3000, 1));
  Write("new.txt", RandomBytes(7000, 2));
  Write("late.txt", RandomBytes(10, 3));
  New("a.vfs");
  ExpectOk(Cli({"add", "a.vfs", "old.txt"}));
  const auto archiveBefore = ReadBytes(P("a.vfs"));
  const auto listBefore = ReadBytes(P("a.ht"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // By the failing line the batch has added a file, made a folder and removed old.txt, so the
    // rollback has to undo all three kinds of change.
    Script("s.txt", std::string("add new.txt\nmkdir d\nrm old.txt\n") + c.failing + "\nadd late.txt\n");
    TRun r = Cli({"batch", "a.vfs", "s.txt", "--one-transaction"});
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_NE(r.Err.find("rolled back"), std::string::npos) << r.Err;
    // The cases share one archive, so this also makes sure that the next case starts from the same
    // state.
    EXPECT_EQ(ReadBytes(P("a.vfs")), archiveBefore);
    EXPECT_EQ(ReadBytes(P("a.ht")), listBefore);
    EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out), (std::vector<std::string>{"old.txt"}));
  }
  // Without the option each line commits by itself: new.txt stays, and late.txt is never reached.
  Script("s.txt", "add new.txt\nrm missing-entry\nadd late.txt\n");
  EXPECT_EQ(Cli({"batch", "a.vfs", "s.txt"}).Code, 1);
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs"}).Out), (std::vector<std::string>{"old.txt", "new.txt"}));
  ExpectOk(Cli({"check", "a.vfs"}));
}

}  // namespace
