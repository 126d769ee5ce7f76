// The access log's files: names, creation, the 64-line batches and the
// flush of what a quiet log holds, the two writers and the rotation into
// "@stamp" files under a test clock.
#include "engine/log/AccessLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/StringList.h"
#include "engine/log/PellionLogLine.h"
#include "platform/ProgramFolder.h"
#include "tests/common/TimeZoneGuard.h"
#include "tests/engine/log/LogTestSupport.h"

namespace ky {
namespace {

namespace fs = std::filesystem;

// Covers the header block up to "#Date: ", so a test appends the clock's time and the "#Fields: "
// line it expects. It fits the reverse proxy; the content proxy's block names another product in
// its first line.
const char* const kHeaderPattern =
    "#Software: Brantlow Ky Reverse Proxy\r\n#Version: 1.0\r\n#Date: ";

// The expected names show the mapping: "*" becomes "_", ":" becomes "-" and "/" becomes "=". So
// "*://Default" turns into "_-==Default", and a true third argument adds "-ELFF" before ".log".
TEST(AccessLogNames, DefaultPathsAndOpenNames) {
  TempFolder folder;
  SetProgramFolder(folder.Path());
  const std::string logs = folder.Path() + "/logs/";
  EXPECT_EQ(DefaultAccessLogPath("Default", "*://Default", false), logs + "KyRP-Default-_-==Default.log");
  EXPECT_EQ(DefaultAccessLogPath("shop", "http://*.example.com/img/*", true),
            logs + "KyRP-shop-http-==_.example.com=img=_-ELFF.log");
  EXPECT_EQ(DefaultAccessLogPath("Proxy 1", "Proxy 1", false), logs + "KyRP-Proxy 1-Proxy 1.log");
  // Folders keep their "/"; a "*" a user typed never reaches the disk.
  EXPECT_EQ(AccessLogOpenName("/var/log/ky/site-*.log"), "/var/log/ky/site-_.log");
}

// A rotation gets the stamp of the previous one, so that it can take exactly that text off the
// name before it adds the new stamp.
TEST(AccessLogNames, RotatedPaths) {
  const std::string s1 = "2009-11-05-14-03-07";
  const std::string s2 = "2009-11-06-00-00-01";
  struct Case {
    std::string path, oldStamp, newStamp;
    bool elff;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"/l/KyRP-a-b.log", "", s1, false, "/l/KyRP-a-b.log@" + s1 + ".log"},
      {"/l/KyRP-a-b.log@" + s1 + ".log", s1, s2, false, "/l/KyRP-a-b.log@" + s2 + ".log"},
      // An "@" that no rotation wrote stays.
      {"/l/user@host.log", "", s1, false, "/l/user@host.log@" + s1 + ".log"},
      {"/l/user@host.log", s1, s2, false, "/l/user@host.log@" + s2 + ".log"},
      {"/l/KyRP-a-b-ELFF.log", "", s1, true, "/l/KyRP-a-b-ELFF@" + s1 + ".log"},
      {"/l/KyRP-a-b-ELFF@" + s1 + ".log", s1, s2, true, "/l/KyRP-a-b-ELFF@" + s2 + ".log"},
      {"/l/mail@site-ELFF.log", s1, s2, true, "/l/mail@site-ELFF@" + s2 + ".log"},
      // Only the file name has an extension; a leading dot is none.
      {"/l/v1.2/access", "", s1, true, "/l/v1.2/access@" + s1},
      {"/l/.w3c", "", s1, true, "/l/.w3c@" + s1},
      {"/l/.w3c@" + s1, s1, s2, true, "/l/.w3c@" + s2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotatedLogPath(c.path, c.oldStamp, c.newStamp, c.elff), c.result) << c.path;
  }
}

// The day rule counts changes of date, the hour rule elapsed time, and either one is enough. Zero
// or a negative number turns a rule off.
TEST(AccessLogNames, RotationDueTable) {
  auto at = [](int day, int hour, int minute, int second) {
    return EncodeDate(2009, 11, day) + EncodeTime(hour, minute, second, 0);
  };
  struct Case {
    int days, hours;
    TDateTime start, now;
    bool due;
  };
  // With two days, a start at 23:59 on the 5th is not yet due at 23:59:59 on the 6th, one date
  // later, but is due just after the next midnight. Set back from 10:00 to 03:00, the clock
  // differs by 7 hours, which satisfies the 6-hour rule.
  const std::vector<Case> cases = {
      {0, 0, at(5, 0, 0, 0), at(28, 0, 0, 0), false},
      {1, 0, at(5, 23, 59, 0), at(5, 23, 59, 59), false},
      {1, 0, at(5, 23, 59, 0), at(6, 0, 0, 0), true},
      {2, 0, at(5, 23, 59, 0), at(6, 23, 59, 59), false},
      {2, 0, at(5, 23, 59, 0), at(7, 0, 0, 1), true},
      {0, 6, at(5, 10, 0, 0), at(5, 15, 59, 59), false},
      {0, 6, at(5, 10, 0, 0), at(5, 16, 0, 0), true},
      // The day rule fires at midnight, before 30 hours have passed.
      {1, 6, at(5, 10, 0, 0), at(6, 0, 0, 1), true},
      // A clock set back counts by the absolute difference.
      {0, 6, at(5, 10, 0, 0), at(5, 3, 0, 0), true},
      // A file that could not be opened has no start: due at once.
      {1, 0, 0.0, at(5, 0, 0, 0), true},
      {-1, -1, at(5, 10, 0, 0), at(5, 10, 0, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLogRotationDueAt(c.days, c.hours, c.start, c.now), c.due)
        << c.days << "d " << c.hours << "h " << FormatDate(c.now) << " " << FormatTime(c.now);
  }
}

class AccessLogTest : public ::testing::Test {
 protected:
  // The clock starts one minute before midnight, so a test of the day rule needs to move it by
  // just over a minute. Both paths are set, and the mode picks between them.
  void SetUp() override {
    SetLocalTime(clock_, 2009, 11, 5, 23, 59, 0);
    Change([this](AccessLogSettings& settings) {
      settings.HTTPLogFile = folder_.File("KyRP-site-rule.log");
      settings.HTTPLogFileELFF = folder_.File("KyRP-site-rule-ELFF.log");
    });
  }
  // Leaves out the second argument of UpdateSettings. A file opened this way gets no header block;
  // a test that wants one calls WriteLoadHeader or passes true to UpdateSettings itself.
  template <class Edit>
  void Change(Edit edit) {
    log_.UpdateSettings(edit);
  }
  // Mode `mode` with file logging `on`: the file of the mode opened anew.
  void UseFile(int32_t mode, bool on = true) {
    // Mode 1 writes the engine's own format to HTTPLogFile, mode 2 the W3C format to
    // HTTPLogFileELFF. Turning logging off also writes out the lines still held, so a test may
    // read the file straight afterwards.
    Change([&](AccessLogSettings& settings) {
      settings.HTTPLogMode = mode;
      settings.FileLoggingEnabled = on;
    });
  }
  // A directory is listed in no fixed order, hence the sort. "." sorts before "@", so the
  // unstamped file comes ahead of its rotated ones.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads what is on disk at this moment. Lines the log still holds don't show until a batch, a
  // flush or a close writes them.
  std::string File(const std::string& name) const { return ReadWholeFile(folder_.File(name)); }

  // The order of these members matters. They are built from top to bottom, so the log comes up
  // with the zone and the test clock in place, and it is destroyed first, while its folder and
  // clock still exist.
  TimeZoneGuard zone_{kCentralEuropeTz};
  ManualClock clock_;
  ScopedClockOverride useClock_{clock_};
  TempFolder folder_;
  AccessLog log_{ProxyKind::ReverseProxy};
};

TEST_F(AccessLogTest, CreatesTheFile0640AndAppendsToAnExistingOne) {
  // A mask of 077 would cut a file created with 0640 down to 0600, so the check below proves that
  // the log sets the mode whatever the mask is. The mask belongs to the whole process and is put
  // back at once.
  const mode_t old = ::umask(077);
  UseFile(1);
  ::umask(old);
  struct stat info {};
  ASSERT_EQ(::stat(folder_.File("KyRP-site-rule.log").c_str(), &info), 0);
  // 07777 keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  log_.Log("< first", "client");
  log_.CloseLogFile();
  // Opening the path again must keep the first line: the file is appended to, not truncated.
  UseFile(1);
  log_.Log("< second", "client");
  UseFile(1, false);
  EXPECT_EQ(File("KyRP-site-rule.log"), "< first\r\n< second\r\n");
}

TEST_F(AccessLogTest, RefusesASymbolicLinkAtTheLogPath) {
  const std::string target = folder_.File("elsewhere");
  { std::ofstream(target) << "keep\n"; }
  // The link has to be there before UseFile, because the refusal happens when the file is opened.
  ASSERT_EQ(::symlink(target.c_str(), folder_.File("KyRP-site-rule-ELFF.log").c_str()), 0);
  UseFile(2);
  EXPECT_FALSE(log_.HasOpenFile());
  // With no file open the record must simply go nowhere. The unchanged target shows that neither
  // the write nor the close followed the link.
  log_.WriteAccessLog("12:00:00 10.0.0.7 GET / 200 ");
  log_.CloseLogFile();
  EXPECT_EQ(ReadWholeFile(target), "keep\n");
}

TEST_F(AccessLogTest, LinesGoOutInBatchesOf64AndAtClose) {
  UseFile(2);
  for (int i = 0; i < 64; ++i) log_.WriteAccessLog("r" + std::to_string(i));
  // The 64th line fills the batch but does not write it. That happens when the 65th arrives, which
  // is then held in its turn.
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), "");
  log_.WriteAccessLog("r64");
  const std::string batch = File("KyRP-site-rule-ELFF.log");
  EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), 64);
  // Five characters are "r63" and its line end, so the batch stops at the 64th line and r64 is not
  // in it.
  EXPECT_EQ(batch.substr(batch.size() - 5), "r63\r\n");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), batch + "r64\r\n");
}

// The listener's tick writes what a quiet log holds.
TEST_F(AccessLogTest, FlushWritesTheHeldLines) {
  UseFile(2);
  log_.FlushBufferedLines();  // nothing held: nothing written
  for (int i = 0; i < 3; ++i) log_.WriteAccessLog("r" + std::to_string(i));
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), "");
  log_.FlushBufferedLines();
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), "r0\r\nr1\r\nr2\r\n");
  // A line after the flush starts a new batch. The final text would show r0 to r2 twice if the
  // flush had left them in the buffer.
  log_.WriteAccessLog("r3");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), "r0\r\nr1\r\nr2\r\nr3\r\n");
}

// Each writer reaches the file of its own format only.
TEST_F(AccessLogTest, WhatEachWriterWritesWhere) {
  Change([](AccessLogSettings& settings) { settings.ScreenLoggingEnabled = true; });
  UseFile(1);
  // A lone "!" has no text after its mark. The file skips it, while the screen log still shows it,
  // as the expected list below has it.
  log_.Log("!", "*://Default");                          // too short for the file
  log_.Log("! HTTP reverse proxy server started (x)", "*://Default");
  log_.WriteAccessLog("w3c not in mode 1");            // screen only
  log_.WriteAccessLog("");                             // nothing at all
  // Logging to the file is now off, yet the W3C line that follows must still reach the screen.
  UseFile(1, false);
  log_.WriteAccessLog("screen only");
  UseFile(2);
  log_.Log("< not in mode 2", "host");
  log_.WriteAccessLog("w3c in mode 2");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule.log"), "! HTTP reverse proxy server started (x)\r\n");
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), "w3c in mode 2\r\n");
  // The screen log comes back as one comma text and is split into its lines. For Log, the screen
  // puts the source between the mark and the rest: "!" + "*://Default" + " - " + " HTTP...", which
  // gives the two blanks. W3C lines appear unchanged, and the empty one left no entry.
  EXPECT_EQ(FromCommaText(log_.GetLogText(0).Text),
            (std::vector<std::string>{"!*://Default - ", "!*://Default -  HTTP reverse proxy server started (x)",
                                      "w3c not in mode 1", "screen only", "<host -  not in mode 2",
                                      "w3c in mode 2"}));
}

TEST_F(AccessLogTest, HeaderBlockAndLogFields) {
  // The default has positions 1, 2, 9, 10 and 12 on, counted from 0: time, c-ip, cs-method,
  // cs-uri-stem and sc-status.
  EXPECT_EQ(log_.GetLogFields(),
            "false,true,true,false,false,false,false,false,false,true,true,false,true,false,false,false,false,"
            "false,false,false,false,false");
  // Upper case is accepted, and a list that is too short leaves the later switches alone: position
  // 2 is still true from the default.
  log_.SetLogFields("TRUE,false");
  EXPECT_EQ(log_.GetLogFields().substr(0, 16), "true,false,true,");
  // Thirty values for 22 switches: the last eight must be ignored rather than written past the
  // array.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += (i % 2 == 0) ? "true," : "false,";
  log_.SetLogFields(thirty);
  EXPECT_EQ(log_.GetLogFields(),
            "true,false,true,false,true,false,true,false,true,false,true,false,true,false,true,false,true,"
            "false,true,false,true,false");
  // The switch at 0 was true after the long list, so an empty item counts as false and not as
  // "leave it".
  log_.SetLogFields(",");
  EXPECT_FALSE(log_.Settings()->LogFieldSwitches[0]);
  log_.SetLogFields("");
  Change([](AccessLogSettings& settings) { settings.LogFieldSwitches = LogFieldSwitchArray{}; });
  // Each directive is a line of the screen log.
  Change([](AccessLogSettings& settings) { settings.ScreenLoggingEnabled = true; });
  // With true the block goes to the logs, here the screen. With false, as used below, it comes
  // back as one text with a line end after each directive. No field is selected, so "#Fields: "
  // has nothing after it.
  log_.WriteElffHeader(true);
  EXPECT_EQ(FromCommaText(log_.GetLogText(0).Text),
            (std::vector<std::string>{"#Software: Brantlow Ky Reverse Proxy", "#Version: 1.0",
                                      "#Date: 2009-11-05 23:59:00", "#Fields: "}));
  Change([](AccessLogSettings& settings) { settings.ScreenLoggingEnabled = false; });
  EXPECT_EQ(log_.WriteElffHeader(false),
            std::string(kHeaderPattern) + "2009-11-05 23:59:00\r\n#Fields: \r\n");
  AccessLog content(ProxyKind::ContentProxy);
  // 38 characters are the whole first line with its line end.
  EXPECT_EQ(content.WriteElffHeader(false).substr(0, 38), "#Software: Brantlow Ky Content Proxy\r\n");

  // At load, in mode 2: the four directives as lines of the file.
  Change([](AccessLogSettings& settings) { settings.LogFieldSwitches = kDefaultLogFieldSwitches; });
  // Opening the file does not write the block; WriteLoadHeader does.
  UseFile(2);
  log_.WriteLoadHeader();
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"),
            std::string(kHeaderPattern) +
                "2009-11-05 23:59:00\r\n#Fields: time c-ip cs-method cs-uri-stem sc-status \r\n");
}

// The day rule across midnight, in the W3C format: the old file stays as
// written, the new one carries the stamp and begins with the header.
TEST_F(AccessLogTest, RotationAcrossMidnightStartsAStampedFileWithTheHeader) {
  Change([](AccessLogSettings& settings) { settings.LogFileRotationDay = 1; });
  UseFile(2);
  log_.WriteLoadHeader();
  // The log still holds this line at midnight. The rotation has to write it to the old file before
  // it opens the new one.
  log_.WriteAccessLog("23:59:00 before midnight ");
  SetLocalTime(clock_, 2009, 11, 5, 23, 59, 59);
  log_.WriteAccessLog("23:59:59 still the same day ");
  SetLocalTime(clock_, 2009, 11, 6, 0, 0, 1);
  // The write itself finds the rotation due and carries it out before it adds its line, so this
  // record is the first in the new file.
  log_.WriteAccessLog("00:00:01 after midnight ");
  log_.WriteAccessLog("00:00:01 second line ");
  // The rotation stores its stamp and the new path in the settings. The next rotation needs both:
  // the stamp tells it which part of the path to replace.
  EXPECT_EQ(log_.Settings()->LogCounter, "2009-11-06-00-00-01");
  EXPECT_EQ(log_.Settings()->HTTPLogFileELFF, folder_.File("KyRP-site-rule-ELFF@2009-11-06-00-00-01.log"));

  // The next day's rotation replaces the stamp rather than adding one.
  SetLocalTime(clock_, 2009, 11, 7, 0, 5, 0);
  log_.WriteAccessLog("00:05:00 next day ");
  log_.CloseLogFile();
  EXPECT_EQ(Files(), (std::vector<std::string>{"KyRP-site-rule-ELFF.log",
                                               "KyRP-site-rule-ELFF@2009-11-06-00-00-01.log",
                                               "KyRP-site-rule-ELFF@2009-11-07-00-05-00.log"}));
  const std::string fields = "#Fields: time c-ip cs-method cs-uri-stem sc-status \r\n";
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"), std::string(kHeaderPattern) + "2009-11-05 23:59:00\r\n" + fields +
                                                 "23:59:00 before midnight \r\n23:59:59 still the same day \r\n");
  EXPECT_EQ(File("KyRP-site-rule-ELFF@2009-11-06-00-00-01.log"),
            std::string(kHeaderPattern) + "2009-11-06 00:00:01\r\n" + fields +
                "00:00:01 after midnight \r\n00:00:01 second line \r\n");
  EXPECT_EQ(File("KyRP-site-rule-ELFF@2009-11-07-00-05-00.log"),
            std::string(kHeaderPattern) + "2009-11-07 00:05:00\r\n" + fields + "00:05:00 next day \r\n");
}

TEST_F(AccessLogTest, HourRotationOfThePellionFile) {
  Change([](AccessLogSettings& settings) { settings.LogFileRotationHour = 6; });
  // The six hours count from the opening of the file, so the clock must be set before UseFile.
  // 15:59:59 is one second short and 16:00:00 is due.
  SetLocalTime(clock_, 2009, 11, 5, 10, 0, 0);
  UseFile(1);
  log_.Log("< at ten", "c");
  SetLocalTime(clock_, 2009, 11, 5, 15, 59, 59);
  log_.Log("< before six hours", "c");
  SetLocalTime(clock_, 2009, 11, 5, 16, 0, 0);
  log_.Log("< six hours later", "c");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule.log"), "< at ten\r\n< before six hours\r\n");
  const std::string rotated = File("KyRP-site-rule.log@2009-11-05-16-00-00.log");
  EXPECT_EQ(rotated.substr(0, 38), "#Software: Brantlow Ky Reverse Proxy\r\n");
  // The 21 characters are the line itself, 17 long, with its line end and the one before it. So
  // the line stands on its own after the header, which a rotated file gets in this format as well.
  EXPECT_EQ(rotated.substr(rotated.size() - 21), "\r\n< six hours later\r\n");
}

// A stamped file that exists already (two rotations in one second, or a
// restart) is appended to without a second header.
TEST_F(AccessLogTest, RotationIntoAnExistingFileWritesNoHeader) {
  { std::ofstream(folder_.File("KyRP-site-rule-ELFF@2009-11-06-00-00-01.log")) << "earlier\r\n"; }
  // The file is opened at 23:59:00 and the first record comes at 00:00:01, so the rotation arrives
  // at exactly the name prepared above.
  Change([](AccessLogSettings& settings) { settings.LogFileRotationDay = 1; });
  UseFile(2);
  SetLocalTime(clock_, 2009, 11, 6, 0, 0, 1);
  log_.WriteAccessLog("record");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule-ELFF@2009-11-06-00-00-01.log"), "earlier\r\nrecord\r\n");
}

TEST_F(AccessLogTest, RequestLinesAndRefusals) {
  Change([](AccessLogSettings& settings) { settings.ScreenLoggingEnabled = true; });
  RequestLogData data;
  data.ClientAddress = "127.0.0.2";
  data.ClientPort = "40000";
  data.ClientHostName = "-";
  data.ClientCountry = "-";
  data.LocalAddress = "127.0.0.1";
  data.Method = "GET";
  data.Path = "/old";
  data.Status = "200";
  data.Version = "HTTP/1.1";
  data.UserName = "someone";

  UseFile(1);
  log_.WriteTraceLine(data);
  // The number picks the format: 1 gives the event line, 2, used further down, the W3C record. The
  // last argument is the source shown on the screen and the site in the record.
  log_.WriteRefusal(1, data, "*://Default");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule.log"),
            "< HTTP/1.1 GET: /old [127.0.0.1 <- 127.0.0.2 - - (2009-11-05 23:59:00)]\r\n"
            "! HTTP 127.0.0.2 (-) is refused due to IP/domain/country access rules (contact reverseProxy admin "
            "for access)\r\n");

  // Positions 4 and 5 add cs-username and s-sitename. The request has no target host and shows "-"
  // there. The refusal keeps the address, but shows "Guest" instead of "someone", the source as
  // the site, and 403.
  Change([](AccessLogSettings& settings) { settings.LogFieldSwitches[4] = settings.LogFieldSwitches[5] = true; });
  UseFile(2);
  log_.WriteRequestRecord(data);
  log_.WriteRefusal(2, data, "*://Default");
  log_.CloseLogFile();
  EXPECT_EQ(File("KyRP-site-rule-ELFF.log"),
            "23:59:00 127.0.0.2 someone - GET /old 200 \r\n"
            "23:59:00 127.0.0.2 Guest *://Default - - 403 \r\n");

  TStringList screen;
  screen.SetCommaText(log_.GetLogText(0).Text);
  // Two lines came from each mode. The check must stop the test on failure, since the entries are
  // indexed next.
  ASSERT_EQ(screen.Count(), 4);
  EXPECT_EQ(screen[0], "<127.0.0.2 -  HTTP/1.1 GET: /old [127.0.0.1 <- 127.0.0.2 - - (2009-11-05 23:59:00)]");
  EXPECT_EQ(screen[1].substr(0, 28), "!*://Default -  HTTP 127.0.0");
}

// Writers on several threads while the day changes: exactly one rotation,
// no line lost, none torn.
TEST_F(AccessLogTest, ConcurrentWritersRotateOnce) {
  Change([](AccessLogSettings& settings) { settings.LogFileRotationDay = 1; });
  UseFile(2);
  // The clock moves before any thread starts, so all four find the rotation due with their first
  // line and compete for it.
  SetLocalTime(clock_, 2009, 11, 6, 0, 0, 1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 300; ++i) log_.WriteAccessLog("writer" + std::to_string(w) + " line" + std::to_string(i));
    });
  }
  for (std::thread& t : writers) t.join();
  log_.CloseLogFile();
  ASSERT_EQ(Files().size(), 2u);
  const std::string rotated = File("KyRP-site-rule-ELFF@2009-11-06-00-00-01.log");
  // One header block of 4 lines and 4 times 300 records. A second rotation into this name or a
  // lost line would change the sum.
  EXPECT_EQ(std::count(rotated.begin(), rotated.end(), '\n'), 4 + 1200);
  // The search starts at 1 to pass over the header at the very beginning; a hit further on would
  // mean that a second block was written.
  EXPECT_EQ(rotated.find("#Software", 1), std::string::npos);
}

// Commands switch to a new file, or change the field list, while workers
// write records: each new file begins with the whole header block, no
// record comes among its lines, and each record has the fields of the
// block above it.
TEST_F(AccessLogTest, ConcurrentSwitchesBeginEachFileWithTheWholeHeader) {
  // This first file is opened without a header, so it stays out of the list of files checked
  // below.
  UseFile(2);
  RequestLogData data;
  data.ClientAddress = "127.0.0.2";
  data.UserName = "someone";
  data.Method = "GET";
  data.Path = "/page";
  data.Status = "200";
  std::atomic<bool> done{false};
  std::atomic<int> records{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      while (!done.load()) {
        log_.WriteRequestRecord(data);
        records.fetch_add(1);
      }
    });
  }
  std::vector<std::string> files;
  // Of the 200 commands, every fifth changes the fields and the other 160 open a new file. Waiting
  // for 8 more records each time keeps the writers from falling behind the commands.
  for (int i = 0; i < 200; ++i) {
    // Some records between two commands, so each finds writers at work.
    for (const int before = records.load(); records.load() < before + 8;) std::this_thread::yield();
    if (i % 5 == 4) {
      // Switches position 4, cs-username, on and off, so records alternate between six and five
      // fields. The file stays the same and must get a new block, or its records would no longer
      // match the one above them.
      log_.SetLogFields(i % 10 == 4 ? "false,true,true,false,true" : "false,true,true,false,false");
      continue;
    }
    files.push_back("switch-" + std::to_string(i) + ".log");
    // The second argument asks for the header block at the start of the new file. UseFile leaves
    // it out.
    log_.UpdateSettings([&](AccessLogSettings& settings) { settings.HTTPLogFileELFF = folder_.File(files.back()); },
                        true);
  }
  // Must come before the joins, as the writers loop until they see it.
  done = true;
  for (std::thread& t : writers) t.join();
  log_.CloseLogFile();

  const std::vector<std::string> directives = {"#Software: ", "#Version: ", "#Date: ", "#Fields: "};
  auto blanks = [](const std::string& line) { return std::count(line.begin(), line.end(), ' '); };
  std::vector<std::string> torn;
  for (const std::string& name : files) {
    std::vector<std::string> lines;
    std::istringstream file(File(name));
    // getline takes off the "\n" and substr the "\r" before it.
    for (std::string line; std::getline(file, line);) lines.push_back(line.substr(0, line.size() - 1));
    // A record has one blank after each field its block names; the
    // "#Fields: " line one more.
    std::ptrdiff_t fields = -1;
    bool whole = !lines.empty();
    for (size_t i = 0; whole && i < lines.size(); ++i) {
      // The first line must begin a block even if it has no "#", so a record ahead of the header
      // counts as torn.
      if (i == 0 || lines[i].rfind("#", 0) == 0) {
        for (size_t d = 0; whole && d < directives.size(); ++d) {
          whole = i + d < lines.size() && lines[i + d].rfind(directives[d], 0) == 0;
        }
        // With the five default fields the "#Fields: " line has 6 blanks and a record has 5. The
        // values of this request contain no blank, so counting is enough.
        if (whole) fields = blanks(lines[i + 3]) - 1;
        // Together with the loop's own step this moves past the four directives.
        i += 3;
      } else {
        whole = blanks(lines[i]) == fields;
      }
    }
    if (!whole) torn.push_back(name + ":\n" + File(name).substr(0, 300));
  }
  EXPECT_TRUE(torn.empty()) << torn.size() << " of " << files.size() << " files, first:\n"
                            << (torn.empty() ? std::string() : torn.front());
}

// Full batches are written with the log lock let go: they must still reach
// the file in the order they filled, so each writer's lines stay in order.
TEST_F(AccessLogTest, ConcurrentWritersKeepEachWritersOrder) {
  UseFile(2);
  constexpr int kWriters = 6;
  // 6,000 lines make 93 full batches of 64 and leave 48, which reach the file at the close.
  constexpr int kLines = 1000;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < kLines; ++i) log_.WriteAccessLog("w" + std::to_string(w) + " " + std::to_string(i));
    });
  }
  for (std::thread& t : writers) t.join();
  log_.CloseLogFile();
  std::istringstream file(File("KyRP-site-rule-ELFF.log"));
  std::vector<int> next(kWriters, 0);
  std::string line;
  int count = 0;
  while (std::getline(file, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    const size_t blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    // A line reads like "w3 17": the digits after "w" give the writer, those after the blank its
    // running number.
    const int w = std::stoi(line.substr(1, blank - 1));
    // Each writer's numbers must go up by one from 0. A line that is lost, doubled or out of order
    // fails here, at the first one that doesn't fit.
    ASSERT_EQ(std::stoi(line.substr(blank + 1)), next[static_cast<size_t>(w)]) << "writer " << w;
    ++next[static_cast<size_t>(w)];
    ++count;
  }
  // The order check can't notice lines missing at the end of a writer's run; the total does.
  EXPECT_EQ(count, kWriters * kLines);
}

}  // namespace
}  // namespace ky
