/*
 * Shows a randomly chosen tip in a stay-on-top dialog that also holds the switch for tips at
 * startup. On showing, it picks a tip the same way the Next button does and reads the switch from
 * the main form; on closing, done() writes the switch back. The random generator and the index of
 * the last tip carry over between picks, so a tip isn't repeated directly. The dialog is
 * registered as the current one from construction to destruction.
 */
#include "gui/GuiHelpers.h"
#include "gui/TipsForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/MainForm.h"

namespace ky {

// The static array is built on the first call and lives to the end of the program, so the returned
// reference stays valid. kTipCount must be changed along with the list: too many texts don't
// compile, and too few leave empty entries that could come up as blank tips.
const std::array<std::string_view, TTipsForm::kTipCount>& TTipsForm::Tips() {
  static const std::array<std::string_view, kTipCount> tips = {
      "In Ky Proxy Server, each URL must be assigned at least one server that is defined in Servers. Servers "
      "defines the target LAN IP/ports and the relative paths.",
      "It is strongly suggested to change the admin password once you login the first time. You can also change "
      "the admin listening IP to LAN IP so that only interior admins can access but this would prevent you to "
      "access from outside your network.",
      "You should only enable Link Translation if your site contains absolute links to the LAN IP/port as this "
      "would slow the transfer of files with the defined extensions.",
      "Ky Proxy Server is the only reverse proxy server on the market with built-in country based filtering "
      "support!",
      "If you enable domain firewall from RProxy->Firewall, then you will be able to see your visitors' domains as "
      "well in logs and in actions. This will reveal the organizations of the networks your users are accessing "
      "from.",
      "GZip compression only takes place from the reverse proxy to the client as we assume that in the LANs there "
      "would be sufficient bandwidth and CPU-hungry servers that needs to do minimum work before the reverse "
      "proxy.",
      "You can have as many HTTP/HTTPS listeners listening on different ports and threads as you want. Also, you "
      "can assign multiple domains to a single web server.",
      "If you want to be able to research your server logs in third party log analysers, then you need to "
      "activate W3C Log Format from Logs. You can also select the fields of the W3C logs.",
      "Ky Proxy Server has failover protection--both ICMP and HTTP. If a target server defined in Servers go down, "
      "simply an alternative replaces.",
      "In Ky Proxy Server persistent cookies are created on the client side to make session persistence possible "
      "among client-to-target-server matches.",
      "Notice that HTTP/1.1 basic and digest authorization with users definable per URL rule supported. With this, "
      "you can ask for username/password directly at the gate of your server farm, from a single location.",
      "Ky Proxy Server runs as a systemd service: \"KyEngine --install-service\" installs and enables it.",
      "Ky Proxy Server may need your attention in Options regarding Link Translation in case you need to use "
      "relative paths/different ports/absolute links. You can enable Link Translation from Options.",
      "Ky Proxy Server supports 256-bit SSL/TLS accelerator with support for OpenSSL hardware cards and "
      "self-signed certificate creation.",
      "Ky Proxy Server can now act like content proxy--filtering sites with respect to DNS rules, country, and "
      "even content!",
      "Ky Proxy Server content proxy module includes the same proven firewall architecture as the existing "
      "reverse proxy module.",
      "Ky Proxy Server can log in industry-standart W3C format to both screen and file for compatibility with "
      "third party log analyzers.",
  };
  return tips;
}

// Seeding from random_device makes the order of tips differ between runs.
TTipsForm::TTipsForm(QWidget* owner) : QDialog(owner), random_(std::random_device{}()) {
  setObjectName("TipsForm");
  SetWindowTitleWhole(*this, "Ky Reverse Proxy Tips: Did you know?");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  SetDialogModality(*this);
  RegisterCurrentDialog(this);
  // Tells the destructor that there is a registration to undo.
  registered_ = true;

  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::StyledPanel);
  Memo = new QTextEdit(panel);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setFrameShape(QFrame::NoFrame);
  Memo->setMinimumSize(380, 110);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->addWidget(Memo);

  NextBitBtn = new QPushButton("&Next", this);
  NextBitBtn->setObjectName("NextBitBtn");
  CloseBitBtn = new QPushButton("Close", this);
  CloseBitBtn->setObjectName("CloseBitBtn");
  // Enter closes the dialog unless another button has the focus.
  CloseBitBtn->setDefault(true);
  CheckBoxTips = new QCheckBox("&Show tips at program startup", this);
  CheckBoxTips->setObjectName("CheckBoxTips");

  // Created without a parent; addLayout below hands it over to the dialog's main layout.
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBoxTips);
  bottom->addStretch();
  bottom->addWidget(NextBitBtn);
  bottom->addWidget(CloseBitBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel);
  layout->addLayout(bottom);

  connect(NextBitBtn, &QPushButton::clicked, this, [this] { NextBitBtnClick(); });
  // reject() ends in done(), so the Close button stores the check box too.
  connect(CloseBitBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TTipsForm::~TTipsForm() {
  // Unregisters before the object goes away, so that no pointer to a destroyed dialog stays
  // registered.
  if (registered_) UnregisterCurrentDialog(this);
}

// Runs each time the dialog is shown, not just the first time, so reopening it brings a new tip
// and a fresh reading of the switch. Centring waits until here because the layout has settled the
// dialog's size by then.
void TTipsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  CentreOnOwner(*this);
  raise();
  activateWindow();
}

void TTipsForm::FormShow() {
  NextBitBtnClick();
  // Without a main form the box starts unchecked.
  CheckBoxTips->setChecked(MorwickGUIMainForm != nullptr && MorwickGUIMainForm->ShowTipsAtStartup);
}

void TTipsForm::NextBitBtnClick() {
  // Both bounds are inclusive, hence kTipCount - 1 as the last valid index.
  std::uniform_int_distribution<int> pick(0, kTipCount - 1);
  // Draws again while the result equals the last tip: if tip 4 was shown and 4 comes up, it is
  // discarded and another number is drawn. This needs at least two tips, as with one the loop
  // couldn't end.
  int index = pick(random_);
  while (index == lastShown_) index = pick(random_);
  lastShown_ = index;
  const std::string_view tip = Tips()[static_cast<size_t>(index)];
  // Set as plain text so that characters such as the ">" in "RProxy->Firewall" aren't taken for
  // markup.
  Memo->setPlainText(QString::fromUtf8(tip.data(), static_cast<qsizetype>(tip.size())));
  // setAlignment works on the selected paragraphs, so the whole text is selected first. Moving the
  // cursor to the start afterwards clears the selection and scrolls to the top.
  Memo->selectAll();
  Memo->setAlignment(Qt::AlignCenter);
  Memo->moveCursor(QTextCursor::Start);
}

// accept(), reject(), Escape and the window's close button all lead here, so one override covers
// them. The flag is stored before the base call, which emits finished(), so receivers of that
// signal already see the new value.
void TTipsForm::done(int result) {
  if (MorwickGUIMainForm != nullptr) MorwickGUIMainForm->ShowTipsAtStartup = CheckBoxTips->isChecked();
  QDialog::done(result);
}

}  // namespace ky
