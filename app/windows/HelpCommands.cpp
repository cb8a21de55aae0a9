// Help, About and Exit.
#include "MainFormParts.h"

// The environment variable is read at each call and wins over the built-in site; unset and empty
// both fall back to it.
QString TFrmMain::SupportSite() {
  const QString site = qEnvironmentVariable("CORVANTA_SUPPORT_SITE");
  return site.isEmpty() ? QStringLiteral(CORVANTA_SUPPORT_SITE) : site;
}

void TFrmMain::OpenHelp(const QString& path) {
  QString site = SupportSite();
  while (site.endsWith(QLatin1Char('/'))) site.chop(1);
  // The paths passed in begin with a slash, so with the site's trailing ones cut off they join
  // with exactly one.
  const QUrl address(site + path);
  if (!QDesktopServices::openUrl(address))
    Box(QMessageBox::Warning, QStringLiteral("Help"),
        QStringLiteral("%1 could not be opened: the command \"xdg-open %1\" failed.")
            .arg(address.toString()));
}

void TFrmMain::OnlineModSupport1Click() {
  OpenHelp(QStringLiteral("/online_support.php?product=corvanta_modding"));
}

void TFrmMain::GetSupport1Click() { OpenHelp(QStringLiteral("/online_support.php?product=corvanta")); }

void TFrmMain::Updates1Click() { OpenHelp(QStringLiteral("/online_updates.php?product=corvanta")); }

void TFrmMain::About1Click() { FrmAbout->ShowModal(); }

// Goes through the window's closeEvent, as its close button does.
void TFrmMain::Exit1Click() { close(); }
