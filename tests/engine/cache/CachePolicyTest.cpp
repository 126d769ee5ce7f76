// The cache's decisions from messages alone: Cache-Control, what may be
// kept and how, conditionals and ranges on a held object, frequency levels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/cache/CachePolicy.h"
#include "engine/http/HttpDate.h"

namespace ky {
namespace {

// Builds the start of an answer: a status line with the placeholder reason X, then the header
// lines as given. Nothing is added after them, so each line in `lines` must bring its own CRLF,
// and an empty `lines` leaves the status line alone. Where a test also passes the status to
// DecideStore separately, both must name the same code.
std::string Head(const std::string& status, const std::string& lines) {
  return "HTTP/1.1 " + status + " X\r\n" + lines;
}

TEST(CachePolicyTest, CacheControlDirectivesInAnyCaseAndOrder) {
  struct Case {
    const char* lines;
    bool noStore, isPrivate, isPublic;
    // Empty stands for a max-age that is missing or no number, which is different from 0:
    // max-age=0 makes a copy stale, a missing one says nothing.
    std::optional<int64_t> maxAge;
  };
  // Directives spread over two Cache-Control lines are merged, a quoted value counts like a bare
  // one, and spaces around the equals sign are allowed. The field name must match whole, so
  // X-Cache-Control is ignored. A number too large is capped at 2147483648 (2 to the 31st) and not
  // dropped, while "abc" gives no age at all.
  const Case cases[] = {
      {"Cache-Control: max-age=600, public\r\n", false, false, true, 600},
      {"Cache-Control: Private\r\n", false, true, false, std::nullopt},
      {"cache-control: NO-STORE\r\n", true, false, false, std::nullopt},
      {"Cache-Control: public\r\nCache-Control: max-age=\"30\"\r\n", false, false, true, 30},
      {"Cache-Control: private=\"Set-Cookie\",max-age = 5\r\n", false, true, false, 5},
      {"Cache-Control: max-age=abc\r\n", false, false, false, std::nullopt},
      {"X-Cache-Control: no-store\r\n", false, false, false, std::nullopt},
      {"Cache-Control: max-age=99999999999999\r\n", false, false, false, 2147483648},
  };
  for (const Case& c : cases) {
    const CacheControl control = ParseCacheControl(Head("200", c.lines));
    EXPECT_EQ(control.noStore, c.noStore) << c.lines;
    EXPECT_EQ(control.isPrivate, c.isPrivate) << c.lines;
    EXPECT_EQ(control.isPublic, c.isPublic) << c.lines;
    // The lines are printed on failure because the whole table shares these expectations; without
    // them a failure would not tell its row.
    EXPECT_EQ(control.maxAge, c.maxAge) << c.lines;
  }
}

TEST(CachePolicyTest, StoreDecisions) {
  struct Case {
    const char* method;
    bool authorization;
    const char* status;
    const char* lines;
    bool store;
    // Rows that end at `store` leave this false. When it is set, a bare 200 is refused, and a tag,
    // a readable Last-Modified, an Expires date or a max-age gets it kept. "Last-Modified: soon"
    // is no date and so does not help.
    bool cookie = false;
  };
  const char* tagged = "ETag: \"a\"\r\n";
  // This line is enough to keep a 200 in a cookie row but not to keep a 403, which needs explicit
  // freshness such as max-age or Expires.
  const char* dated = "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n";
  const Case cases[] = {
      {"GET", false, "200", "Content-Length: 10\r\n", true},
      {"GET", false, "404", "", true},
      {"HEAD", false, "200", "Content-Length: 10\r\n", false},
      {"POST", false, "200", "", false},
      {"GET", false, "304", "", false},
      {"GET", false, "401", "", false},
      {"GET", false, "407", "", false},
      {"GET", false, "200", "Set-Cookie: a=b\r\n", false},
      {"GET", false, "200", "Cache-Control: no-store\r\n", false},
      {"GET", false, "200", "Cache-Control: Private\r\n", false},
      {"GET", true, "200", "", false},
      {"GET", true, "200", "Cache-Control: public, max-age=60\r\n", true},
      {"GET", true, "200", "Cache-Control: s-maxage=60\r\n", true},
      // A page for one user, without freshness and without validator, is
      // not kept for the next one.
      {"GET", true, "200", "Cache-Control: public\r\n", false},
      {"GET", true, "200", "Cache-Control: public\r\nETag: \"a\"\r\n", true},
      {"GET", false, "200", "", false, true},
      {"GET", false, "200", tagged, true, true},
      {"GET", false, "200", dated, true, true},
      {"GET", false, "200", "Last-Modified: soon\r\n", false, true},
      {"GET", false, "200", "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n", true, true},
      {"GET", false, "200", "Cache-Control: max-age=60\r\n", true, true},
      // A refusal only on its word.
      {"GET", false, "403", dated, false},
      {"GET", false, "403", "Cache-Control: max-age=60\r\n", true},
      {"GET", false, "403", "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n", true},
      {"GET", false, "200", "Vary: Cookie\r\n", false},
      {"GET", false, "200", "Vary: accept-encoding\r\n", true},
      {"GET", false, "200", "Vary: Accept-Encoding, User-Agent\r\n", false},
      {"GET", false, "206", "Content-Range: bytes 0-99/1000\r\n", true},
      {"GET", false, "206", "Content-Range: bytes 0-99/*\r\n", false},
      {"GET", false, "206", "Content-Type: multipart/byteranges; boundary=x\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string head = Head(c.status, c.lines);
    // The time, 45000.0, is a count of days that falls on 15 March 2023, so the Expires dates of
    // 2099 in the table lie in the future. The status goes in twice, by itself and inside the
    // head, both from the same row.
    StoreQuestion question{c.method, c.authorization, c.status, head, 45000.0, c.cookie};
    EXPECT_EQ(DecideStore(question).store, c.store)
        << c.method << " " << c.status << " " << c.lines << (c.cookie ? " (cookie)" : "");
  }
}

TEST(CachePolicyTest, PartialAnswerIsKeptAsTheWholeAnswersStatusAndHeader) {
  // The second half of a 1000-byte object. Its Content-Length of 500 describes this part, so it
  // has to be replaced by the 1000 from Content-Range before the header can stand for the whole
  // object.
  const std::string head =
      Head("206", "Content-Range: bytes 500-999/1000\r\nContent-Length: 500\r\nETag: x\r\nAge: 5\r\n");
  const StoreVerdict verdict = DecideStore({"GET", false, "206", head, 45000.0});
  ASSERT_TRUE(verdict.store);
  EXPECT_EQ(verdict.status, "200");
  // Without the Age it came with: an answer from the copy tells its own.
  EXPECT_EQ(verdict.header, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: x\r\n");
  // The tag is written without quotes here and still counts as a strong one, since it lacks the W/
  // prefix.
  EXPECT_EQ(verdict.validators.strongETag, "x");
  // The length kept for comparing is that of the whole object, not of the 500 bytes received, so
  // it can be matched against the length of a complete answer.
  EXPECT_EQ(verdict.validators.length, 1000u);
  EXPECT_FALSE(verdict.wholeEntity);
  // Both ends are inclusive: 500 to 999 is 500 bytes.
  EXPECT_EQ(verdict.first, 500u);
  EXPECT_EQ(verdict.last, 999u);
  EXPECT_EQ(verdict.size, 1000u);
}

TEST(CachePolicyTest, ExpiryFromMaxAgeThenExpiresAndModificationFromLastModified) {
  const TDateTime now = 45000.0;
  // TDateTime counts in days, so one second is 1/86400. Dividing a difference of two times by it
  // gives seconds.
  const double second = 1.0 / 86400;
  struct Case {
    const char* lines;
    // NAN marks rows where no expiry is expected, because 0 and negative numbers are real offsets
    // in this table.
    double expiryAfterNow;  // seconds; NAN: not set
  };
  // s-maxage goes before max-age, and max-age before Expires. Answers that must not be served
  // unasked expire one second before now, hence -1. Age is subtracted as it is and may go below
  // zero: 3600 - 7200 = -3600. With a Date, only the distance to Expires counts: ten minutes apart
  // in 2099 gives 600 seconds from now, and an Age of 60 leaves 540.
  const Case cases[] = {
      {"Cache-Control: max-age=600, public\r\n", 600},
      {"Cache-Control: max-age=60\r\nExpires: Thu, 01 Jan 2099 00:00:00 GMT\r\n", 60},
      {"Cache-Control: s-maxage=30, max-age=60\r\n", 30},
      // Never served without asking the server.
      {"Cache-Control: no-cache\r\n", -1},
      {"Cache-Control: max-age=10000, no-cache\r\n", -1},
      {"Cache-Control: max-age=0\r\n", -1},
      {"Pragma: no-cache\r\nCache-Control: max-age=600\r\n", -1},
      // The Age it came with is spent of its freshness.
      {"Cache-Control: max-age=3600\r\nAge: 7200\r\n", -3600},
      {"Cache-Control: max-age=600\r\nAge: 100\r\n", 500},
      {"Cache-Control: max-age=600\r\nAge: soon\r\n", 600},
      // Expires counts from the origin's own Date; one not after it, or
      // that is no HTTP date, is stale.
      {"Date: Thu, 01 Jan 2099 00:00:00 GMT\r\nExpires: Thu, 01 Jan 2099 00:10:00 GMT\r\n", 600},
      {"Date: Thu, 01 Jan 2099 00:00:00 GMT\r\nExpires: Thu, 01 Jan 2099 00:10:00 GMT\r\nAge: 60\r\n", 540},
      {"Date: Thu, 01 Jan 2099 00:00:00 GMT\r\nExpires: Thu, 01 Jan 2099 00:00:00 GMT\r\n", -1},
      {"Date: Thu, 01 Jan 2099 01:00:00 GMT\r\nExpires: Thu, 01 Jan 2099 00:00:00 GMT\r\n", -1},
      {"Expires: Thu, 01 Jan 2099 00:00:00 UTC\r\n", -1},
      {"Expires: Thu,  01 Jan 2099 00:00:00 GMT\r\n", -1},
      {"Expires: Thu, 01 Jan 2099 00.00.00 GMT\r\n", -1},
      {"Expires: 0\r\n", -1},
      {"", NAN},
      {"Age: 30\r\n", NAN},
  };
  for (const Case& c : cases) {
    const std::string head = Head("200", c.lines);
    const StoreVerdict verdict = DecideStore({"GET", false, "200", head, now});
    // NAN compares unequal even to itself, so it has to be tested with isnan; an EXPECT_NEAR
    // against it would fail.
    if (std::isnan(c.expiryAfterNow)) {
      // An expiry of exactly 0 is how the verdict says that none was set.
      EXPECT_EQ(verdict.expiry, 0) << c.lines;
    } else {
      // A fraction such as 600/86400 has no exact binary form, so the result is compared within a
      // hundredth of a second.
      EXPECT_NEAR((verdict.expiry - now) / second, c.expiryAfterNow, 0.01) << c.lines;
    }
  }
  const std::string expires = Head("200", "Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n");
  // Without a Date line, Expires is taken as the moment itself, turned from GMT into local time
  // like the other times in the verdict. The tolerance is in days here, about 0.09 milliseconds.
  EXPECT_NEAR(DecideStore({"GET", false, "200", expires, now}).expiry, UtcToLocal(*RFCToDateTime("Thu, 01 Jan 2099 00:00:00 GMT")), 1e-9);
  // The copy counts as written when the origin made it.
  EXPECT_NEAR((now - DecideStore({"GET", false, "200", Head("200", "Age: 30\r\n"), now}).written) / second, 30, 0.01);
  // Without an Age nothing is subtracted from now, so the comparison can be exact.
  EXPECT_EQ(DecideStore({"GET", false, "200", Head("200", ""), now}).written, now);
  const std::string modified = Head("200", "Last-Modified: Tue, 08 Dec 2009 18:00:00 GMT\r\n");
  // 40155.75 is 8 December 2009 at 18:00, as .75 of a day is 18 hours.
  EXPECT_NEAR(DecideStore({"GET", false, "200", modified, now}).modified, UtcToLocal(40155.75), 1e-9);
  // This head has no Last-Modified, so the modification time falls back to now.
  EXPECT_EQ(DecideStore({"GET", false, "200", expires, now}).modified, now);
}

// Read from a kept header too (no status line), so a copy read back from
// disk knows it as well.
TEST(CachePolicyTest, CopiesThatMustAlwaysBeConfirmed) {
  const std::pair<const char*, bool> cases[] = {
      {"Cache-Control: no-cache\r\n", true},
      {"Cache-Control: max-age=600, No-Cache\r\n", true},
      {"Cache-Control: s-maxage=0, max-age=600\r\n", true},
      {"Cache-Control: max-age=0\r\n", true},
      {"Pragma: no-cache\r\n", true},
      {"Content-Type: text/html\r\nPragma: x, No-Cache\r\n", true},
      {"Cache-Control: max-age=600\r\n", false},
      {"Cache-Control: must-revalidate\r\n", false},
      {"X-Pragma: no-cache\r\nX-Cache-Control: no-cache\r\n", false},
      {"", false},
  };
  for (const auto& [lines, always] : cases) EXPECT_EQ(RequiresValidation(lines), always) << lines;
}

// An answer shows the held entity unchanged only by a validator both carry.
TEST(CachePolicyTest, SameEntityOnlyByAValidatorBothCarry) {
  const std::string date = "Last-Modified: Mon, 07 Dec 2026 10:00:00 GMT\r\n";
  // One second later than `date`, the smallest step an HTTP date can show, which already makes
  // another entity.
  const std::string later = "Last-Modified: Mon, 07 Dec 2026 10:00:01 GMT\r\n";
  struct Case {
    std::string held;
    uint64_t heldLength;
    std::string answer;
    uint64_t answerLength;
    bool same;
  };
  // Equal strong tags settle it even with lengths 10 and 20. Different strong tags, or a strong
  // tag on one side alone, mean another entity although the dates agree. With no strong tag on
  // either side, the dates must be readable and equal and the lengths known and equal; 0 stands
  // for an unknown length.
  const Case cases[] = {
      {"ETag: \"a\"\r\n", 10, "ETag: \"a\"\r\n", 20, true},
      {"ETag: \"a\"\r\n" + date, 10, "ETag: \"b\"\r\n" + date, 10, false},
      {"ETag: \"a\"\r\n", 10, "", 10, false},
      {date, 10, "ETag: \"a\"\r\n" + date, 10, false},
      {date, 10, date, 10, true},
      {"ETag: W/\"a\"\r\n" + date, 10, "ETag: W/\"b\"\r\n" + date, 10, true},  // weak tags promise nothing
      {date, 10, date, 11, false},
      {date, 10, date, 0, false},  // a length not known
      {date, 10, later, 10, false},
      {"Last-Modified: soon\r\n", 10, "Last-Modified: soon\r\n", 10, false},
      {"", 10, "", 10, false},  // two answers without validator are two entities
      {"ETag: W/\"a\"\r\n", 10, "ETag: W/\"a\"\r\n", 10, false},
  };
  for (const Case& c : cases) {
    // The held side is read from bare header lines and the answer from a head with a status line,
    // so ReadValidators has to cope with both.
    EXPECT_EQ(SameEntity(ReadValidators(c.held, c.heldLength), ReadValidators(Head("200", c.answer), c.answerLength)),
              c.same)
        << c.held << " | " << c.answer;
  }
}

TEST(CachePolicyTest, ConditionalAndRangeAnswersFromAHeldObject) {
  // The object was modified at 2009-12-08 18:00:00 GMT.
  const TDateTime modified = UtcToLocal(40155.75);
  // Exactly the object's modification time, the boundary of both conditions: If-Modified-Since
  // gives 304 because nothing is newer, and If-Unmodified-Since passes and gives 200. One second
  // earlier turns these into 200 and 412.
  const char* same = "Tue, 08 Dec 2009 18:00:00 GMT";
  const char* earlier = "Tue, 08 Dec 2009 17:59:59 GMT";
  struct Case {
    bool head;
    const char* range;
    const char* ifModifiedSince;
    const char* ifUnmodifiedSince;
    int status;
    // `length` is the number of body bytes to send from `first`, and `contentLength` is what the
    // header announces. They part for HEAD, which sends 0 bytes but still announces 1000, or 100
    // for the range 0-99.
    uint64_t first, length, contentLength;
    const char* contentRange;
  };
  // An end past the object is cut to its last byte, so 0-1000 becomes 0-999. "-10" means the last
  // ten bytes, 1000 - 10 = 990 onwards. A start beyond the end gives 416 with the size alone.
  // Several ranges, or one that cannot be read, are answered with the whole object and 200.
  const Case cases[] = {
      {false, "", "", "", 200, 0, 1000, 1000, ""},
      {true, "", "", "", 200, 0, 0, 1000, ""},
      {false, "", same, "", 304, 0, 0, 0, ""},
      {false, "", earlier, "", 200, 0, 1000, 1000, ""},
      {false, "", "", earlier, 412, 0, 0, 0, ""},
      {false, "", "", same, 200, 0, 1000, 1000, ""},
      {false, "bytes=0-99", "", "", 206, 0, 100, 100, "bytes 0-99/1000"},
      {false, "bytes=0-1000", "", "", 206, 0, 1000, 1000, "bytes 0-999/1000"},
      {false, "bytes=990-", "", "", 206, 990, 10, 10, "bytes 990-999/1000"},
      {false, "bytes=-10", "", "", 206, 990, 10, 10, "bytes 990-999/1000"},
      {false, "bytes=1001-1005", "", "", 416, 0, 0, 0, "bytes */1000"},
      {true, "bytes=0-99", "", "", 206, 0, 0, 100, "bytes 0-99/1000"},
      {false, "bytes=0-1,5-6", "", "", 200, 0, 1000, 1000, ""},
      {false, "bytes=x", "", "", 200, 0, 1000, 1000, ""},
  };
  for (const Case& c : cases) {
    const CacheAnswerPlan plan =
        PlanCacheAnswer({c.head, c.range, c.ifModifiedSince, c.ifUnmodifiedSince}, "200", modified, 1000);
    const std::string what = std::string(c.range) + "|" + c.ifModifiedSince + "|" + c.ifUnmodifiedSince;
    EXPECT_EQ(plan.status, c.status) << what;
    EXPECT_EQ(plan.first, c.first) << what;
    EXPECT_EQ(plan.length, c.length) << what;
    EXPECT_EQ(plan.contentLength, c.contentLength) << what;
    EXPECT_EQ(plan.contentRange, c.contentRange) << what;
  }
  // A kept 404 answers as it stands, whatever the range.
  EXPECT_EQ(PlanCacheAnswer({false, "bytes=0-9", "", ""}, "404", modified, 50).status, 404);
}

TEST(CachePolicyTest, CompletionAsksForWhatIsNotHeld) {
  // The 500 bytes held are 0 to 499, so the first missing one is 500. With nothing held there is
  // no range to ask for, and the string is empty.
  EXPECT_EQ(CompletionRange(500), "bytes=500-");
  EXPECT_EQ(CompletionRange(0), "");
  const std::string date = "Mon, 07 Dec 2026 10:00:00 GMT";
  // If-Range names a strong tag, else a date; a weak tag or no validator
  // gives nothing (the object is fetched whole).
  EXPECT_EQ(CompletionValidator("ETag: \"a1\"\r\nLast-Modified: " + date + "\r\n"), "\"a1\"");
  EXPECT_EQ(CompletionValidator("ETag: W/\"a1\"\r\nLast-Modified: " + date + "\r\n"), date);
  EXPECT_EQ(CompletionValidator("ETag: W/\"a1\"\r\n"), "");
  EXPECT_EQ(CompletionValidator("Last-Modified: soon\r\n"), "");

  // The held entity: 500 of 1000 bytes, with a tag and a date.
  const std::string held = "ETag: \"a1\"\r\nLast-Modified: " + date + "\r\nContent-Type: text/plain\r\n";
  const std::string sameValidators = "ETag: \"a1\"\r\nLast-Modified: " + date + "\r\n";
  struct Case {
    const char* status;
    std::string lines;
    bool continues;
  };
  // To be joined to the 500 held bytes, the answer must be a 206 with a single Content-Range that
  // starts at 500, runs to 999 and names 1000 as the size. gzip is refused as either encoding,
  // since its bytes would not fit behind the held ones; identity and plain chunked are accepted.
  // The last row fails although the tag matches, because the held Last-Modified is missing from
  // the answer.
  const Case cases[] = {
      {"206", "Content-Range: bytes 500-999/1000\r\n" + sameValidators, true},
      {"206", "Content-Range: bytes 500-999/1000\r\nContent-Encoding: identity\r\n" + sameValidators, true},
      {"200", sameValidators, false},
      {"206", "Content-Range: bytes 400-999/1000\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-998/1000\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-1199/1200\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-999/1000\r\nContent-Range: bytes 500-999/1000\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-999/1000\r\nContent-Encoding: gzip\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-999/1000\r\nTransfer-Encoding: Chunked\r\n" + sameValidators, true},
      {"206", "Content-Range: bytes 500-999/1000\r\nTransfer-Encoding: gzip, chunked\r\n" + sameValidators, false},
      {"206", "Content-Range: bytes 500-999/1000\r\nETag: \"b2\"\r\nLast-Modified: " + date + "\r\n", false},
      {"206", "Content-Range: bytes 500-999/1000\r\nETag: \"a1\"\r\n", false},
  };
  for (const Case& c : cases) {
    const std::string answer = std::string("HTTP/1.1 ") + c.status + " X\r\n" + c.lines;
    // 500 is the number of bytes held and 1000 the size of the whole object; the Content-Range is
    // checked against both.
    EXPECT_EQ(ContinuesHeldEntity(c.status, answer, held, 500, 1000), c.continues) << answer;
  }
  // Nothing to compare with: never the same entity.
  EXPECT_FALSE(ContinuesHeldEntity("206", "HTTP/1.1 206 X\r\nContent-Range: bytes 500-999/1000\r\n",
                                   "Content-Type: text/plain\r\n", 500, 1000));
}

TEST(CachePolicyTest, FrequencyLevelsByExtension) {
  // Each entry is a list of extensions separated by spaces, then a star and the level they share.
  const std::vector<std::string> standard = {"folder htm html css js php php3 php4 pl rb asp aspx py cfm cfc jsp*60",
                                             "gif jpg png bmp mp2 mp3 aiff wmv wma avi flv swf class txt*3600"};
  struct Case {
    std::vector<std::string> entries;
    const char* extension;
    const char* level;
  };
  // Extensions match whole and in any case: "HTML" finds html, but "j*" is the extension j with an
  // empty level, not a wildcard for js. No match, or an entry without a star, gives "0". The level
  // is returned as the text behind the star, unchecked, so it may be empty or "x".
  const Case cases[] = {
      {standard, "HTML", "60"},
      {standard, "folder", "60"},
      {standard, "png", "3600"},
      {standard, "zip", "0"},
      {{"js*60"}, "js", "60"},
      {{"js 60"}, "js", "0"},
      {{"js*"}, "js", ""},
      {{"j*"}, "js", "0"},
      {{"a b*x"}, "b", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFrequencyLevel(c.extension, c.entries), c.level) << c.extension;
}

}  // namespace
}  // namespace ky
