// Control identifiers of the uninstaller's window (shared with the tests that drive it).
#pragma once

#define IDD_UNINSTALL 100
#define IDI_UNINSTALL 101

#define IDC_BUTTON_BAK 1001
#define IDC_BUTTON_NEXT 1002
#define IDC_BUTTON_ABORT 2 /* IDCANCEL */

// page 0 "Start"
#define IDC_PICTURE_LARGE 1010
#define IDC_LABEL1 1011
#define IDC_LABEL2 1012
// page 1 "Entfernen"
#define IDC_HEADER 1020
#define IDC_LABEL4 1021
#define IDC_LABEL5 1022
#define IDC_PICTURE_SMALL 1023
#define IDC_LABEL6 1024
#define IDC_STEP1 1031 /* ... IDC_STEP1 + 5 */
#define IDC_TICK1 1041 /* ... IDC_TICK1 + 5 */
#define IDC_PROGRESS 1050
#define IDC_LABEL_DEINST_FAIL 1051
// page 2 "Fertig"
#define IDC_PICTURE_LARGE2 1060
#define IDC_DONE_TITLE 1061
#define IDC_LABEL_DEINST_OK 1062
#define IDC_LABEL_DEINST_OK2 1063
#define IDC_LABEL_DEINST_ERR 1064
#define IDC_MEMO_FILES 1065
#define IDC_SEPARATOR 1070
