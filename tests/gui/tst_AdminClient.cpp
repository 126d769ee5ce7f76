// The administration client against the real engine (answers, the error
// series, one request in flight, the pinned certificate over HTTPS) and
// against the stub server for what an engine will not do (every kind of
// failure with its text, the time-out, a warning answer).
#include <QApplication>
#include <QTcpServer>
#include <QTimer>

#include "GuiTestSupport.h"
#include "common/AdminXml.h"
#include "gui/AdminClient.h"
#include "gui/GuiHelpers.h"

using namespace ky;
using namespace kytest;

class AdminClientTest : public QObject {
  Q_OBJECT

 private:
  // One client per test, pointed at the engine or the stub.
  struct Session {
    TempConfig config;
    ScriptedDesktop desktop;
    TLoginData login;
    AdminClient client;
    Session(const QString& httpPort, const QString& httpsPort, bool useSSL, const std::string& password = "right") {
      login.Host = "127.0.0.1";
      login.HttpPort = httpPort.toStdString();
      login.HttpsPort = httpsPort.toStdString();
      login.UseSSL = useSSL;
      login.Password = password;
      client.SetLoginData(&login);
    }
    Session(const EngineServer& engine, bool useSSL, const std::string& password = "right")
        : Session(engine.HttpPort, engine.HttpsPort, useSSL, password) {}
    explicit Session(const StubServer& stub) : Session(stub.HttpPort, "1", false) {}
    bool Check(ZtData& answer) { return client.SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer); }
  };

  std::string UnreachableText(const std::string& url) {
    return "Error in response from server: The remote admin server at " + url +
           " is unreachable! Make sure you have TCP/IP network access and there is no firewall blocking the "
           "connection to the server listening IP/port.\r\n\r\nUnless you configured the admin SSL server with a "
           "valid certificate and private key, SSL port cannot be used for access.";
  }

 private slots:
  void answersAndErrorSeries() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    Session s(engine, false);
    ZtData answer;

    QVERIFY(s.Check(answer));
    QCOMPARE(answer.TypeName(), std::string(zt::CHECK_CONNECTION));
    QCOMPARE(answer.GetValue(zt::result), std::string("true"));
    QVERIFY(s.desktop.Boxes.empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // Two refusals in a row: one box, captioned as an error, shown with
    // MessageBoxOpen set.
    s.login.Password = "wrong";
    QVERIFY(!s.Check(answer));
    QVERIFY(!s.Check(answer));
    QCOMPARE(answer.TypeName(), std::string("ERROR"));
    QCOMPARE(answer.GetValue(zt::errorMessage), std::string("Authentication Error: wrong password!"));
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));
    QCOMPARE(s.desktop.Boxes[0].Text,
             std::string("Error in response from server: Authentication Error: wrong password!"));
    QCOMPARE(s.desktop.Boxes[0].Caption, ProgramTitle() + " Error");
    QVERIFY(s.desktop.Boxes[0].Icon == BoxIcon::Warning);
    QVERIFY(s.desktop.Boxes[0].MessageBoxOpenWhileShown);
    QVERIFY(!MessageBoxOpen);
    QVERIFY(s.client.ErrorShown());

    // A regular answer ends the series; the next error shows again.
    s.login.Password = "right";
    QVERIFY(s.Check(answer));
    QVERIFY(!s.client.ErrorShown());
    s.login.Password = "wrong";
    QVERIFY(!s.Check(answer));
    QCOMPARE(s.desktop.Boxes.size(), size_t(2));
  }

  // What the request carries, and a WARNING_TYPE answer, which an engine
  // gives only when a command fails inside.
  void requestFieldsAndWarningAnswer() {
    StubServer stub;
    QVERIFY(stub.Ready());
    Session s(stub);
    ZtData answer;
    QVERIFY(s.Check(answer));
    // Every request carries the empty user name, the password and our agent.
    QCOMPARE(stub.Log().last(), QString("CHECK_CONNECTION\tright\tBrantlow Vemt/KyProxy"));

    // A warning is a success, shows nothing and does not end a series.
    stub.SetControl("error");
    QVERIFY(!s.Check(answer));
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));
    QCOMPARE(s.desktop.Boxes[0].Text, std::string("Error in response from server: stub error"));
    stub.SetControl("warning");
    QVERIFY(s.Check(answer));
    QCOMPARE(answer.TypeName(), std::string(zt::WARNING_TYPE));
    QVERIFY(s.client.ErrorShown());
    stub.SetControl("error");
    QVERIFY(!s.Check(answer));
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));
  }

  // A command issued while another waits for its answer (a click during
  // the timer's refresh) waits for that answer, then gets its own.
  void secondCommandWaitsForTheOneInFlight() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    Session s(engine, false);
    // The engine holds the next request back for a second: long enough to
    // issue a second one.
    QVERIFY(engine.SendWrongLogins(5));

    bool innerResult = false;
    bool innerRan = false;
    ZtData inner;
    QObject guard;
    ZtData answer;
    QTimer::singleShot(200, &guard, [&] {
      QVERIFY(s.client.IsBusy());
      innerResult = s.client.SendCommand(ZtData(zt::INITIALIZE, true), inner);
      innerRan = true;
    });
    QElapsedTimer outer;
    outer.start();
    QVERIFY(s.Check(answer));
    QCOMPARE(answer.GetValue(zt::result), std::string("true"));
    QVERIFY2(outer.elapsed() >= 900, qPrintable(QString::number(outer.elapsed())));
    QVERIFY(innerRan);
    QVERIFY(innerResult);
    QCOMPARE(inner.TypeName(), std::string(zt::INITIALIZE));
    QCOMPARE(inner.GetValue(zt::engineVersion), std::string("3.0.1R"));
    QVERIFY(s.desktop.Boxes.empty());
    QVERIFY(!s.client.IsBusy());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void failuresGiveTheirTexts_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");  // %1 = server URL
    QTest::newRow("HTTP 500") << "status500"
                              << "Error in response from server: The remote admin server at %1 returned invalid "
                                 "response!";
    QTest::newRow("not XML") << "garbage"
                             << "Error in response from server: "
                                "Last command response contains invalid an invalid response.";
    QTest::newRow("closed without answer") << "close" << "unreachable";
  }
  void failuresGiveTheirTexts() {
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    StubServer stub;
    QVERIFY(stub.Ready());
    Session s(stub);
    stub.SetControl(mode);
    ZtData answer;
    QVERIFY(!s.Check(answer));
    QCOMPARE(answer.TypeName(), std::string("ERROR"));
    const QString url = QString::fromStdString(s.client.ServerURL());
    const std::string text = expected == "unreachable" ? UnreachableText(s.client.ServerURL())
                             : expected.contains("%1") ? expected.arg(url).toStdString()
                                                       : expected.toStdString();
    QCOMPARE(s.desktop.Boxes.size(), size_t(1));
    QCOMPARE(s.desktop.Boxes[0].Text, text);
    QVERIFY(!s.client.IsBusy());
  }

  void nobodyListening() {
    TempConfig config;
    ScriptedDesktop desktop;
    // A port that was free a moment ago.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    TLoginData login;
    login.Host = "127.0.0.1";
    login.HttpPort = QString::number(probe.serverPort()).toStdString();
    probe.close();
    AdminClient client;
    client.SetLoginData(&login);
    QCOMPARE(client.ServerURL(), "http://127.0.0.1:" + login.HttpPort);
    ZtData answer;
    QVERIFY(!client.SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    QCOMPARE(desktop.Boxes.at(0).Text, UnreachableText(client.ServerURL()));
    // No status-200 answer: the hourglass stays until one comes.
    QVERIFY(QApplication::overrideCursor() != nullptr);
  }

  void hangingEngineTimesOut() {
    StubServer stub;
    QVERIFY(stub.Ready());
    Session s(stub);
    s.client.SetTimeoutMs(1500);
    stub.SetControl("hang");
    QElapsedTimer timer;
    timer.start();
    ZtData answer;
    QVERIFY(!s.Check(answer));
    QVERIFY(timer.elapsed() >= 1500);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(answer.GetValue(zt::errorMessage),
             "The connection to the remote admin server at " + s.client.ServerURL() + " timed out!");
    QVERIFY(!s.client.IsBusy());
  }

  // The real time-out: 15 s. Registered as a test of its own so that it
  // runs beside the others.
  void defaultTimeOut() {
    if (qEnvironmentVariableIsEmpty("KY_GUI_SLOW_TESTS")) QSKIP("runs as the test gui_default_timeout");
    StubServer stub;
    QVERIFY(stub.Ready());
    Session s(stub);
    QCOMPARE(s.client.TimeoutMs(), 15000);
    stub.SetControl("slow", 20);
    QElapsedTimer timer;
    timer.start();
    ZtData answer;
    QVERIFY(!s.Check(answer));
    QVERIFY2(timer.elapsed() >= 15000 && timer.elapsed() < 18000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(answer.GetValue(zt::errorMessage),
             "The connection to the remote admin server at " + s.client.ServerURL() + " timed out!");
  }

  void changeServerKeepsHostOnlyForExactZeroAddress_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("kept");
    QTest::newRow("0.0.0.0") << "0.0.0.0" << "engine.lan";
    QTest::newRow("0.0.0.1") << "0.0.0.1" << "0.0.0.1";
    QTest::newRow("leading blank") << " 0.0.0.0" << " 0.0.0.0";
  }
  void changeServerKeepsHostOnlyForExactZeroAddress() {
    QFETCH(QString, given);
    QFETCH(QString, kept);
    TempConfig config;
    TLoginData login{"engine.lan", "1", "2", false, "", "pw"};
    AdminClient client;
    client.SetLoginData(&login);
    client.ChangeServer(TLoginData{given.toStdString(), "30033", "30034", true, "", "new"});
    QCOMPARE(login.Host, kept.toStdString());
    QCOMPARE(login.Password, std::string("new"));
    QCOMPARE(client.ServerURL(), "https://" + kept.toStdString() + ":30034");
  }

  void httpsPinsTheCertificateOnFirstUse() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    Session s(engine, true);
    // The certificate the engine made for itself at its first start.
    const std::string fingerprint1 = OpensslFingerprint(engine.CertPath());
    QCOMPARE(fingerprint1.size(), size_t(95));
    const QString pinKey = "127.0.0.1:" + engine.HttpsPort;
    ZtData answer;

    // First connection: the question shows the fingerprint; No refuses.
    QVERIFY(!s.Check(answer));
    QCOMPARE(s.desktop.Boxes.size(), size_t(2));
    QVERIFY(s.desktop.Boxes[0].YesNo);
    QVERIFY(s.desktop.Boxes[0].Text.find(fingerprint1) != std::string::npos);
    QVERIFY(s.desktop.Boxes[1].Text.find("was not trusted") != std::string::npos);
    QVERIFY(s.config.IniValue("Trusted Certificates", pinKey).isNull());

    // Asked again, Yes: the request goes through and the pin is written.
    s.desktop.Answers.push_back(kIdYes);
    QVERIFY(s.Check(answer));
    QCOMPARE(answer.GetValue(zt::result), std::string("true"));
    QCOMPARE(s.config.IniValue("Trusted Certificates", pinKey).toStdString(), fingerprint1);
    const size_t boxes = s.desktop.Boxes.size();

    // A later client, reading the settings anew, with the same certificate
    // does not ask.
    FreeGuiIniFiles();
    AdminClient later;
    later.SetLoginData(&s.login);
    QVERIFY(later.SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    QCOMPARE(s.desktop.Boxes.size(), boxes);

    // The engine restarted with a new certificate: refused unasked, before
    // the request is sent (the password change does not happen).
    engine.Stop();
    QVERIFY(MakeCertificate(engine.CertPath(), engine.KeyPath()));
    const std::string fingerprint2 = OpensslFingerprint(engine.CertPath());
    QVERIFY(fingerprint2.size() == 95 && fingerprint2 != fingerprint1);
    QVERIFY2(engine.Start(), qPrintable(engine.Stderr()));
    FreeGuiIniFiles();
    AdminClient changed;
    changed.SetLoginData(&s.login);
    ZtData change(zt::CHANGE_ADMIN_PASSWORD, true);
    change.SetValue(zt::adminPassword, "taken over");
    QVERIFY(!changed.SendCommand(change, answer));
    QCOMPARE(s.desktop.Boxes.size(), boxes + 1);
    QVERIFY(!s.desktop.Boxes.back().YesNo);
    QVERIFY(s.desktop.Boxes.back().Text.find("has changed since it was trusted") != std::string::npos);
    QVERIFY(s.desktop.Boxes.back().Text.find(fingerprint2) != std::string::npos);
    QCOMPARE(s.config.IniValue("Trusted Certificates", pinKey).toStdString(), fingerprint1);
    s.login.UseSSL = false;
    AdminClient plain;
    plain.SetLoginData(&s.login);
    QVERIFY(plain.SendCommand(ZtData(zt::CHECK_CONNECTION, true), answer));
    QCOMPARE(answer.GetValue(zt::result), std::string("true"));
  }

  // The user takes longer than the time-out to answer the trust question:
  // neither the client's watchdog nor the main window's tick ends the
  // request meanwhile. A request that fails after Yes keeps no pin.
  void trustQuestionOutlastsTheTimeOut() {
    EngineServer engine;
    QVERIFY2(engine.Ready(), qPrintable(engine.Stderr()));
    const QString pinKey = "127.0.0.1:" + engine.HttpsPort;
    {
      Session s(engine, true);
      s.client.SetTimeoutMs(2000);
      s.desktop.Answers.push_back(kIdYes);
      bool abortedWhileAsking = true;
      s.desktop.OnBox = [&](const Box& box) {
        if (!box.YesNo) return;
        QTest::qWait(3000);
        abortedWhileAsking = s.client.AbortIfOverdue();  // as the tick does
        // The rest of the exchange has the usual time: a loaded machine
        // may take more than the short one to finish the handshake.
        s.client.SetTimeoutMs(AdminClient::kDefaultTimeoutMs);
      };
      ZtData answer;
      QVERIFY2(s.Check(answer), answer.GetValue(zt::errorMessage).c_str());
      QVERIFY(!abortedWhileAsking);
      QCOMPARE(s.desktop.Boxes.size(), size_t(1));
      QCOMPARE(s.config.IniValue("Trusted Certificates", pinKey).toStdString(),
               OpensslFingerprint(engine.CertPath()));
    }
    {
      Session s(engine, true);
      s.desktop.Answers.push_back(kIdYes);
      s.desktop.OnBox = [&](const Box& box) {
        if (box.YesNo) engine.Stop();
      };
      ZtData answer;
      QVERIFY(!s.Check(answer));
      QCOMPARE(s.desktop.Boxes.size(), size_t(2));
      QVERIFY(s.config.IniValue("Trusted Certificates", pinKey).isNull());
    }
  }
};

QTEST_MAIN(AdminClientTest)
#include "tst_AdminClient.moc"
