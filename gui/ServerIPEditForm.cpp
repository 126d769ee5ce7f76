/*
 * Edits one back-end server in place: the constructor copies the caller's values into the
 * controls, and OkBitBtnClick() checks them and copies them back. The SSL, SOCKS and proxy parts
 * each consist of a check box and a body widget that the box enables. The references taken by the
 * constructor must stay valid until the dialog closes. The checks in OkBitBtnClick() come before
 * the first write, so a refused entry leaves the caller's variables as they were.
 */
#include "gui/ServerIPEditForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/Desktop.h"
#include "gui/GuiHelpers.h"
#include "gui/RemoteFilePicker.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* MakeEdit(QWidget* parent, const char* name, const std::string& text, const char* hint = nullptr) {
  auto* edit = new QLineEdit(Q(text), parent);
  edit->setObjectName(name);
  if (hint != nullptr) edit->setToolTip(hint);
  return edit;
}

QPushButton* MakeBrowseButton(QWidget* parent, const char* name) {
  auto* button = new QPushButton("...", parent);
  button->setObjectName(name);
  // The width follows the font: the measured width of the dots plus 24 pixels for the button's
  // frame and padding.
  button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 24);
  return button;
}

// A group whose title is its switch; the controls below it live in `body`,
// which the switch enables.
QGroupBox* SwitchGroup(QWidget* parent, QCheckBox*& box, const char* name, const char* caption, QWidget*& body) {
  // Both box and body are handed back through the reference parameters. The body comes without a
  // layout, which the caller must install, and the switch is not connected here: the constructor
  // does that once the stored states are set.
  auto* group = new QGroupBox(parent);
  box = new QCheckBox(caption, group);
  box->setObjectName(name);
  body = new QWidget(group);
  auto* layout = new QVBoxLayout(group);
  layout->addWidget(box);
  layout->addWidget(body);
  return group;
}

}  // namespace

// Mind the order of the arguments: maxConnections and capacity have the same type, and so do path,
// port and host, so swapped ones still compile and would be written back to the wrong variables.
TServerIPEditForm::TServerIPEditForm(QWidget* owner, HTTPClientConnectionOptions& options, uint32_t& maxConnections,
                                     uint32_t& capacity, std::string& path, std::string& port, std::string& host)
    : TServerFormBase(owner, "ServerIPEditForm", "Server Information"),
      options_(options),
      maxConnections_(maxConnections),
      capacity_(capacity),
      path_(path),
      port_(port),
      host_(host) {
  // Qt's default tab order follows the order in which the controls are created, so moving these
  // calls changes how Tab walks through the dialog.
  IPLabeledEdit = MakeEdit(this, "IPLabeledEdit", host);
  FirstFocus = IPLabeledEdit;
  PortLabeledEdit = MakeEdit(this, "PortLabeledEdit", port);
  SetPortKeyFilter(*PortLabeledEdit);
  PathLabeledEdit = MakeEdit(this, "PathLabeledEdit", path);
  CapacityLabeledEdit = MakeEdit(this, "CapacityLabeledEdit", {});
  SetKeyFilter(*CapacityLabeledEdit, IsDigitKey, 3);
  // The edit is created empty and filled here instead, so that HoldsStoredNumber() can tell on OK
  // whether the user left the number alone.
  ShowStoredNumber(*CapacityLabeledEdit, Q(FormatU32(capacity)));
  MaxConnectionsLabeledEdit = MakeEdit(this, "MaxConnectionsLabeledEdit", FormatU32(maxConnections));
  SetKeyFilter(*MaxConnectionsLabeledEdit, IsDigitKey);
  auto* server = new QGridLayout;
  // Each pair becomes one column, with the label in row 0 and its edit in row 1. The loop bound of
  // 5 and the column numbers of the stretches below depend on this order and count.
  const std::pair<const char*, QLineEdit*> serverRows[] = {{"IP", IPLabeledEdit},
                                                           {"Port", PortLabeledEdit},
                                                           {"Path", PathLabeledEdit},
                                                           {"Capacity (0-100)", CapacityLabeledEdit},
                                                           {"Max Connections", MaxConnectionsLabeledEdit}};
  for (int i = 0; i < 5; ++i) {
    server->addWidget(new QLabel(serverRows[i].first, this), 0, i);
    server->addWidget(serverRows[i].second, 1, i);
  }
  // Spare width is shared 3 to 2 between IP and Path; the other three columns have no stretch and
  // get none of it.
  server->setColumnStretch(0, 3);
  server->setColumnStretch(2, 2);

  // This call sets sslGroup_, which is the parent of the controls that follow, so it has to come
  // first. The SOCKS and proxy parts below work the same way.
  QGroupBox* sslBox = SwitchGroup(this, SSLEnabledCheckBox, "SSLEnabledCheckBox", "Client Connection SSL", sslGroup_);
  CertFileEdit = MakeEdit(sslGroup_, "CertFileEdit", options.CertFile, "Enter the certificate file name. PEM file format.");
  PrivateKeyFileEdit =
      MakeEdit(sslGroup_, "PrivateKeyFileEdit", options.PrivKeyFile,
               "Enter the private file name. Could be the same as CertFile if this file contains both certificate "
               "and private key.  PEM file format.");
  CAFileEdit = MakeEdit(sslGroup_, "CAFileEdit", options.CAFile, "Enter the CA certificate file name.  PEM file format.");
  PasswordEdit = MakeEdit(sslGroup_, "PasswordEdit", options.PassPhrase, "Enter private key password here");
  MaskWithStars(*PasswordEdit);
  BrowseCertFileBitBtn = MakeBrowseButton(sslGroup_, "BrowseCertFileBitBtn");
  BrowsePrivateKeyFileBitBtn = MakeBrowseButton(sslGroup_, "BrowsePrivateKeyFileBitBtn");
  BrowseCAFileBitBtn = MakeBrowseButton(sslGroup_, "BrowseCAFileBitBtn");
  VerifyPeerCheckBox = new QCheckBox("Verify Peer", sslGroup_);
  VerifyPeerCheckBox->setObjectName("VerifyPeerCheckBox");
  auto* ssl = new QGridLayout(sslGroup_);
  ssl->setContentsMargins(0, 0, 0, 0);
  ssl->addWidget(new QLabel("Certificate File (optional)", sslGroup_), 0, 0);
  ssl->addWidget(CertFileEdit, 0, 1);
  ssl->addWidget(BrowseCertFileBitBtn, 0, 2);
  ssl->addWidget(new QLabel("Private Key (optional)", sslGroup_), 1, 0);
  ssl->addWidget(PrivateKeyFileEdit, 1, 1);
  ssl->addWidget(BrowsePrivateKeyFileBitBtn, 1, 2);
  ssl->addWidget(new QLabel("Password:", sslGroup_), 2, 0);
  ssl->addWidget(PasswordEdit, 2, 1);
  ssl->addWidget(VerifyPeerCheckBox, 3, 0);
  ssl->addWidget(new QLabel("CA File", sslGroup_), 4, 0);
  ssl->addWidget(CAFileEdit, 4, 1);
  ssl->addWidget(BrowseCAFileBitBtn, 4, 2);
  ssl->setColumnStretch(1, 1);

  QGroupBox* socksBox =
      SwitchGroup(this, SocksEnabledCheckBox, "SocksEnabledCheckBox", "Client Connection SOCKS", socksGroup_);
  SocksIPEdit = MakeEdit(socksGroup_, "SocksIPEdit", options.SocksServer);
  SocksPortEdit = MakeEdit(socksGroup_, "SocksPortEdit", options.SocksPort);
  SetPortKeyFilter(*SocksPortEdit);
  SocksLevelComboBox = new QComboBox(socksGroup_);
  SocksLevelComboBox->setObjectName("SocksLevelComboBox");
  // The position in this list is the stored SocksLevel: 0 is "5", 1 is "4A" and 2 is "4".
  // Reordering the items would change the meaning of existing settings.
  SocksLevelComboBox->addItems({"5", "4A", "4"});
  auto* socks = new QHBoxLayout(socksGroup_);
  socks->setContentsMargins(0, 0, 0, 0);
  socks->addWidget(new QLabel("IP", socksGroup_));
  socks->addWidget(SocksIPEdit, 3);
  socks->addWidget(new QLabel("Port", socksGroup_));
  socks->addWidget(SocksPortEdit, 1);
  socks->addWidget(new QLabel("Level", socksGroup_));
  socks->addWidget(SocksLevelComboBox);

  QGroupBox* proxyBox =
      SwitchGroup(this, ProxyEnabledCheckBox, "ProxyEnabledCheckBox", "Client Connection Proxy", proxyGroup_);
  ProxyIPEdit = MakeEdit(proxyGroup_, "ProxyIPEdit", options.ProxyHost);
  ProxyPortEdit = MakeEdit(proxyGroup_, "ProxyPortEdit", options.ProxyPort);
  SetPortKeyFilter(*ProxyPortEdit);
  auto* proxy = new QHBoxLayout(proxyGroup_);
  proxy->setContentsMargins(0, 0, 0, 0);
  proxy->addWidget(new QLabel("IP", proxyGroup_));
  proxy->addWidget(ProxyIPEdit, 3);
  proxy->addWidget(new QLabel("Port", proxyGroup_));
  proxy->addWidget(ProxyPortEdit, 1);

  // Called after the fields are made, so that OK and Cancel follow them in the tab order.
  QHBoxLayout* buttons = MakeOkCancelRow();
  HelpBitBtn = new QPushButton("Help", this);
  HelpBitBtn->setObjectName("HelpBitBtn");
  // Index 0 lies before the stretch that MakeOkCancelRow() put in, so Help sits at the left edge
  // while OK and Cancel stay at the right.
  buttons->insertWidget(0, HelpBitBtn);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(server);
  layout->addWidget(sslBox);
  layout->addWidget(socksBox);
  layout->addWidget(proxyBox);
  layout->addLayout(buttons);
  setMinimumWidth(560);

  SSLEnabledCheckBox->setChecked(options.UseSsl);
  VerifyPeerCheckBox->setChecked(options.VerifyPeer);
  SocksEnabledCheckBox->setChecked(options.UseSocks);
  // A level outside 0 to 2 has no matching item, so the box then shows no selection.
  SocksLevelComboBox->setCurrentIndex(options.SocksLevel >= 0 && options.SocksLevel <= 2 ? options.SocksLevel : -1);
  ProxyEnabledCheckBox->setChecked(options.UseProxy);
  // The switches are not connected yet, and toggled would not fire for a box that stays unchecked.
  // These direct calls bring each body in line with its switch at the start.
  SSLEnabledCheckBoxClick();
  SocksEnabledCheckBoxClick();
  ProxyEnabledCheckBoxClick();

  connect(SSLEnabledCheckBox, &QCheckBox::toggled, this, [this] { SSLEnabledCheckBoxClick(); });
  connect(SocksEnabledCheckBox, &QCheckBox::toggled, this, [this] { SocksEnabledCheckBoxClick(); });
  connect(ProxyEnabledCheckBox, &QCheckBox::toggled, this, [this] { ProxyEnabledCheckBoxClick(); });
  connect(BrowseCertFileBitBtn, &QPushButton::clicked, this, [this] { BrowseInto(*CertFileEdit); });
  connect(BrowsePrivateKeyFileBitBtn, &QPushButton::clicked, this, [this] { BrowseInto(*PrivateKeyFileEdit); });
  connect(BrowseCAFileBitBtn, &QPushButton::clicked, this, [this] { BrowseInto(*CAFileEdit); });
  connect(HelpBitBtn, &QPushButton::clicked, this, [this] { HelpBitBtnClick(); });
}

// Disabling the body greys out everything inside it at once. The check box is a sibling of the
// body, not a child, so it can still be clicked to switch the part on again. The texts are kept.
void TServerIPEditForm::SSLEnabledCheckBoxClick() { sslGroup_->setEnabled(SSLEnabledCheckBox->isChecked()); }

void TServerIPEditForm::SocksEnabledCheckBoxClick() { socksGroup_->setEnabled(SocksEnabledCheckBox->isChecked()); }

void TServerIPEditForm::ProxyEnabledCheckBoxClick() { proxyGroup_->setEnabled(ProxyEnabledCheckBox->isChecked()); }

void TServerIPEditForm::BrowseInto(QLineEdit& edit) { BrowseRemoteFileInto(this, edit, true); }

void TServerIPEditForm::HelpBitBtnClick() {
  ShowInfoBox(
      "If you enable \"verify peer\", then CA File is a must. SOCKS and content proxy settings are completely "
      "optional--they are here for proxy chaining.");
}

// Runs the checks in the order address, path, port. Each failure returns with the dialog still
// open; only a full pass writes the values and closes with kIdOk.
void TServerIPEditForm::OkBitBtnClick() {
  if (IPLabeledEdit->text().isEmpty()) {
    ShowErrorBox("You must enter a valid IP address!", 0);
    return;
  }
  const QString path = PathLabeledEdit->text();
  // An empty path and "/" pass without a question, while "/app" asks first. Any answer but Yes
  // selects the path and puts the focus there, ready for retyping.
  if (!path.isEmpty() && path != "/" &&
      AskYesNo(this,
               "Target Server Path WARNING:\r\n\r\nYou have assigned a non-root path to be added to target server "
               "path. This may confuse many of the web servers as they don't expect a relative relationship between "
               "a link and an object this way. To compensate this problem, you may want to enable Content "
               "Translation from options.\n\r\n\rDo you wish to proceed?. (You can always revert to the old settings "
               "later.)",
               "Proceed with non-root target path?") != kIdYes) {
    PathLabeledEdit->selectAll();
    PathLabeledEdit->setFocus();
    return;
  }
  // The default goes into the edit itself, before the check, so the test below and the write to
  // port_ both read "80" from there.
  if (PortLabeledEdit->text().isEmpty()) PortLabeledEdit->setText("80");
  // The engine refuses the whole list for one server's port.
  if (const std::string problem = PortFieldProblem("Port", PortLabeledEdit->text().toStdString(), true);
      !problem.empty()) {
    ShowFieldProblem(*PortLabeledEdit, problem);
    return;
  }
  // There is no return from here on, so the caller gets either all the values or none.
  host_ = IPLabeledEdit->text().toStdString();
  port_ = PortLabeledEdit->text().toStdString();
  path_ = path.toStdString();
  // A capacity the user left alone goes back as the list held it, also
  // one above what the field takes typed.
  if (!HoldsStoredNumber(*CapacityLabeledEdit)) {
    // Reached only for a changed number. Typing 100 keeps 100, while 150 becomes
    // kDefaultServerCapacity, as does text that cannot be read as a number, such as an emptied
    // field. A stored 250 that nobody touched skips this block and stays 250.
    capacity_ = StrToUIntDef(CapacityLabeledEdit->text().toStdString(), kDefaultServerCapacity);
    if (capacity_ > 100) capacity_ = kDefaultServerCapacity;
  }
  // An emptied field falls back to 256 connections. Unlike the capacity, the number gets no upper
  // limit here.
  maxConnections_ = StrToUIntDef(MaxConnectionsLabeledEdit->text().toStdString(), 256);
  // The fields of a switched-off part are written too, so its entries are still there when the
  // dialog is opened again with the same options and the part is switched on.
  options_.UseSsl = SSLEnabledCheckBox->isChecked();
  options_.CertFile = CertFileEdit->text().toStdString();
  options_.PrivKeyFile = PrivateKeyFileEdit->text().toStdString();
  options_.PassPhrase = PasswordEdit->text().toStdString();
  options_.VerifyPeer = VerifyPeerCheckBox->isChecked();
  options_.CAFile = CAFileEdit->text().toStdString();
  options_.UseSocks = SocksEnabledCheckBox->isChecked();
  options_.SocksServer = SocksIPEdit->text().toStdString();
  options_.SocksPort = SocksPortEdit->text().toStdString();
  // Stores the position in the list, not the text shown: choosing "4A" writes 1.
  options_.SocksLevel = SocksLevelComboBox->currentIndex();
  options_.UseProxy = ProxyEnabledCheckBox->isChecked();
  // No control shows this value, so OK sets it to HTTP/1.1 whatever it was before, also with the
  // proxy switched off.
  options_.ProxyHttpVersion = "HTTP/1.1";
  options_.ProxyHost = ProxyIPEdit->text().toStdString();
  options_.ProxyPort = ProxyPortEdit->text().toStdString();
  // Comes last because done() ends the dialog, and the caller may read its variables as soon as it
  // sees kIdOk.
  done(kIdOk);
}

}  // namespace ky
