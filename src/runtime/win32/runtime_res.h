// Resource identifiers of the runtime's dialogs (kept in the 31000 range, clear of the programs' own).
#pragma once

#define IDD_QV_USERPWD 31001
#define IDC_QV_LABELTOP 31002
#define IDC_QV_EDITUSER 31003
#define IDC_QV_EDITPASSWORD 31004
#define IDC_QV_LABELUSER 31005
#define IDC_QV_LABELPASSWORD 31006

#define IDD_QV_WAITPROG 31010
#define IDC_QV_WAITLABEL 31011

#define IDD_QV_COMPANY 31020
#define IDC_QV_COMPANYLIST 31021

#define IDD_QV_ABORTERROR 31030
#define IDC_QV_ERRORICON 31031
#define IDC_QV_ERRORTEXT 31032
