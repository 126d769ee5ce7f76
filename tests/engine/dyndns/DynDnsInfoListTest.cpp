// The domain list, [DynamicDNS] in Ky.ini and the status lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "DynDnsTestFixture.h"
#include "common/RecordTexts.h"

namespace ky {
namespace {

using test::DynDnsTest;
using Lines = std::vector<std::string>;

// Exercises the domain list through its public calls, first in memory, then by way of Ky.ini and
// back, and last through the status lines a reader polls. Each test makes its list with MakeList,
// which replaces the one before. The save test also needs the fake provider and the fixture's
// loop, because setting an account starts a request that finishes only while WaitIdle runs the
// loop. To prove that data came from disk it drops the list, frees the ini cache and then builds a
// new list.
TEST_F(DynDnsTest, NamesAreExactAndTheFirstOfTwoIsMeant) {
  dynDNSInfoList& list = MakeList();
  list.AddDomain("Home.example");
  list.AddDomain("home.example");
  list.AddDomain("Home.example");
  EXPECT_EQ(list.GetDomainNames().Items(), (Lines{"Home.example", "home.example", "Home.example"}));
  // Nothing is sent for these: no account.
  list.SetParameters("Home.example", "", "10.1.1.1", false, "1", "");
  EXPECT_EQ(list.GetManualIP("Home.example"), "10.1.1.1");
  EXPECT_EQ(list.GetType("Home.example"), "1");
  // Index 2 is the second "Home.example"; the settings went to index 0 alone, so its address is
  // still empty.
  EXPECT_EQ(list.Domains()[2]->manualAddress, "");
  EXPECT_EQ(list.GetManualIP("home.example"), "");
  list.DeleteDomain("HOME.example");  // no such name: nothing
  // Removes only index 0, so the later domain of the same name moves into reach of lookups by
  // name.
  list.DeleteDomain("Home.example");
  EXPECT_EQ(list.GetDomainNames().Items(), (Lines{"home.example", "Home.example"}));
  EXPECT_EQ(list.GetManualIP("Home.example"), "");  // the second one now
  // A name no domain bears fails; so does a value the file cannot hold.
  EXPECT_THROW(list.GetUserName("nothere"), std::out_of_range);
  EXPECT_THROW(list.GetStatus("nothere"), std::out_of_range);
  EXPECT_THROW(list.SetParameters("nothere", "", "", false, "0", ""), std::out_of_range);
  EXPECT_THROW(list.SetParameters("home.example", "a\r\nb", "", false, "0", ""), std::invalid_argument);
  EXPECT_THROW(list.AddDomain("x\ny"), std::invalid_argument);
  // The refused SetParameters call above must have stored nothing: the user name is still empty,
  // not "a" or a part of it.
  EXPECT_EQ(list.GetUserName("home.example"), "");
  // A type that is no number is 0.
  list.SetParameters("home.example", "", "", true, "abc", "");
  EXPECT_EQ(list.GetType("home.example"), "0");
  EXPECT_TRUE(list.GetAutoDetectIP("home.example"));
}

TEST_F(DynDnsTest, SettingsSurviveSaveAndLoad) {
  ASSERT_GT(provider_.Port(), 0);
  ProvidersAtFake();
  // The empty query part lets the rule answer for whichever host name is sent; "good" is what
  // gives one.example its last update time.
  provider_.SetScenario({{"/nic/update", "", 200, "good 4.3.2.1", ""}});
  {
    dynDNSInfoList& list = MakeList();
    list.AddDomain("one.example");
    // The password holds "=" and a space, so the reload also shows that a value is not cut at a
    // second "=".
    list.SetParameters("one.example", "user one", "4.3.2.1", false, "0", "se=cret word");
    list.AddDomain("two.example");
    list.SetParameters("two.example", "user two", "", true, "1", "x");
    list.AddDomain("three.example");
    ASSERT_TRUE(WaitIdle());
    list.UpdateAddress("8.8.4.4", false);
    ASSERT_TRUE(WaitIdle());
    // The last index is deleted, so domains 0 and 1 keep their key numbers for the checks below.
    list.DeleteDomain("three.example");  // its keys stay; DomainCount hides them
  }
  const TMemIniFile disk = DiskIni();
  EXPECT_EQ(disk.ReadString("DynamicDNS", "DomainCount", ""), "2");
  EXPECT_EQ(disk.ReadString("DynamicDNS", "Domain Name 2", ""), "three.example");
  EXPECT_EQ(disk.ReadString("DynamicDNS", "Password 0", ""), ScrambleText("se=cret word"));
  EXPECT_EQ(disk.ToText().find("se=cret"), std::string::npos);
  EXPECT_EQ(disk.ReadString("DynamicDNS", "Auto Detect IP 1", ""), "1");
  EXPECT_EQ(disk.ReadString("DynamicDNS", "Manual IP 0", ""), "4.3.2.1");
  struct stat st{};
  ASSERT_EQ(::stat(KyIniPath().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const double lastUpdate = list_->FindDomain("one.example")->lastUpdate;
  EXPECT_NE(lastUpdate, 0);
  // Taken from the live list, as a type-1 request that cannot reach its host may change the port.
  // The reload must give the same one.
  const std::string port = list_->ProviderPort();
  list_.reset();
  FreeIniFiles();  // read back from disk
  dynDNSInfoList& loaded = MakeList();
  EXPECT_EQ(loaded.GetDomainNames().Items(), (Lines{"one.example", "two.example"}));
  EXPECT_EQ(loaded.GetUserName("one.example"), "user one");
  EXPECT_EQ(loaded.GetPassword("one.example"), "se=cret word");
  EXPECT_EQ(loaded.GetType("two.example"), "1");
  EXPECT_TRUE(loaded.GetAutoDetectIP("two.example"));
  EXPECT_FALSE(loaded.GetAutoDetectIP("one.example"));
  EXPECT_EQ(loaded.GetManualIP("one.example"), "4.3.2.1");
  // The time has been through text, so it is compared with a tolerance: 1e-9 of a day is under 0.1
  // ms.
  EXPECT_NEAR(loaded.FindDomain("one.example")->lastUpdate, lastUpdate, 1e-9);
  EXPECT_EQ(loaded.CurrentAddress(), "8.8.4.4");
  EXPECT_EQ(loaded.PreviousAddress(), "8.8.4.4");
  EXPECT_EQ(loaded.ProviderPort(), port);
  EXPECT_TRUE(loaded.FindDomain("one.example")->statusLines.Empty());  // not kept in the file
}

TEST_F(DynDnsTest, DefaultsWithoutASection) {
  dynDNSInfoList& list = MakeList();
  EXPECT_TRUE(list.Domains().empty());
  EXPECT_EQ(list.ProviderPort(), "8245");
  EXPECT_EQ(list.CurrentAddress(), "");
  EXPECT_FALSE(list.RetryFlag());
  list.AddDomain("new.example");
  const auto& domain = *list.Domains()[0];
  EXPECT_EQ(domain.providerType, 0);
  EXPECT_FALSE(domain.autoDetect);
  EXPECT_EQ(domain.manualAddress, "");
  EXPECT_EQ(domain.lastReadStamp, "0");
  EXPECT_EQ(domain.lastUpdate, 0);
  // Saved at once, with the provider hosts as settings.
  const TMemIniFile disk = DiskIni();
  EXPECT_EQ(disk.ReadString("DynamicDNS", "DomainCount", ""), "1");
  EXPECT_EQ(disk.ReadString("DynamicDNS", "DynDNSUpdateHost", ""), dynDNSInfoList::kDefaultType0Host);
  EXPECT_EQ(disk.ReadString("DynamicDNS", "NoIPUpdateHost", ""), dynDNSInfoList::kDefaultType1Host);
}

TEST_F(DynDnsTest, StatusLinesAreReadOnceAndCapped) {
  dynDNSInfoList& list = MakeList();
  list.AddDomain("s.example");
  auto* domain = list.FindDomain("s.example");
  EXPECT_EQ(list.GetStatus("s.example"), "");
  list.AddStatusLine(domain, ">one, two");
  list.AddStatusLine(domain, std::string(dynDNSInfoList::kNoChangeLine));
  list.AddStatusLine(domain, std::string(dynDNSInfoList::kNoChangeLine));  // collapses
  // Comma text quotes both lines since they contain spaces, and the comma inside the first does
  // not split it.
  EXPECT_EQ(list.GetStatus("s.example"), "\">one, two\",\">No change in DNS status\"");
  EXPECT_EQ(list.GetStatus("s.example"), "");  // read already
  list.AddStatusLine(domain, ">three");
  list.AddStatusLine(domain, std::string(dynDNSInfoList::kNoChangeLine));  // another line between: a new one
  TStringList read;
  // Parsing the answer back compares the lines themselves, whatever quoting they were given.
  read.SetCommaText(list.GetStatus("s.example"));
  EXPECT_EQ(read.Items(), (Lines{">three", ">No change in DNS status"}));
  // Rewinds reading to the oldest line kept: the two read first and the two read after them make
  // 4.
  list.ResetStatus("s.example");
  read.SetCommaText(list.GetStatus("s.example"));
  EXPECT_EQ(read.Count(), 4);
  list.AddStatusLine(nullptr, ">nowhere");  // no domain: nothing

  ASSERT_EQ(domain->statusLines.Count(), 4);
  // 4 lines and 997 more make 1001, which is the cap, so nothing has been dropped yet.
  for (int i = 0; i < 997; ++i) list.AddStatusLine(domain, ">n" + std::to_string(i));
  EXPECT_EQ(domain->statusLines.Count(), 1001);
  EXPECT_NE(domain->statusLines[0].find("*>one, two"), std::string::npos);
  // One line over the cap pushes out the oldest, and the former second line becomes index 0.
  list.AddStatusLine(domain, ">last");
  EXPECT_EQ(domain->statusLines.Count(), 1001);
  EXPECT_NE(domain->statusLines[0].find("*>No change in DNS status"), std::string::npos);
}

}  // namespace
}  // namespace ky
