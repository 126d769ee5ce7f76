// The certificate dialog in its three modes (the command and fields sent, a
// refusal kept for corrections, Cancel sending nothing), the pages' browse
// buttons through the folder browser (stub), and a certificate made by the
// real engine, read by openssl.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTreeWidget>

#include "GuiTestSupport.h"
#include "gui/AdminClient.h"
#include "gui/CertificateForm.h"
#include "gui/FolderSelectionForm.h"
#include "gui/MainForm.h"

using namespace ky;
using namespace kytest;

namespace {

// Sets each text field and the 2048 key size to the values spelled out in kSubject, so a change
// here must be made there too. The assign check box is left alone, and a test that needs other
// file paths overwrites them afterwards.
void Fill(TCertificateForm& form) {
  form.RadioButton2048->setChecked(true);
  form.CountryCodeEdit->setText("DE");
  form.StateEdit->setText("Berlin");
  form.CityEdit->setText("Berlin");
  form.EmailEdit->setText("admin@example.org");
  form.OrganizationEdit->setText("Example");
  form.OrganizationUnitEdit->setText("Ops");
  form.CommonNameEdit->setText("localhost");
  form.CertFileEdit->setText("/tmp/x.crt");
  form.PrivateKeyFileEdit->setText("/tmp/x.key");
}

// The fields run in alphabetical order of their names, as in the requests they are compared with.
// State is left out because serverName, present only when a listener is given, sorts between
// privateKey and state; each row therefore appends the tail itself.
const QString kSubject =
    "certFile=/tmp/x.crt city=Berlin commonName=localhost contactEmail=admin@example.org countryCode=DE keySize=2048 "
    "organization=Example organizationUnit=Ops privateKey=/tmp/x.key";

}  // namespace

// The slots share one stub session, which init starts and cleanup stops around each test function
// and each data row, so the request and box counts below start from zero.
class CertificateFormTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(session_.Start());
  }
  void cleanup() {
    session_.Stop();
  }

  // The mode and listener pick the command; the texts go as typed.
  void modes_data() {
    QTest::addColumn<bool>("requestMode");
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("done");
    // An empty listener name selects the administration command, and no serverName field is sent.
    QTest::newRow("administration server") << false << "" << "CREATE_ADMIN_CERTIFICATE assignCertToServer=true " + kSubject + " state=Berlin"
                                           << "Self-sign an SSL Certificate" << "Certificate successfully created!";
    QTest::newRow("site certificate") << false << "Site1"
                                      << "CREATE_CERTIFICATE assignCertToServer=true " + kSubject + " serverName=Site1 state=Berlin"
                                      << "Self-sign an SSL Certificate" << "Certificate successfully created!";
    // The expected text has no assignCertToServer, although the test ticks that check box in this
    // mode as well: a request must leave the field out.
    QTest::newRow("request") << true << "Site1" << "CREATE_CSR " + kSubject + " serverName=Site1 state=Berlin"
                             << "Create Certificate Request (CSR)"
                             << "Certificate Signing Request successfully created!";
  }
  void modes() {
    QFETCH(bool, requestMode);
    QFETCH(QString, listener);
    QFETCH(QString, sent);
    QFETCH(QString, caption);
    QFETCH(QString, done);
    // The command is the first word of the expected text: "CREATE_CSR certFile=..." gives
    // "CREATE_CSR". The stub is thus scripted for the very command the row expects.
    const QString command = sent.section(' ', 0, 0);
    session_.stub->SetAnswer(command, {{"result", "false"}, {"errorMessage", "The country code must have two letters"}});
    TCertificateForm form(nullptr, requestMode, listener.toStdString());
    form.show();
    QCOMPARE(form.windowTitle(), caption);
    // A widget counts as visible only once its window is shown, so these three checks have to
    // follow show().
    QCOMPARE(form.AssignCertToServerCheckBox->isVisible(), !requestMode);
    QCOMPARE(form.CreateBitBtn->isVisible(), !requestMode);
    QCOMPARE(form.CreateCSRBitBtn->isVisible(), requestMode);
    QVERIFY(form.RadioButton2048->isChecked());
    Fill(form);
    form.AssignCertToServerCheckBox->setChecked(true);
    // Enter creates; a refusal shows the engine's text and keeps the values.
    QTest::keyClick(form.CommonNameEdit, Qt::Key_Return);
    QVERIFY(form.isVisible());
    QCOMPARE(form.CountryCodeEdit->text(), QString("DE"));
    QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
    QCOMPARE(session_.desktop->Boxes[0].Text, std::string("The country code must have two letters"));
    // Replaces the refusal for the same command, so the second Enter succeeds with nothing
    // retyped.
    session_.stub->SetAnswer(command, {{"result", "true"}});
    QTest::keyClick(form.CommonNameEdit, Qt::Key_Return);
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // The same text twice shows that the refusal changed none of the values sent.
    QCOMPARE(session_.stub->Described(), QStringList({sent, sent}));
    QCOMPARE(QString::fromStdString(session_.desktop->Boxes[1].Text), done);

    TCertificateForm cancelled(nullptr, requestMode, listener.toStdString());
    cancelled.show();
    QTest::mouseClick(cancelled.CancelBitBtn, Qt::LeftButton);
    // Still the two requests of the first form: neither opening the second one nor cancelling it
    // sent anything.
    QCOMPARE(session_.stub->Requests().size(), size_t(2));
  }

  // The browse buttons: the dialog's two with the new-file panel, the TLS
  // settings' without, the Cache page's in folder mode; a result replaces
  // the edit, Cancel leaves it.
  void browseButtons() {
    session_.stub->SetAnswer("GET_FOLDER_LIST", {{"result", "true"}, {"pathList", "/etc"}, {"fileList", "/k.pem"}});
    session_.stub->SetAnswer("GET_FOLDER_LIST_NO_DEFAULT", {{"result", "true"}});
    QStringList modes;
    bool accept = true;
    // The hook answers each dialog in place of a user. It holds references to modes and accept, so
    // changing accept between two clicks changes how the next dialog is closed.
    session_.desktop->OnDialog = [&](QDialog& dialog) {
      // The cast is unchecked, so only folder browsers may be opened while this hook is set.
      auto& form = static_cast<TFolderSelectionForm&>(dialog);
      // The file title ends in a blank and the suffix begins with one, hence the two blanks in
      // "Select remote file:  new" below.
      modes << form.windowTitle() + (form.NewFilePanel->isVisible() ? " new" : "");
      if (!accept) {
        QTest::mouseClick(form.CancelBitBtn, Qt::LeftButton);
        return dialog.result();
      }
      // In file mode the first entry, /k.pem, is selected before OK. In folder mode nothing is
      // selected, so OK is pressed on the root.
      if (form.FilePanel->isVisible()) form.ListView->item(0)->setSelected(true);
      QTest::mouseClick(form.OkBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    {
      TCertificateForm form(nullptr, false, "");
      form.show();
      form.CertFileEdit->setText("kept");
      QTest::mouseClick(form.BrowsePrivateKeyFileBitBtn, Qt::LeftButton);
      accept = false;
      QTest::mouseClick(form.BrowseCertFileBitBtn, Qt::LeftButton);
      QCOMPARE(form.PrivateKeyFileEdit->text() + "|" + form.CertFileEdit->text(), QString("/k.pem|kept"));
    }
    accept = true;
    TMorwickGUIMainForm main;
    // The global points at a local window and must be cleared before that window is destroyed.
    // That happens ahead of the comparisons, because a failing QCOMPARE returns from the function
    // at once.
    MorwickGUIMainForm = &main;
    main.Timer->stop();
    QTest::mouseClick(main.CertFileBrowseBitBtn, Qt::LeftButton);
    QTest::mouseClick(main.PrivateKeyBrowseBitBtn, Qt::LeftButton);
    QTest::mouseClick(main.BrowseDiskCacheFolderBitBtn, Qt::LeftButton);
    MorwickGUIMainForm = nullptr;
    QCOMPARE(main.CertFileLabeledEdit->text() + "|" + main.PrivateKeyLabeledEdit->text() + "|" +
                 main.DiskCacheFolderLabeledEdit->text(),
             QString("/k.pem|/k.pem|"));  // the root alone is no answer: the edit stays empty
    QCOMPARE(modes, QStringList({"Select remote file:  new", "Select remote file:  new", "Select remote file: ",
                                 "Select remote file: ", "Select Remote Folder:"}));
  }

  // The key sizes offered are the sizes the real engine makes, openssl
  // says; a form without its files names them and sends nothing.
  void realEngineMakesOfferedKeySizes() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    UseEngine(engine);
    QStringList boxes;
    for (const bool requestMode : {false, true}) {
      TCertificateForm form(nullptr, requestMode, "Site1");
      form.show();
      QVERIFY(form.RadioButton2048->isChecked());
      // Both fields empty, then the key only a blank, then the certificate empty. The second case
      // expects the key to be named as missing, so a blank counts as empty.
      for (const auto& [cert, key] : {std::pair{"", ""}, std::pair{"made.pem", " "}, std::pair{"", "made.key"}}) {
        form.CertFileEdit->setText(cert);
        form.PrivateKeyFileEdit->setText(key);
        QTest::mouseClick(requestMode ? form.CreateCSRBitBtn : form.CreateBitBtn, Qt::LeftButton);
        QVERIFY(form.isVisible());
        // Neighbouring expected texts differ, also from one mode to the next, so a later click
        // that raised no box would repeat the previous text and fail the comparison.
        boxes << QString::fromStdString(session_.desktop->Boxes.back().Text);
      }
    }
    const QStringList missing{"Please fill in the Certificate/Request File and the Private Key File.",
                              "Please fill in the Private Key File.", "Please fill in the Certificate/Request File."};
    QCOMPARE(boxes, missing + missing);
    // The engine's own complaint about absent files would appear here if a form had sent its
    // request anyway.
    QVERIFY2(!engine.Stderr().contains("no certificate files"), qPrintable(engine.Stderr()));

    TCertificateForm form(nullptr, false, "Site1");
    QStringList offered, made;
    // This form is never shown; it only lists the sizes. Each size gets its own dialog, since a
    // successful creation closes it, and the button is found there again by object name.
    for (QRadioButton* size : form.findChildren<QRadioButton*>()) {
      offered << size->text();
      TCertificateForm dialog(nullptr, false, "Site1");
      dialog.show();
      dialog.findChild<QRadioButton*>(size->objectName())->setChecked(true);
      dialog.CommonNameEdit->setText("localhost");
      // Naming the files after the button keeps one size from overwriting another's pair.
      const QString file = engine.DataDir() + "/" + size->objectName();
      dialog.CertFileEdit->setText(file + ".pem");
      dialog.PrivateKeyFileEdit->setText(file + ".key");
      QTest::mouseClick(dialog.CreateBitBtn, Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QProcess openssl;
      openssl.start("openssl", {"x509", "-noout", "-text", "-in", file + ".pem"});
      // Also false when openssl cannot be started, so the test needs it on the path.
      QVERIFY(openssl.waitForFinished(10000));
      const QString text = QString::fromUtf8(openssl.readAllStandardOutput());
      // From "Public-Key: (2048 bit)" the digits 2048 are captured and become "2048 bit", the form
      // of the button's label.
      const QRegularExpressionMatch bits = QRegularExpression("Public-Key: \\((\\d+) bit\\)").match(text);
      QVERIFY2(bits.hasMatch(), qPrintable(text));
      made << bits.captured(1) + " bit";
    }
    QCOMPARE(offered, made);
    // Two empty lists would pass the comparison above; value(0) is then an empty string and fails
    // here.
    QCOMPARE(offered.value(0), QString("2048 bit"));
  }

  // The real engine makes a self-signed pair where the dialog says; openssl
  // reads the subject; the TLS settings are read again after the dialog.
  void realEngineMakesCertificate() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    UseEngine(engine);
    TMorwickGUIMainForm main;
    MorwickGUIMainForm = &main;
    main.Timer->stop();
    const QString cert = engine.DataDir() + "/made.crt";
    const QString key = engine.DataDir() + "/made.key";
    session_.desktop->OnDialog = [&](QDialog& dialog) {
      auto& form = static_cast<TCertificateForm&>(dialog);
      // Fill comes first because it writes the /tmp paths, which the next two lines replace with
      // files in the engine's data folder.
      Fill(form);
      form.CertFileEdit->setText(cert);
      form.PrivateKeyFileEdit->setText(key);
      Screenshot(form, "certificate-dialog");
      QTest::mouseClick(form.CreateBitBtn, Qt::LeftButton);
      return dialog.result();
    };
    // A marker that must be gone after the dialog, which proves the page was loaded again.
    main.CertFileLabeledEdit->setText("stale");
    QTest::mouseClick(main.GenerateCertificateBitBtn, Qt::LeftButton);
    MorwickGUIMainForm = nullptr;
    QCOMPARE(session_.desktop->Boxes.size(), size_t(1));
    QCOMPARE(session_.desktop->Boxes[0].Text, std::string("Certificate successfully created!"));
    QProcess openssl;
    openssl.start("openssl", {"x509", "-noout", "-subject", "-in", cert});
    QVERIFY(openssl.waitForFinished(10000));
    const QString subject = QString::fromUtf8(openssl.readAllStandardOutput());
    QVERIFY2(subject.contains("CN = localhost") && subject.contains("O = Example"), qPrintable(subject));
    QVERIFY(QFile::exists(key));
    // Read back from the engine, not left as typed.
    QVERIFY(main.CertFileLabeledEdit->text() != "stale");
  }

 private:
  // The program's client talks to `engine` instead of the stub.
  void UseEngine(const EngineServer& engine) {
    // Only the port changes; the rest of the login stays as the session set it. Call this before
    // the first click that should reach the engine.
    session_.login.HttpPort = engine.HttpPort.toStdString();
    session_.client->SetLoginData(&session_.login);
  }

  StubSession session_;
};

QTEST_MAIN(CertificateFormTest)
#include "tst_CertificateForm.moc"
