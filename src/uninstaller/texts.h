// The uninstaller's texts (UTF-8). "%s" is filled with the product title, in Label2 first with the title
// and then with the installation folder, in LabelDeinstOK2 with the installation folder.
#pragma once

namespace qv::uninstaller::text {

// The remover polls FindWindowW for class "TApplication" with the title it is passed, so this
// title must be the one handed to it for its wait to end at the right time.
inline constexpr char kAppTitle[] = "MRV Uninstall";  // application window title (single instance)
inline constexpr char kAppClass[] = "TApplication";   // its window class
inline constexpr char kCaption[] = "%s - Deinstallationsassistent";

inline constexpr char kButtonBack[] = "&Zurück";
inline constexpr char kButtonNext[] = "&Weiter";
inline constexpr char kButtonAbort[] = "Abbrechen";
inline constexpr char kButtonFinish[] = "&Fertigstellen";

// Fill replaces the first %s with its first argument and every later one with the second; it scans
// bytes, and UTF-8 multibyte sequences never contain the bytes '%' or 's', so the umlauts pass
// through unchanged.
inline constexpr char kLabel1[] = "Willkommen beim Deinstallationsassistent für %s";
// Two %s: Fill(kLabel2, title, folder) puts the title in the first and the folder in the second;
// the "\r\n" pairs are Windows line breaks kept inside the string.
inline constexpr char kLabel2[] =
    "Bei der Deinstallation werden nur die vom Setup von %s installierten Dateien von Ihrem Computer entfernen. "
    "Die von Ihnen erzeugten Dateien werden aus Sicherheitsgründen nicht entfernt. Diese stehen Ihnen bei einer "
    "erneuten Installation wieder zur Verfügung. \r\n\r\n"
    "Diese Dateien können Sie manuell entfernen, in dem Sie folgenden Programmpfad löschen:\r\n\r\n"
    "%s\r\n\r\n\r\n"
    "Klicken Sie auf \"Weiter\", um fortzufahren.";
inline constexpr char kLabel4[] = "Deinstallation von %s";
inline constexpr char kLabel5[] = "%s und alle dazugehörigen Komponenten werden entfernt.";
inline constexpr char kLabel6[] =
    "Bitte warten Sie während der Deinstallationsassistent %s entfernt. Die folgenden Komponenten werden jetzt "
    "entfernt...";
// Six entries, one per control from IDC_STEP1 to IDC_STEP1 + 5 and IDC_TICK1 to IDC_TICK1 + 5 in
// resource.h; changing the count means changing those ranges too.
inline constexpr const char* kSteps[6] = {
    "Freigegebene Programmdateien...",   "Programmverzeichnisse...",    "Programmgruppen...",
    "Programmregistrierungseinträge...", "Standard-Programmdateien...", "Ordnerobjekte...",
};
// Holds no %s, so it can be shown without passing through Fill.
inline constexpr char kDeinstFail[] =
    "Deinstallation abgeschlossen. Einige Elemente konnten nicht entfernt werden. Überpfüfen Sie einzelne "
    "Objekte der Anwendung manuell.";
inline constexpr char kDoneTitle[] = "Deinstallationsassistent abgeschlossen";
inline constexpr char kDeinstOk[] =
    "Der Deinstallationsassistent hat %s erfolgreich deinstalliert. Klicken Sie auf \"Fertigstellen\", um den "
    "Assistenten zu verlassen.";
// Only one %s, so it takes Fill's first argument; the "\r\n" pairs separate the paragraphs.
inline constexpr char kDeinstOk2[] =
    "Die von Ihnen erzeugten Dateien wurden aus Sicherheitsgründen nicht entfernt. Diese stehen Ihnen bei einer "
    "erneuten Installation wieder zur Verfügung. \r\n\r\n"
    "Diese Dateien können Sie manuell entfernen, in dem Sie folgenden Programmpfad löschen:\r\n\r\n"
    "%s\r\n\r\n"
    "Der Deinstallationsassistent wird nun sich selbst löschen. Hinweis: es gibt einige Systemtools, die dies als "
    "unzulässige Operation anmahnen. Löschen Sie in diesem Fall den Assistenten von Hand.\r\n\r\n"
    "Klicken Sie auf \"Beenden\", um fortzufahren.";
inline constexpr char kDeinstErr[] =
    "Der Deinstallationsassistent hat %s deinstalliert. Die nachfolgend aufgelisteten Dateien konnten nicht "
    "entfernt werden und müssen manuell gelöscht werden. Klicken Sie auf \"Fertigstellen\", um den Assistenten zu "
    "verlassen.";

// Messages.
inline constexpr char kLogMissing[] = "Installationsdateien nicht gefunden!";
inline constexpr char kLogDamaged[] = "Installationsdateien defekt???";
// kAskRemove1 and kAskRemove2 hold no %s; whatever stands between them has to be joined by
// concatenation, not Fill.
inline constexpr char kAskRemove1[] = "Wollen Sie ";
inline constexpr char kAskRemove2[] = " wirklich entfernen?\r\nAlle Programmdateien werden dabei gelöscht!";
// Split the same way as kAskRemove1 and kAskRemove2, around the text placed between kAdmin1 and
// kAdmin2.
inline constexpr char kAdmin1[] = "Zum Entfernen von ";
inline constexpr char kAdmin2[] =
    " benötigt das Programm administrative Rechte. Geben Sie im folgenden Dialog Benutzername und Kennwort "
    "eines Administrators an.";
inline constexpr char kRemoverFailed[] = "Remover konnte nicht gestartet werden!";

}  // namespace qv::uninstaller::text
