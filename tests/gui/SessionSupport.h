// A logged-in session of the program for the tests of the main window and
// the listener pages: the login window driven as a user would, the scripted
// engine of the listener tests.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "GuiTestSupport.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"

namespace kytest {

// Logged in through the login window, as a user would; everything is
// closed and freed at the end. The program deletes the main window when the
// session ends: `main` turns null then.
struct Connected {
  ky::TLoginForm* login = nullptr;
  QPointer<ky::TMorwickGUIMainForm> main;

  Connected(const QString& httpPort, const QString& httpsPort = "1", bool useSSL = false,
            const QString& password = "right") {
    login = new ky::TLoginForm;
    ky::LoginForm = login;
    login->IPLabeledEdit->setText("127.0.0.1");
    login->PortLabeledEdit->setText(httpPort);
    login->SecurePortLabeledEdit->setText(httpsPort);
    login->PasswordLabeledEdit->setText(password);
    login->SecureConnectionCheckBox->setChecked(useSSL);
    login->ConnectBitBtnClick();
    main = ky::MorwickGUIMainForm;
    // The work after the first show (the last page to the front).
    QTest::qWait(100);
  }
  ~Connected() {
    if (ky::MorwickGUIMainForm != nullptr) ky::MorwickGUIMainForm->FileCloseMenuClick();
    if (!QTest::qWaitFor([] { return ky::MorwickGUIMainForm == nullptr; }, 5000))
      qWarning("the main window did not go away in time");
    delete login;
    ky::LoginForm = nullptr;
  }
};

// The scripted engine of the listener tests.
inline void ScriptEngine(StubServer& stub, const QString& reverse, const QString& content, const QString& ipStatus = "x") {
  stub.SetAnswer("INITIALIZE", {{"rproxyServerNameList", reverse},
                                {"cproxyServerNameList", content},
                                {"engineVersion", "3.0.1R"},
                                {"adminServerIP", "127.0.0.1"},
                                {"adminServerPort", stub.HttpPort},
                                {"adminServerSecurePort", "1"},
                                {"IPStatusString", ipStatus}});
  stub.SetAnswer("GET_ADMIN_ENCRYPTION_SETTINGS", {{"certFile", "KyAdmin.crt"}, {"privateKey", "KyAdmin.key"}});
  // The loads of the listener tabs, answered empty: a tab brought to the
  // front finds an engine.
  for (const char* command :
       {"GET_RPROXY_STATUS", "GET_CPROXY_STATUS", "GET_RPROXY_OPTIONS", "GET_RPROXY_DOMAIN_LIST", "GET_RPROXY_LOG_SETTINGS", "GET_RPROXY_LOG_FILE_LOC", "GET_RPROXY_LOG_TEXT",
        "GET_RPROXY_COMPRESSION_TYPES", "GET_RPROXY_ERROR_PAGES", "GET_RPROXY_STATS", "GET_CPROXY_LOG_SETTINGS",
        "GET_CPROXY_LOG_FILE_LOC", "GET_CPROXY_LOG_TEXT", "GET_CPROXY_COMPRESSION_TYPES", "GET_CPROXY_ERROR_PAGES",
        "GET_CPROXY_STATS", "GET_CPROXY_AUTH_DATA", "GET_CPROXY_OPTIONS", "GET_CPROXY_IP_FIREWALL_MODE_DATA",
        "GET_CPROXY_DOMAIN_FIREWALL_MODE_DATA", "GET_CPROXY_COUNTRY_FIREWALL_MODE_DATA",
        "GET_CPROXY_DOMAIN_FILTER_MODE_DATA", "GET_CPROXY_COUNTRY_FILTER_MODE_DATA",
        "GET_CPROXY_CONTENT_FILTER_SETTINGS"})
    stub.SetAnswer(command, {});
}

}  // namespace kytest
