// Resource identifiers of install.exe. Control identifiers of the pages are generated
// (control_ids.inc); these are the fixed ones.
#pragma once

#define IDD_FRAME 100
#define IDD_PAGE0 200
#define IDD_PAGE1 201
#define IDD_PAGE2 202
#define IDD_PAGE4 204
#define IDD_PAGE5 205
#define IDD_PAGE6 206
#define IDD_PAGE7 207
#define IDD_PAGE8 208
#define IDD_PAGE10 210
#define IDD_PAGE11 211
#define IDD_PAGE12 212
#define IDD_PAGE13 213
#define IDD_PAGE14 214
#define IDD_PAGE15 215
#define IDD_PAGE16 216
#define IDD_PAGE17 217
#define IDD_PAGE18 218
#define IDD_PAGE19 219
#define IDD_PAGE20 220
#define IDD_PAGE21 221
#define IDD_PAGE22 222
#define IDD_PAGE23 223
#define IDD_PAGE24 224
#define IDD_PAGE25 225

#define IDC_BEVEL 990
#define IDC_PICTURE 991
#define IDC_HEADER 992
#define IDC_HEADER_LINE 993

#define IDI_INSTALL 1

// Input query "Neuer Ordner:" / "Name:" of the folder browser.
#define IDD_INPUT 300
#define IDC_INPUT_PROMPT 301
#define IDC_INPUT_EDIT 302
#define IDC_NEWFOLDER 0x4000

// The server choice dialog "DB-Server wählen:" (TServerDlg).
#define IDD_SERVERDLG 310
#define IDC_SERVER_LIST 311
// Error box with the single button Abort.
#define IDD_ERRORABORT 320
#define IDC_ERRORABORT_TEXT 321
#define IDC_ERRORABORT_ICON 322
