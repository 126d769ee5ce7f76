/*
 * Describes five settings tabs as constant row tables, then builds and wires them on a site's
 * frame. Each page constant joins a row table with the commands that read and write its values.
 * The builder makes one binder per page and appends it to the frame's Binders, then finds binders
 * again by sheet name to attach the handlers that rows can't express, so the binders must exist
 * before the wiring. Row names are the lookup keys for controls, and the names used in the wiring
 * must match them exactly.
 */
#include "gui/SiteSettingsTabs.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/SettingGroups.h"
#include "gui/AdminClient.h"
#include "gui/CertificateForm.h"
#include "gui/Desktop.h"
#include "gui/FolderSelectionForm.h"
#include "gui/GuiHelpers.h"
#include "gui/ListenerFrame.h"
#include "gui/ListenerOptions.h"
#include "platform/SysUtils.h"

namespace ky {

namespace {

using enum ControlKind;

// Shared by the three failure-detection rows. The port, threading and timeout rows use rules with
// other names, so a change here leaves them alone.
constexpr InputRule kDigits{IsDigitKey, 0};

// Button names that are needed twice are constants: once as a row's Name, once in the wiring that
// looks the control up. The compiler can't check a string match, so one constant keeps both places
// in step.
constexpr std::string_view kListeningIPButton = "HTTPIPButton";
constexpr std::string_view kHttpDefaultPortButton = "HTTPDefaultPortButton";
constexpr std::string_view kHttpsDefaultPortButton = "HTTPSDefaultPortButton";

// ---- Options ----
constexpr BinderRow kOptionsRows[] = {
    {.Name = "HTTPIPEdit", .Kind = Text, .Field = zt::ip, .Caption = "",
     .Hint = "Enter listening IP of the HTTP server", .Group = "Listening IP", .NumericAddress = true},
    {.Name = kListeningIPButton, .Kind = Button, .Field = "", .Caption = "All", .Hint = "Listen on all adapters",
     .Group = "Listening IP", .Beside = true},
    {.Name = "ListeningPortWebLinkEdit", .Kind = Number,
     .Field = AdminFieldOf(kSiteListenerFields, &ListenerSettings::Port),
     .Caption = "", .Hint = "Enter the TCP port of the HTTP server", .Rule = kPortDigits, .Group = "HTTP Port"},
    {.Name = kHttpDefaultPortButton, .Kind = Button, .Field = "", .Caption = "Default",
     .Hint = "Sets the port as 80, the default HTTP port", .Group = "HTTP Port", .Beside = true},
    MaxConnectionsTrackBarRow("Sets the maximum number of connections simultaneously for the HTTP server"),
    kMaxConnectionsEditRow,
    {.Name = "MaxFailTimesEdit", .Kind = Number, .Field = zt::maxFailTimes, .Caption = "Max. Fail Times:",
     .Hint = "Enter maximum number of failures before a server is marked down", .Rule = kDigits,
     .Group = "Server Failure Detection"},
    {.Name = "MaxPreferredPingEdit", .Kind = Number, .Field = zt::maxPreferredPingLimit,
     .Caption = "Preferred Ping Limit (in msecs):", .Hint = "Enter the maximum ping time (in ms) for preferred servers",
     .Rule = kDigits, .Group = "Server Failure Detection"},
    {.Name = "FailResetPeriodEdit", .Kind = Number, .Field = zt::failureResetPeriod,
     .Caption = "Fail Times Reset Period (in secs):", .Hint = "Enter failed servers rest timer period", .Rule = kDigits,
     .Group = "Server Failure Detection"},
    {.Name = "PersistentCookiesCheckBox", .Kind = Boolean, .Field = zt::persistentCookie,
     .Caption = "Persistent Match Cookies",
     .Hint = "Persistent cookies enable one-to-one match between client browser and target server per domain"},
    {.Name = "URLTranslationCheckBox", .Kind = Boolean, .Field = zt::URLTranslate, .Caption = "Link Translation",
     .Hint = "Translate 301/302 responses with respect to rules defined."},
    {.Name = "TranslateContentCheckBox", .Kind = Boolean, .Field = zt::translateContent,
     .Caption = "Content Translation", .Hint = "Also translate the HTML by parsing first.",
     .EnabledBy = "URLTranslationCheckBox", .ClearWhenDisabled = true},
    {.Name = "ListeningSecurePortWebLinkEdit", .Kind = Number,
     .Field = AdminFieldOf(kSiteListenerFields, &ListenerSettings::SecurePort),
     .Caption = "", .Hint = "Enter the TCP port of the HTTPS server", .Rule = kPortDigits, .Group = "SSL Port"},
    {.Name = kHttpsDefaultPortButton, .Kind = Button, .Field = "", .Caption = "Default",
     .Hint = "Sets the port as 443, the default HTTPS port", .Group = "SSL Port", .Beside = true},
    {.Name = "CacheExceptionsLabeledEdit", .Kind = Words, .Field = zt::cacheExceptionsExtensions,
     .Caption = "Extensions to Exclude from Cache (delimite with space)", .Group = "Cache"},
    kKeepAliveRows[0],
    kKeepAliveRows[1],
    kKeepAliveRows[2],
    {.Name = "ClientsPerThreadsLabeledEdit", .Kind = Number, .Field = zt::clientsPerThread,
     .Caption = "Clients per Thread", .Hint = "Number of client connections per thread", .Rule = kFiveDigits,
     .Group = "Threading Model"},
    {.Name = "MaxThreadsPooledLabeledEdit", .Kind = Number, .Field = zt::maxThreadsPooled,
     .Caption = "Max Threads Pooled", .Hint = "Max number of thread pooled", .Rule = kFiveDigits,
     .Group = "Threading Model"},
    {.Name = "RequestTimeoutLabeledEdit", .Kind = Number,
     .Field = AdminFieldOf(kKeepAliveFields, &KeepAliveSettings::RequestTimeout),
     .Caption = "Timeout", .Hint = "Timeout value for idle sockets", .Rule = kFourDigits, .Group = " Request  "},
    {.Name = "RequestTimeoutUnitLabel", .Kind = Note, .Field = "", .Caption = "s", .Group = " Request  ",
     .Beside = true},
};

// This page alone among the five sets After and SendsDomainName; the others leave both at the
// struct's defaults. It holds the listening address and ports, which is why saving is tied to
// restarting the listeners. The doubled ampersand in the caption is needed because Qt reads a
// single one as a shortcut mark: "Save && Restart" is shown as "Save & Restart".
constexpr BinderPage kOptionsPage{
    .Get = zt::GET_RPROXY_OPTIONS,
    .Set = zt::SET_RPROXY_SERVER_OPTIONS,
    .Rows = kOptionsRows,
    .What = "options",
    .SaveName = "ApplyAndSaveServerSettingsButton",
    .SaveCaption = "Save && Restart",
    .SaveHint = "Apply and save by restarting the HTTP/HTTPS servers",
    .After = AfterSave::RestartListeners,
    .SendsDomainName = true,
};

// ---- SSL/TLS Encryption ----
constexpr std::string_view kCertFileBrowse = "CertFileBrowseBitBtn";
// Paired with the "PrivateKeyLabeledEdit" row in WireEncryption, as the constant above is with the
// certificate edit. Swapping the two would put a chosen path into the wrong edit.
constexpr std::string_view kPrivateKeyBrowse = "PrivateKeyBrowseBitBtn";
// Opens the certificate dialog with requestMode false; the CSR button below opens the same dialog
// with true.
constexpr std::string_view kGenerateCertificate = "GenerateCertificateBitBtn";
constexpr std::string_view kGenerateCSR = "GenerateCSRBitBtn";

// One text for the three old-protocol boxes, so that their hints can't drift apart.
constexpr std::string_view kOldProtocolHint =
    "The engine speaks TLS 1.2 and 1.3 only, whatever this box says; the box is kept in the site's settings.";

// Rows with an empty Field are buttons and notes: they have a control but no setting of the site
// behind them. Row order matters, because a Beside row is listed directly after the row it
// accompanies, as each "..." button follows its path edit. A row inserted between such a pair
// would separate them.
constexpr BinderRow kEncryptionRows[] = {
    {.Name = "CertFileLabeledEdit", .Kind = Text, .Field = zt::certFile, .Caption = "Certificate File"},
    {.Name = kCertFileBrowse, .Kind = Button, .Field = "", .Caption = "...", .Beside = true},
    {.Name = "PrivateKeyLabeledEdit", .Kind = Text, .Field = zt::privateKey, .Caption = "Private Key"},
    {.Name = kPrivateKeyBrowse, .Kind = Button, .Field = "", .Caption = "...", .Beside = true},
    {.Name = "PassPhraseLabeledEdit", .Kind = Secret, .Field = zt::passphrase, .Caption = "Pass Phrase"},
    {.Name = "AcceptedHostsLabeledEdit", .Kind = Text, .Field = zt::acceptedHosts, .Caption = "Accepted Hosts"},
    {.Name = "CertificateNoteLabel", .Kind = Note, .Field = "", .Caption = "Note: Certificate files are in .pem format."},
    {.Name = "AcceptedHostsNoteLabel", .Kind = Note, .Field = "", .Caption = "Separate accepted hosts with semicolon."},
    // Kept in the site's settings, read and written as they are, and
    // without effect: the engine speaks TLS 1.2 and 1.3 only.
    {.Name = "UseSSLv2CheckBox", .Kind = Boolean, .Field = zt::useSSLv2, .Caption = "Use SSLv2",
     .Hint = kOldProtocolHint, .Group = "Protocols", .Inert = true},
    {.Name = "UseSSLv3CheckBox", .Kind = Boolean, .Field = zt::useSSLv3, .Caption = "Use SSLv3",
     .Hint = kOldProtocolHint, .Group = "Protocols", .Inert = true},
    {.Name = "UseTLSv1CheckBox", .Kind = Boolean, .Field = zt::useTLSv1, .Caption = "Use TLSv1",
     .Hint = kOldProtocolHint, .Group = "Protocols", .Inert = true},
    {.Name = "ProtocolsNoteLabel", .Kind = Note, .Field = "",
     .Caption = "The engine speaks TLS 1.2 and 1.3 only: these boxes are kept and change nothing.",
     .Group = "Protocols"},
    {.Name = kGenerateCertificate, .Kind = Button, .Field = "", .Caption = "Self-sign certificate",
     .Hint = "Create a self-signed certificate that can possibly cause a warning on browsers", .Group = "Certificate"},
    {.Name = kGenerateCSR, .Kind = Button, .Field = "", .Caption = "Create CSR",
     .Hint = "Create a Certificate Signing Request for purchasing a certificate from a Certificate Authority such as "
             "Verisign or Thawte",
     .Group = "Certificate", .Beside = true},
    {.Name = "CSRNoteLabel", .Kind = Note, .Field = "", .Caption = "No need to restart after CSR.",
     .Group = "Certificate"},
    {.Name = "MemoSSL", .Kind = Note, .Field = "",
     .Caption = "SSL requires either a self-signed or a Certificate Authority (CA) \n"
                "signed certificate. SSL certificate and private key file must be \n"
                "in separate .pem formatted files. ",
     .Group = "Certificate"},
};

// Designated initializers must follow the order in which the struct declares its members, so a new
// entry can't simply be appended at the end. Members left out, such as SaveHint here, take the
// struct's defaults.
constexpr BinderPage kEncryptionPage{
    .Get = zt::GET_ENCRYPTION_SETTINGS,
    .Set = zt::SET_ENCRYPTION_SETTINGS,
    .Rows = kEncryptionRows,
    .What = "SSL/TLS settings",
    .SaveName = "ApplyAndSaveEncryptionBitBtn",
    .SaveCaption = "Save && Restart",
    .LoadsWhileRemoving = true,
};

// ---- URL Rewrite ----
constexpr std::string_view kTestInput = "TestFromURLRewriteLabeledEdit";
// The tester's input and output rows have an empty Field, so they belong to no setting.
// WireRewriteTest reads and fills them by these names.
constexpr std::string_view kTestOutput = "TestToURLRewriteLabeledEdit";
constexpr std::string_view kRunTest = "RunTestURLRewriteBitBtn";
// The memo serves two purposes: as a row it holds the site's rules, and the tester reads its
// current text by this name.
constexpr std::string_view kURLRewriteMemo = "URLRewriteMemo";

// EnabledBy repeats the Name of the controlling check box as plain text, so renaming
// "URLRewriteEnabledCheckBox" means changing its dependent rows too. The example in the last note
// works like this: for /products/125/ the group ([0-9]*) captures 125, and $1 puts it into the
// target, giving /productinfo.php?prodID=125. The ^ and $ make the rule match the whole path, so
// /products/125/x is left alone.
constexpr BinderRow kURLRewriteRows[] = {
    {.Name = "URLRewriteEnabledCheckBox", .Kind = Boolean, .Field = zt::urlRewriteEnabled,
     .Caption = "Enable URL Rewrite"},
    {.Name = kURLRewriteMemo, .Kind = CrLfLines, .Field = zt::regExRules, .Caption = "",
     .EnabledBy = "URLRewriteEnabledCheckBox"},
    {.Name = "URLRewriteIncludeDomainCheckBox", .Kind = Boolean, .Field = zt::regExIncludesDomain,
     .Caption = "Rules Include Domain Name (www.example.com/products/125/?view=full)",
     .EnabledBy = "URLRewriteEnabledCheckBox"},
    {.Name = kTestInput, .Kind = Text, .Field = "", .Caption = "Input:", .Group = "Test Regular Expression"},
    {.Name = kTestOutput, .Kind = Text, .Field = "", .Caption = "Output:", .Group = "Test Regular Expression"},
    {.Name = kRunTest, .Kind = Button, .Field = "", .Caption = "Run", .Group = "Test Regular Expression",
     .Beside = true},
    {.Name = "MemoURLRewrite", .Kind = Note, .Field = "",
     .Caption = "URL rewrite enables transformation of request URLs such \n"
                "as /products/125/ ---> /productinfo.php?prodID=125\n"
                "based on regular expression rules such as,\n"
                "^/products/([0-9]*)/$ /productinfo.php?prodID=$1 \n"
                "\n"
                "Consult the user guide for more explanation of regular expressions."},
};

// Get and Set must name the matching pair of commands, since the same rows serve for reading and
// for writing.
constexpr BinderPage kURLRewritePage{
    .Get = zt::GET_REG_EX_RULES,
    .Set = zt::SET_REG_EX_RULES,
    .Rows = kURLRewriteRows,
    .What = "URL rewrite rules",
    .SaveName = "ApplyAndSaveURLRewriteBitBtn",
    .SaveCaption = "Save && Apply",
    .SaveHint = "Save and apply URL rewrite rules.",
};

// ---- Header Rewrite ----
constexpr BinderRow kHeaderRewriteRows[] = {
    {.Name = "HeaderRewriteEnabledCheckBox", .Kind = Boolean, .Field = zt::headerRewriteEnabled,
     .Caption = "Enable Header Rewrite"},
    {.Name = "RequestRewriteMemo", .Kind = CommaLines, .Field = zt::requestRewriteRules, .Caption = "",
     .EnabledBy = "HeaderRewriteEnabledCheckBox", .Group = "Request Header Rewrite Rules"},
    {.Name = "ResponseRewriteMemo", .Kind = CommaLines, .Field = zt::responseRewriteRules, .Caption = "",
     .EnabledBy = "HeaderRewriteEnabledCheckBox", .Group = "Response Header Rewrite Rules"},
    {.Name = "LineByLineRewriteCheckBox", .Kind = Boolean, .Field = zt::rewriteRulesLineByLine,
     .Caption = "Line-By-Line Rewrite", .EnabledBy = "HeaderRewriteEnabledCheckBox"},
};

// The two memos of this page are CommaLines rows, whereas the URL Rewrite and Anti Hot-Link memos
// are CrLfLines. The Kind has to suit the format of the field, so it can't be copied freely from
// one table to another.
constexpr BinderPage kHeaderRewritePage{
    .Get = zt::GET_HEADER_REWRITE_RULES,
    .Set = zt::SET_HEADER_REWRITE_RULES,
    .Rows = kHeaderRewriteRows,
    .What = "header rewrite rules",
    .SaveName = "ApplyAndSaveHeaderRewriteBitBtn",
    .SaveCaption = "Save && Apply",
    .SaveHint = "Save and apply header rewrite rules.",
    .LoadsWhileRemoving = true,
};

// ---- Anti Hot-Link ----
constexpr BinderRow kAntiHotLinkRows[] = {
    {.Name = "AntiHotLinkCheckBox", .Kind = Boolean, .Field = zt::antiHotlinkEnabled,
     .Caption = "Enable Anti-Hot-Linking", .Hint = "Enable/disable anti-hotlinking feature"},
    {.Name = "LabeledEditAntiHotLink", .Kind = Words, .Field = zt::antiHotlinkExtensions,
     .Caption = "Extensions to Block (delimited by space)",
     .Hint = "File extensions to block when linked from other web sites (use FOLDER for no extension)",
     .EnabledBy = "AntiHotLinkCheckBox"},
    {.Name = "AntiHotLinkWhitelistMemo", .Kind = CrLfLines, .Field = zt::hotlinkWhitelist,
     .Caption = "Sites to Whitelist (one per line, wildcard * enabled)",
     .Hint = "Using the wildcard *, here you can specify which sites will be kept out of the restriction",
     .EnabledBy = "AntiHotLinkCheckBox"},
    {.Name = "AntiHotLinkMemo", .Kind = Note, .Field = "",
     .Caption = "Anti Hot-Linking prevents other sites to link \n"
                "to the objects for defined file extensions. \n"
                "Whitelisted sites are exceptions."},
};

// The extension list and the whitelist both depend on "AntiHotLinkCheckBox". Neither sets
// ClearWhenDisabled, unlike the content translation box on the Options tab.
constexpr BinderPage kAntiHotLinkPage{
    .Get = zt::GET_ANTI_HOTLINK_SETTINGS,
    .Set = zt::SET_ANTI_HOTLINK_SETTINGS,
    .Rows = kAntiHotLinkRows,
    .What = "anti hot-link settings",
    .SaveName = "SaveAndApplyAntiHotLinkBitBtn",
    .SaveCaption = "Save && Apply",
    .SaveHint = "Save and apply anti hot-linking settings",
};

// Ties each sheet name to the function that returns its page. The names have to match the frame's
// tab sheets, and also the literals that BuildSiteTableTabs passes to BinderOf. The page functions
// are defined further down, but the header declares them, so their addresses can be used here.
constexpr SiteTablePage kSiteTablePages[] = {
    {"TabSheetOptionsHTTP", SiteOptionsPage},
    {"TabSheetEncryptionHTTP", SiteEncryptionPage},
    {"TabSheetURLRewrite", SiteURLRewritePage},
    {"TabSheetHeaderRewrite", SiteHeaderRewritePage},
    {"TabSheetAntiHotLink", SiteAntiHotLinkPage},
};

// Passes the length explicitly because a string_view need not end in a null character. The bytes
// are read as UTF-8, the encoding in which the rewrite tester also sends its text.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr FixedTextButton kFixedTexts[] = {
    {kListeningIPButton, "HTTPIPEdit", "0.0.0.0"},
    {kHttpDefaultPortButton, "ListeningPortWebLinkEdit", "80"},
    {kHttpsDefaultPortButton, "ListeningSecurePortWebLinkEdit", "443"},
};

// Connects the two certificate buttons and the two browse buttons. The handlers keep references to
// the frame and the binder, so both must live as long as a click can arrive. With the frame as
// context object, Qt drops the connections when the frame is destroyed.
void WireEncryption(TReverseProxyFrame& frame, TSettingsBinder& encryption) {
  for (const bool requestMode : {false, true}) {
    // requestMode is captured by value because the loop variable is gone by the time of a click.
    // The first pass wires the self-sign button with false, the second the CSR button with true.
    QObject::connect(encryption.Control<QPushButton>(requestMode ? kGenerateCSR : kGenerateCertificate),
                     &QPushButton::clicked, &frame, [&frame, &encryption, requestMode] {
                       {
                         // The inner block destroys the dialog before the settings are loaded
                         // again. The dialog's result isn't looked at, so the reload follows a
                         // cancelled dialog as well. ListenerName is read at the click, not when
                         // the handler is connected.
                         TCertificateForm form(&frame, requestMode, frame.ListenerName);
                         TheDesktop().ExecDialog(form);
                       }
                       // The edits show the files the engine uses now.
                       encryption.Load();
                     });
  }
  // "..." puts the path chosen on the engine's computer into its edit.
  const std::pair<std::string_view, std::string_view> browsers[] = {{kCertFileBrowse, "CertFileLabeledEdit"},
                                                                     {kPrivateKeyBrowse, "PrivateKeyLabeledEdit"}};
  // Both buttons share one handler body and differ in the edit they fill. A further file row would
  // need its own pair in the array above.
  for (const auto& [button, target] : browsers) {
    // Looked up once and captured as a pointer by value, so the handler doesn't depend on the
    // loop's names. The edit has to outlive the connection.
    auto* edit = encryption.Control<QLineEdit>(target);
    QObject::connect(encryption.Control<QPushButton>(button), &QPushButton::clicked, &frame, [&frame, edit] {
      // The client is checked at the click because the next line dereferences it. Without one, the
      // button does nothing.
      if (TheAdminClient == nullptr) return;
      // An empty optional means that no path came back, and the edit then keeps its text.
      const std::optional<QString> path = TFolderSelectionForm::Browse(&frame, *TheAdminClient, "/", false, true);
      // Paths of one or two characters are ignored: "/" has size 1 and is dropped, while "/a.pem"
      // has size 6 and is taken. The handler changes the edit and sends no save request itself.
      if (path && path->size() > 2) edit->setText(*path);
    });
  }
}

// The tester sends the memo's text as shown and the input; nothing is saved.
void WireRewriteTest(TReverseProxyFrame& frame, TSettingsBinder& rewrite) {
  // The output edit is captured as a pointer, whereas the memo and the input are looked up at each
  // click.
  auto* output = rewrite.Control<QLineEdit>(kTestOutput);
  // The edit shows a result, so the user can select and copy it but not type into it.
  output->setReadOnly(true);
  QObject::connect(rewrite.Control<QPushButton>(kRunTest), &QPushButton::clicked, &frame, [&frame, &rewrite, output] {
    // The request is built afresh for each click, so no field from an earlier test is carried
    // over.
    ZtData request(zt::TEST_REG_EX, true);
    // Reading the control instead of the stored setting lets rules be tried before they are saved.
    const auto* memo = rewrite.Control<QPlainTextEdit>(kURLRewriteMemo);
    // toPlainText separates lines with a bare line feed, while this field is sent with CR LF,
    // matching the memo's CrLfLines kind. Two rules "a\nb" (3 characters) become "a\r\nb" (4
    // characters). Without the replacement, the tested text would have other line ends than that
    // format.
    request.SetValue(zt::regExRules, memo->toPlainText().replace('\n', "\r\n").toUtf8().toStdString());
    request.SetValue(zt::regExTestInput, rewrite.Control<QLineEdit>(kTestInput)->text().toUtf8().toStdString());
    ZtData answer;
    // A failed exchange ends the handler quietly and leaves the previous output on show.
    // SendSiteCommand, in contrast, would throw, and there is no catch here.
    if (!frame.SendPageCommand(request, answer)) return;
    output->setText(Q(answer.GetValue(zt::regExTestOutput)));
  });
}

}  // namespace

// These functions expose the tables, which are private to the unnamed namespace. The references
// point to constants with static storage and stay valid for the whole run.
const BinderPage& SiteOptionsPage() { return kOptionsPage; }
const BinderPage& SiteEncryptionPage() { return kEncryptionPage; }
const BinderPage& SiteURLRewritePage() { return kURLRewritePage; }
const BinderPage& SiteHeaderRewritePage() { return kHeaderRewritePage; }
const BinderPage& SiteAntiHotLinkPage() { return kAntiHotLinkPage; }
// The span refers to the static array and copies nothing, so callers may keep it.
std::span<const SiteTablePage> SiteTablePages() { return kSiteTablePages; }

// Meant to run once per frame: a second call would append another five binders and connect the
// handlers again.
void BuildSiteTableTabs(TReverseProxyFrame& frame) {
  for (const SiteTablePage& table : kSiteTablePages) {
    // The frame must already have a sheet with this name, because the result is dereferenced on
    // the next line.
    QWidget* sheet = frame.TabSheet(table.SheetName);
    // Table order becomes the order of the new entries in Binders. The wiring below relies on
    // names instead, so reordering the table doesn't break it.
    frame.Binders.push_back(new TSettingsBinder(frame, *sheet, table.Page()));
  }
  // From here on BinderOf has to find what the loop has just added, and its result is dereferenced
  // unchecked. Moving this wiring above the loop would break it. The Options table includes the
  // track bar row and the edit row for the connection limit, which this call links.
  LinkMaxConnections(*frame.BinderOf("TabSheetOptionsHTTP"));
  WireFixedTextButtons(*frame.BinderOf("TabSheetOptionsHTTP"), kFixedTexts);
  // Header Rewrite and Anti Hot-Link get no call here, since their rows describe them completely.
  WireEncryption(frame, *frame.BinderOf("TabSheetEncryptionHTTP"));
  WireRewriteTest(frame, *frame.BinderOf("TabSheetURLRewrite"));
}

}  // namespace ky
