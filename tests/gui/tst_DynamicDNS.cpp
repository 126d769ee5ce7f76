// The Dynamic DNS page: what the engine's answers put into the list and the
// controls, the exact requests of each action, the pending-domain question,
// the checks before saving and the prompt's filter (stub); and the real
// engine's updater against the fake provider on loopback.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>

#include "GuiTestSupport.h"
#include "gui/AdminClient.h"
#include "gui/DynamicDNSPage.h"
#include "gui/MainForm.h"
#include "gui/NameForm.h"

using namespace ky;
using namespace kytest;

namespace {

// Takes the rows in the order the list holds them, so a comparison with the result checks the
// sorting as well as the names.
QStringList ListTexts(const QListWidget& list) {
  QStringList texts;
  for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
  return texts;
}

// Walks the document block by block, one block for each line. An empty document still has one
// empty block, so without the test for empty text a cleared status would count as one line.
QStringList StatusLines(const QTextEdit& edit) {
  QStringList lines;
  for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next())
    if (!block.text().isEmpty()) lines << block.text();
  return lines;
}

// Enabled state of the account controls and labels, the save button and
// the manual address: "1" or "0" each, in that order.
QString Enabled(const TDynamicDNSPage& page) {
  // Ten flags in two groups: eight for the account controls and the save button, two for the
  // manual address. With "11111111 00" the account can be edited and the address cannot.
  QString text;
  // The element type is spelled out because the widgets are of different classes, and a plain
  // braced list of mixed pointers has no common type to deduce.
  for (const QWidget* control : std::initializer_list<const QWidget*>{
           page.UserNameLabel, page.UserName, page.PasswordLabel, page.Password, page.DynamicDNSTypeLabel,
           page.DynamicDNSTypeComboBox, page.AutoDetectWANIPCheckbox, page.SaveDNSBtn})
    text += control->isEnabled() ? '1' : '0';
  text += ' ';
  text += page.ManualDynDNSIPLabel->isEnabled() ? '1' : '0';
  text += page.ManualDynDNSIPEdit->isEnabled() ? '1' : '0';
  return text;
}

// The settings answered for each domain unless a test replaces them. The values are all text,
// flags and numbers included. dynDNSStatus is a comma-separated list of quoted lines, here two,
// and each must arrive in the status box without its quotes.
const QVariantMap kParameters = {{"userName", "me"},
                                 {"password", "pw"},
                                 {"dynamicDNSType", "1"},
                                 {"autoDetectWANIP", "false"},
                                 {"manualDYNDNSEnabled", "198.51.100.7"},
                                 {"dynDNSStatus", "\">Connecting to server...\",\"!Server returned: badauth\""}};

}  // namespace

// Each test drives the page directly and then compares the requests recorded by the stub, the
// boxes recorded by the desktop and the state of the controls. Qt Test runs init and cleanup
// around every test function and every data row, so no row sees another's window or requests.
class DynamicDNSTest : public QObject {
  Q_OBJECT

 private slots:
  // The session has to be up before the window is built, and the stub's answers are set before a
  // test shows the page, which is when it asks for them.
  void init() {
    QVERIFY(session_.Start());
    main_ = std::make_unique<TMorwickGUIMainForm>();
    // The global pointer is set by hand to the window this test owns; cleanup clears it again.
    MorwickGUIMainForm = main_.get();
    // With the timer running, a tick could slip its own requests in between those a test counts.
    // statusRefresh calls the tick by hand instead.
    main_->Timer->stop();
    page_ = main_->DynamicDNSPage;
    // Neither sorted nor in one case, on purpose: the page must show a, b, C, while a plain
    // comparison of character codes would put C.example first.
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_DOMAINS", {{"dynamicDNSDomainList", "b.example,a.example,C.example"}});
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_PARAMETERS", kParameters);
    for (const char* command : {"ADD_DYN_DNS_DOMAIN", "DELETE_DYN_DNS_DOMAIN"})
      session_.stub->SetAnswer(command, {{"result", "true"}});
    // Saving and refreshing answer with different lines, so a test can tell from the status box
    // which of the two requests brought the text.
    session_.stub->SetAnswer("SET_DYNAMIC_DNS_PARAMETERS", {{"dynDNSStatus", "\">Your IP is initially set to 10.0.0.1\""}});
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_STATUS", {{"dynDNSStatus", "\"<Server returned: good 10.0.0.1\""}});
  }
  // Undone in reverse order: the global pointer is cleared before its window is deleted, and the
  // window goes before the session stops. Qt Test calls this after a failed test too.
  void cleanup() {
    MorwickGUIMainForm = nullptr;
    main_.reset();
    session_.Stop();
  }

  // Shown: the names sorted without regard to case, the last one selected
  // and its settings read into the controls.
  void showLoadsLastDomain_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("autoDetect");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("enabled");
    // Type "1" selects entry 1, and with detection off the stored address is shown and can be
    // edited.
    QTest::newRow("No-IP, manual address") << "1" << "false" << 1 << "198.51.100.7" << "11111111 11";
    QTest::newRow("DynDNS, detected address") << "0" << "true" << 0 << "" << "11111111 00";
    // A type that is not a number falls back to entry 0, and "TRUE" does not count as "true", so
    // the manual address stays open.
    QTest::newRow("type no number") << "x" << "TRUE" << 0 << "198.51.100.7" << "11111111 11";
  }
  void showLoadsLastDomain() {
    QFETCH(QString, type);
    QFETCH(QString, autoDetect);
    QFETCH(int, index);
    QFETCH(QString, manual);
    QFETCH(QString, enabled);
    // Changes a copy, since kParameters is shared by the other tests.
    QVariantMap parameters = kParameters;
    parameters["dynamicDNSType"] = type;
    parameters["autoDetectWANIP"] = autoDetect;
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_PARAMETERS", parameters);
    page_->TabSheetDynamicDNSShow();
    // Exactly two requests: filling the list must not read the settings of every domain it passes,
    // only those of the one finally selected.
    QCOMPARE(session_.stub->Described(),
             QStringList({"GET_DYNAMIC_DNS_DOMAINS", "GET_DYNAMIC_DNS_PARAMETERS dynamicDNSDomainName=C.example"}));
    QCOMPARE(ListTexts(*page_->DynamicDNSDomainsListView), QStringList({"a.example", "b.example", "C.example"}));
    QCOMPARE(page_->DynamicDNSDomainsListView->currentItem()->text(), QString("C.example"));
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string("C.example"));
    QCOMPARE(page_->CurrentDynDNSDomainLabel->text(), QString("C.example"));
    QCOMPARE(page_->UserName->text() + "|" + page_->Password->text(), QString("me|pw"));
    QCOMPARE(page_->DynamicDNSTypeComboBox->currentIndex(), index);
    // For the "TRUE" row both sides are false, so the row passes only if the page compares with
    // regard to case.
    QCOMPARE(page_->AutoDetectWANIPCheckbox->isChecked(), autoDetect == "true");
    // The "true" of another case is no "true": the box is off.
    QCOMPARE(page_->ManualDynDNSIPEdit->text(), manual);
    QCOMPARE(Enabled(*page_), enabled);
    // The comma between the quoted entries splits them and the quotes go, while the leading > and
    // ! stay part of the text.
    QCOMPARE(StatusLines(*page_->DynDNSStatus),
             QStringList({">Connecting to server...", "!Server returned: badauth"}));
    QVERIFY(session_.desktop->Boxes.empty());
  }

  // No domains: every setting off. A long name is shown by its end. The
  // texts of the page.
  void emptyListLongNameAndTexts() {
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_DOMAINS", {{"dynamicDNSDomainList", ""}});
    page_->TabSheetDynamicDNSShow();
    QCOMPARE(Enabled(*page_), QString("00000000 00"));
    // With nothing to select, no settings are asked for.
    QCOMPARE(session_.stub->Described(), QStringList{"GET_DYNAMIC_DNS_DOMAINS"});

    // The name has 33 characters. The label keeps the last 23 and puts three dots before them,
    // which makes the 26 checked below.
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_DOMAINS", {{"dynamicDNSDomainList", "a-very-long-host-name.example.org"}});
    page_->TabSheetDynamicDNSShow();
    QCOMPARE(page_->CurrentDynDNSDomainLabel->text(), QString("...g-host-name.example.org"));
    QCOMPARE(page_->CurrentDynDNSDomainLabel->text().size(), 26);

    QCOMPARE(main_->PageControlServer->tabText(2), QString("Dynamic DNS"));
    QCOMPARE(page_->AddDynDNSDomainButton->text() + "|" + page_->AddDynDNSDomainButton->toolTip(),
             QString("Add|Add a domain registered in a dynamic DNS service provider"));
    QCOMPARE(page_->RemoveDynDNSDomainButton->text() + "|" + page_->RemoveDynDNSDomainButton->toolTip(),
             QString("Remove|Remove the selected domain from being updated"));
    // A single & in a button's text marks a shortcut letter in Qt, so the text needs && to show
    // one. The tooltip is compared with a plain &.
    QCOMPARE(page_->SaveDNSBtn->text() + "|" + page_->SaveDNSBtn->toolTip(),
             QString("Apply && Save|Apply & Save your dynamic DNS settings"));
    QCOMPARE(page_->AutoDetectWANIPCheckbox->text() + "|" + page_->AutoDetectWANIPCheckbox->toolTip(),
             QString("Auto-detect WAN IP|Check this if you wish to serve outside your LAN from within a private "
                     "network"));
    QCOMPARE(page_->DynamicDNSTypeLabel->text() + page_->UserNameLabel->text() + page_->PasswordLabel->text() +
                 page_->ManualDynDNSIPLabel->text(),
             QString("Provider:Username:Password:Manual IP:"));
    QStringList groups;
    // The search goes through all levels below the page, so a group box added anywhere on it
    // changes this list.
    for (const QGroupBox* group : page_->findChildren<QGroupBox*>()) groups << group->title();
    QCOMPARE(groups, QStringList({"Selected Domain", "Status:"}));
    QCOMPARE(page_->DynamicDNSTypeComboBox->count(), 2);
    // The manual address takes digits and dots, typed or pasted.
    page_->ManualDynDNSIPEdit->setEnabled(true);
    page_->ManualDynDNSIPEdit->clear();
    // The letter, the space and the slash are dropped one by one as they are typed, and what
    // remains is 10.0.0.1.
    QTest::keyClicks(page_->ManualDynDNSIPEdit, "1a0.0 .0/.1");
    QCOMPARE(page_->ManualDynDNSIPEdit->text(), QString("10.0.0.1"));
    page_->ManualDynDNSIPEdit->clear();
    // insert validates its result as a paste does, so this covers text that arrives in one piece.
    // With no character allowed, the field stays empty.
    page_->ManualDynDNSIPEdit->insert("abc");
    QCOMPARE(page_->ManualDynDNSIPEdit->text(), QString());
  }

  // Add: the prompt's filter, a name already there in another case, the
  // engine's refusal, and a new domain waiting for its settings.
  void addDomain() {
    page_->TabSheetDynamicDNSShow();
    // The number of requests so far serves as a bookmark: Described(shown) lists only those sent
    // after it. The other tests use the same pattern.
    const qsizetype shown = session_.stub->Requests().size();
    QStringList typed;
    // One answer for each prompt, taken from the front. A further prompt would find the list
    // empty, so it must be refilled before the next Add.
    QStringList answers{"A.EXAMPLE", "new.example"};
    // Stands in for the user while the prompt is open. It captures the local lists by reference,
    // so it may only run while this test does.
    session_.desktop->OnDialog = [&](QDialog& dialog) {
      // The cast is unchecked and holds only because Add opens no other kind of dialog here.
      auto& prompt = static_cast<TNameForm&>(dialog);
      QTest::keyClicks(prompt.NameEdit, "x y:z/*-._9");
      typed << prompt.windowTitle() + "|" + prompt.NameEdit->text();
      prompt.NameEdit->setText(answers.takeFirst());
      // Return closes the prompt as a user would, so its result is set by the time it is read
      // below.
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
    QCOMPARE(session_.desktop->Boxes[0].Text,
             std::string("The domain A.EXAMPLE already exists. Please either delete or modify it."));
    // A.EXAMPLE matches a.example in the list, so the page refuses it by itself and the engine is
    // not asked.
    QCOMPARE(session_.stub->Described(shown), QStringList());

    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(typed, QStringList({"Enter Dynamic DNS Domain Name|xyz*-._9", "Enter Dynamic DNS Domain Name|xyz*-._9"}));
    // Only the addition is sent. The settings of the new domain are not requested, as none have
    // been entered yet.
    QCOMPARE(session_.stub->Described(shown), QStringList{"ADD_DYN_DNS_DOMAIN dynamicDNSDomainName=new.example"});
    QCOMPARE(ListTexts(*page_->DynamicDNSDomainsListView),
             QStringList({"a.example", "b.example", "C.example", "new.example"}));
    QVERIFY(page_->NewDomainPending);
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string("new.example"));
    QCOMPARE(page_->CurrentDynDNSDomainLabel->text(), QString("new.example"));
    // Joined into one text, which is empty only if all four are. An empty currentText means that
    // no provider is chosen.
    QCOMPARE(page_->UserName->text() + page_->Password->text() + page_->ManualDynDNSIPEdit->text() +
                 page_->DynamicDNSTypeComboBox->currentText(),
             QString());
    QVERIFY(StatusLines(*page_->DynDNSStatus).isEmpty());
    // The account is open for input, but the manual address is off because a new domain starts
    // with detection on.
    QCOMPARE(Enabled(*page_), QString("11111111 00"));

    // The engine refuses: nothing changes.
    session_.stub->SetControl("error");
    answers = QStringList{"other.example"};
    // Cleared by hand, or Add would first ask about new.example, still waiting for its settings,
    // and never reach the engine's refusal.
    page_->NewDomainPending = false;
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(page_->DynamicDNSDomainsListView->count(), 4);
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string("new.example"));
  }

  // A domain waiting for its settings: choosing another asks; No keeps it
  // and the selection, Yes deletes it first. Add asks the same.
  void pendingDomainQuestion() {
    page_->TabSheetDynamicDNSShow();
    session_.desktop->OnDialog = [](QDialog& dialog) {
      auto& prompt = static_cast<TNameForm&>(dialog);
      prompt.NameEdit->setText("new.example");
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    const qsizetype added = session_.stub->Requests().size();
    QListWidget& list = *page_->DynamicDNSDomainsListView;

    session_.desktop->Answers = {kIdNo};
    // The page handles the change inside this call, question included, so after a No the selection
    // is already back on new.example when it returns.
    list.setCurrentRow(0);
    QCOMPARE(list.currentItem()->text(), QString("new.example"));
    QVERIFY(page_->NewDomainPending);
    QCOMPARE(session_.stub->Described(added), QStringList());
    QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
    QCOMPARE(session_.desktop->Boxes[0].Caption, std::string("Do you want to continue?"));
    QCOMPARE(session_.desktop->Boxes[0].Text, std::string("You did not enter settings for the domain specified. If you "
                                                  "continue the domain will be deleted."));

    session_.desktop->Answers = {kIdYes};
    list.setCurrentRow(0);
    // The order matters: the waiting domain is deleted first, and only then are the settings of
    // the chosen one read.
    QCOMPARE(session_.stub->Described(added),
             QStringList({"DELETE_DYN_DNS_DOMAIN dynamicDNSDomainName=new.example",
                          "GET_DYNAMIC_DNS_PARAMETERS dynamicDNSDomainName=a.example"}));
    QCOMPARE(ListTexts(list), QStringList({"a.example", "b.example", "C.example"}));
    QVERIFY(!page_->NewDomainPending);
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string("a.example"));

    // Add while one is pending: No stops before the prompt.
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    const qsizetype again = session_.stub->Requests().size();
    session_.desktop->Answers = {kIdNo};
    // The earlier additions left their prompts on record. Without clearing them, the check for no
    // prompt could not pass.
    session_.desktop->Dialogs.clear();
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    QVERIFY(session_.desktop->Dialogs.empty());
    QCOMPARE(session_.stub->Described(again), QStringList());
    // Saving ends the waiting: no more question.
    page_->UserName->setText("u@x");
    page_->Password->setText("p");
    page_->DynamicDNSTypeComboBox->setCurrentIndex(0);
    QTest::mouseClick(page_->SaveDNSBtn, Qt::LeftButton);
    QVERIFY(!page_->NewDomainPending);
    // The boxes of the earlier questions are still recorded, so the test compares their number
    // before and after instead of expecting none.
    const size_t boxes = session_.desktop->Boxes.size();
    list.setCurrentRow(1);
    QCOMPARE(session_.desktop->Boxes.size(), boxes);
  }

  // Apply && Save: the checks in order, then the request and its status.
  void save_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("provider");
    QTest::addColumn<bool>("autoDetect");
    QTest::addColumn<QString>("outcome");  // the box, or the request
    // Password and provider are missing as well, yet only the user name is reported: the rows show
    // the order of the checks.
    QTest::newRow("no user") << "" << "" << -1 << true << "Username cannot be empty";
    QTest::newRow("no password") << "u" << "" << -1 << true << "Password cannot be empty";
    // The user name has no @ either, so the provider is checked before the form of the name.
    QTest::newRow("no provider") << "u" << "p" << -1 << true << "Dynamic DNS type cannot be empty";
    QTest::newRow("No-IP without @") << "u" << "p" << 1 << true << "Username should be an e-mail address";
    // No-IP wants exactly one @: none and two are both turned down.
    QTest::newRow("No-IP with two @") << "a@b@c" << "p" << 1 << true << "Username should be an e-mail address";
    // The same name passes for DynDNS, so the e-mail rule belongs to entry 1 alone. The manual
    // address is sent even with detection on.
    QTest::newRow("DynDNS with two @")
        << "a@b@c" << "p" << 0 << true
        << "SET_DYNAMIC_DNS_PARAMETERS autoDetectWANIP=true dynamicDNSDomainName=C.example dynamicDNSType=0 "
           "manualDYNDNSEnabled=10.1.2.3 password=p userName=a@b@c";
    QTest::newRow("No-IP, manual")
        << "me@home" << "p w" << 1 << false
        << "SET_DYNAMIC_DNS_PARAMETERS autoDetectWANIP=false dynamicDNSDomainName=C.example dynamicDNSType=1 "
           "manualDYNDNSEnabled=10.1.2.3 password=p w userName=me@home";
  }
  void save() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, provider);
    QFETCH(bool, autoDetect);
    QFETCH(QString, outcome);
    page_->TabSheetDynamicDNSShow();
    const qsizetype shown = session_.stub->Requests().size();
    page_->UserName->setText(user);
    page_->Password->setText(password);
    page_->DynamicDNSTypeComboBox->setCurrentIndex(provider);
    page_->AutoDetectWANIPCheckbox->setChecked(autoDetect);
    // Filled for every row, whatever the detection says, because both expected requests carry it.
    page_->ManualDynDNSIPEdit->setText("10.1.2.3");
    // The two lines loaded with the domain. Saving must append to them, not replace them, so three
    // are expected afterwards.
    const QStringList before = StatusLines(*page_->DynDNSStatus);
    // Enter in the password field saves too.
    QTest::keyClick(page_->Password, Qt::Key_Return);
    // The outcome column has two meanings: a text starting with SET_ is the expected request,
    // anything else the text of the box.
    if (outcome.startsWith("SET_")) {
      QCOMPARE(session_.stub->Described(shown), QStringList{outcome});
      QVERIFY(session_.desktop->Boxes.empty());
      QCOMPARE(StatusLines(*page_->DynDNSStatus), before + QStringList{">Your IP is initially set to 10.0.0.1"});
    } else {
      QCOMPARE(session_.stub->Described(shown), QStringList());
      // One box only: the first check that fails ends the saving.
      QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
      QCOMPARE(QString::fromStdString(session_.desktop->Boxes[0].Text), outcome);
      QCOMPARE(session_.desktop->Boxes[0].Icon, BoxIcon::Information);
    }
  }

  // Remove: nothing selected, No, Yes with domains left (the controls keep
  // the removed one's values), the last one (everything off).
  void removeDomain() {
    session_.stub->SetAnswer("GET_DYNAMIC_DNS_DOMAINS", {{"dynamicDNSDomainList", "a.example,b.example"}});
    page_->TabSheetDynamicDNSShow();
    QListWidget& list = *page_->DynamicDNSDomainsListView;
    // This removes the selection but leaves the current item in place, so the button has to go by
    // the selection to ask for one.
    list.clearSelection();
    const qsizetype shown = session_.stub->Requests().size();
    QTest::mouseClick(page_->RemoveDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(session_.desktop->Boxes.back().Text, std::string("Please select a domain from the list view first."));
    // Row 1 is still the current one, so this only selects it again. No settings are read, which
    // the empty request list below relies on.
    list.setCurrentRow(1);
    session_.desktop->Answers = {kIdNo};
    QTest::mouseClick(page_->RemoveDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(session_.desktop->Boxes.back().Caption, std::string("Really delete the domain?"));
    QCOMPARE(session_.desktop->Boxes.back().Text, std::string("Do you really want to delete the domain b.example ?"));
    QCOMPARE(session_.stub->Described(shown), QStringList());

    session_.desktop->Answers = {kIdYes};
    QTest::mouseClick(page_->RemoveDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(session_.stub->Described(shown), QStringList{"DELETE_DYN_DNS_DOMAIN dynamicDNSDomainName=b.example"});
    QCOMPARE(ListTexts(list), QStringList{"a.example"});
    // The deleted name stays in SelectedDynamicDNSDomain as long as other domains are left; the
    // page does not move on to a.example or read its settings.
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string("b.example"));
    QCOMPARE(page_->UserName->text(), QString("me"));

    list.setCurrentRow(0);
    session_.desktop->Answers = {kIdYes};
    QTest::mouseClick(page_->RemoveDynDNSDomainButton, Qt::LeftButton);
    QCOMPARE(list.count(), 0);
    // Only with the list empty are the name, the label and the controls cleared.
    QCOMPARE(main_->SelectedDynamicDNSDomain, std::string());
    QCOMPARE(page_->CurrentDynDNSDomainLabel->text(), QString());
    QCOMPARE(page_->UserName->text() + page_->Password->text() + page_->ManualDynDNSIPEdit->text() +
                 page_->DynamicDNSTypeComboBox->currentText(),
             QString());
    QCOMPARE(Enabled(*page_), QString("00000000 00"));
  }

  // The status refresh: the selected domain's new lines appended; nothing
  // asked without a domain. The main window's tick calls it while the page
  // is in front.
  void statusRefresh() {
    // The page has not been shown yet, so no domain is selected and nothing may be sent.
    page_->RefreshDynDNSStatus();
    QCOMPARE(session_.stub->Described(), QStringList());
    page_->TabSheetDynamicDNSShow();
    const qsizetype shown = session_.stub->Requests().size();
    page_->RefreshDynDNSStatus();
    QCOMPARE(session_.stub->Described(shown),
             QStringList{"GET_DYNAMIC_DNS_STATUS dynamicDNSDomainName=C.example lastReadTime="});
    // New lines go behind the two already loaded, hence the look at the last one.
    QCOMPARE(StatusLines(*page_->DynDNSStatus).last(), QString("<Server returned: good 10.0.0.1"));

    // Brought to the front, the page reads the list again; the tick reads
    // the status.
    const qsizetype front = session_.stub->Requests().size();
    main_->ShowPage(2, main_.get());
    // Only the list is read again; the settings of C.example are not requested a second time.
    QCOMPARE(session_.stub->Described(front), QStringList{"GET_DYNAMIC_DNS_DOMAINS"});
    const qsizetype ticked = session_.stub->Requests().size();
    main_->TimerTimer(nullptr);
    // Looks for the one request among those of the tick, which leaves room for others the main
    // window sends.
    QVERIFY(session_.stub->Described(ticked).contains("GET_DYNAMIC_DNS_STATUS dynamicDNSDomainName=C.example lastReadTime="));
  }

  // The real engine and its updater against the fake provider: a domain
  // added, its account saved, the provider asked, the answer seen as status
  // lines; the settings read back by a new page.
  void realEngineWithFakeProvider() {
    QTemporaryDir dir;
    QFile scenario(dir.filePath("scenario"));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    // Tab-separated fields: the path, an empty one, the HTTP status 200 and the body. The body is
    // what later shows up behind "Server returned:".
    scenario.write("/nic/update\t\t200\tgood 198.51.100.7\n");
    // Closed before the provider starts, so that the buffered line is on disk when it is read.
    scenario.close();
    QProcess provider;
    provider.start("python3", {SourceDir() + "/tests/e2e/peers/fake_web_service.py", "--scenario",
                               scenario.fileName(), "--log", dir.filePath("log")});
    QVERIFY(provider.waitForReadyRead(20000));
    // The port is whatever follows the first space of the output: "word 8080" would give "8080".
    // Output without a space gives an empty text and fails the next check.
    const QString port = QString::fromUtf8(provider.readAllStandardOutput()).trimmed().section(' ', 1);
    QVERIFY(!port.isEmpty());

    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    // The first run is there to have the engine write its ini. It must be stopped before the ini
    // is changed and started again to read it.
    engine.Stop();
    // The provider's hosts on loopback, in place of any section the engine
    // wrote (the first of two sections would win).
    QFile ini(engine.IniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QByteArray text = "[DynamicDNS]\r\nDynDNSUpdateHost=127.0.0.1:" + port.toLatin1() +
                      "\r\nNoIPUpdateHost=127.0.0.1\r\nHTTPPort=" + port.toLatin1() + "\r\n";
    // True while the loop is inside an old [DynamicDNS] section. Its header and keys are dropped,
    // and the next line starting with [ ends it, so the other sections are kept.
    bool inSection = false;
    for (const QByteArray& line : ini.readAll().split('\n')) {
      // Trimming also takes off the \r left by the split at \n; otherwise the \r\n added below
      // would double it.
      const QByteArray trimmed = line.trimmed();
      if (trimmed.startsWith('[')) inSection = trimmed.compare("[DynamicDNS]", Qt::CaseInsensitive) == 0;
      if (!inSection && !trimmed.isEmpty()) text += trimmed + "\r\n";
    }
    ini.close();
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    // From here on the client talks to the real engine instead of the stub. The port is read after
    // the restart, so that it is the one of the running engine.
    session_.login.HttpPort = engine.HttpPort.toStdString();
    session_.client->SetLoginData(&session_.login);

    page_->TabSheetDynamicDNSShow();
    QCOMPARE(page_->DynamicDNSDomainsListView->count(), 0);
    session_.desktop->OnDialog = [](QDialog& dialog) {
      auto& prompt = static_cast<TNameForm&>(dialog);
      prompt.NameEdit->setText("home.example");
      QTest::keyClick(prompt.NameEdit, Qt::Key_Return);
      return prompt.result();
    };
    QTest::mouseClick(page_->AddDynDNSDomainButton, Qt::LeftButton);
    // The spaces, the & and the = would break a request or a stored setting if they were not
    // encoded on the way. The new window at the end must show them unchanged. Entry 0 accepts a
    // user name without @.
    page_->UserName->setText("user one");
    page_->Password->setText("p&ss w=rd");
    page_->DynamicDNSTypeComboBox->setCurrentIndex(0);
    // Detection is on for a new domain, so one click turns it off and opens the address field.
    QTest::mouseClick(page_->AutoDetectWANIPCheckbox, Qt::LeftButton);
    QVERIFY(page_->ManualDynDNSIPEdit->isEnabled());
    QTest::keyClicks(page_->ManualDynDNSIPEdit, "198.51.100.7");
    QTest::mouseClick(page_->SaveDNSBtn, Qt::LeftButton);
    QVERIFY(session_.desktop->Boxes.empty());
    // The lines since the domain was added come with the answer.
    QVERIFY(StatusLines(*page_->DynDNSStatus).contains(">Your IP is initially set to 198.51.100.7"));
    // The engine asks the provider in its own time, so the status is refreshed again and again for
    // up to 20 seconds until the answer appears. On failure the message shows the lines received
    // and the engine's error output.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   page_->RefreshDynDNSStatus();
                   return StatusLines(*page_->DynDNSStatus).contains("<Server returned: good 198.51.100.7");
                 },
                 20000),
             qPrintable(StatusLines(*page_->DynDNSStatus).join('|') + " / " + engine.Stderr()));
    QVERIFY(StatusLines(*page_->DynDNSStatus).contains(">IP updated."));
    QFile log(dir.filePath("log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The provider's own log proves that the request arrived with this domain and the manual
    // address, not just that the engine reported success.
    QVERIFY2(log.readAll().contains("hostname=home.example&myip=198.51.100.7"), "the provider was not asked");
    main_->resize(900, 620);
    main_->show();
    main_->ShowPage(2, main_.get());
    QCOMPARE(page_->DynamicDNSDomainsListView->count(), 1);
    Screenshot(*main_, "dynamic-dns-page");

    // A new main window reads the domain's settings back from the engine.
    MorwickGUIMainForm = nullptr;
    // The new window is built before the assignment deletes the old one, and meanwhile the global
    // pointer is null. page_ pointed into the old window and has to be fetched again.
    main_ = std::make_unique<TMorwickGUIMainForm>();
    MorwickGUIMainForm = main_.get();
    page_ = main_->DynamicDNSPage;
    page_->TabSheetDynamicDNSShow();
    QCOMPARE(ListTexts(*page_->DynamicDNSDomainsListView), QStringList{"home.example"});
    // The new window has nothing of the old one's controls, so these values can only come from the
    // engine.
    QCOMPARE(page_->UserName->text() + "|" + page_->Password->text() + "|" + page_->ManualDynDNSIPEdit->text(),
             QString("user one|p&ss w=rd|198.51.100.7"));
    QVERIFY(!page_->AutoDetectWANIPCheckbox->isChecked());
    QCOMPARE(page_->DynamicDNSTypeComboBox->currentIndex(), 0);
    provider.kill();
    // Waits for the killed process to end before the temporary directory with its log is removed.
    provider.waitForFinished(5000);
  }

 private:
  // Declared first and so destroyed last, after the window that uses it.
  StubSession session_;
  std::unique_ptr<TMorwickGUIMainForm> main_;
  // Belongs to main_ and is valid only as long as that window; whoever replaces main_ must set it
  // again.
  TDynamicDNSPage* page_ = nullptr;
};

// Supplies main with the application object the widgets need. The include below is required
// because the class with Q_OBJECT is defined in a .cpp.
QTEST_MAIN(DynamicDNSTest)
#include "tst_DynamicDNS.moc"
