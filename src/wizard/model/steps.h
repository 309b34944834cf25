// The wizard's program steps and its decisions by name. A step's value is its number: the number shown
// in LabelStepp and written in the trace lines ("[23]  Programmschritt = 23", "-CopyServer [10]").
// A decision's number is the one in braces in its trace line ("{20} SetuptypAngepasst=").
#pragma once

#include <string>

namespace qv::wizard {

enum class Step : int {
  Welcome = 1,
  OldVersionFound = 2,    // previous product generation found
  ChooseInstallKind = 3,  // single-user or network version
  AskServerHere = 5,      // install the database server on this computer?
  EndNoServer = 6,        // no server found: install the server first
  OldServerFound = 7,     // old database server found
  ServerFolder = 8,
  DatabaseFolder = 9,
  CopyServer = 10,              // work: the server as a program
  CopyService = 11,             // work: the server as a service
  NotEntered12 = 12,            // never entered; changes no page
  CopyNetFilesVerein = 13,      // work: the association's files into the update database
  CopyNetFiles = 14,            // work: the update database
  AskWorkstation = 15,          // install a workstation on this computer?
  EndNoWorkstation = 16,        // end without workstation (from 15)
  WorkstationFolder = 17,       // workstation folder and links
  SingleUserFolder = 18,        // single-user folder and links
  CopyFilesVerein = 19,         // work: the association's files
  EndNoWorkstationFolder = 20,  // end without workstation (abort on 17)
  WorkstationSetupType = 21,
  SingleUserSetupType = 22,
  CopyFiles = 23,                  // work: the single-user installation
  EndNoWorkstationSetupType = 24,  // end without workstation (abort on 21)
  EndNoWorkstationKind = 25,       // end without workstation (abort on 26)
  WorkstationKind = 26,            // network only or mobile
  CopyClient = 27,                 // work: the workstation
  WorkstationInstalled = 28,
  RemovingOldVersion = 29,  // never entered; its page shows the previous version's removal
  SingleUserInstalled = 30,
  WorkstationMaintenance = 31,
  AskRemoveServer = 32,  // remove the database server too?
  RemovalFinished = 33,
  MaintenanceSetupType = 34,              // workstation maintenance: setup type
  MaintenanceWorkstationKind = 35,        // workstation maintenance: workstation kind
  DoDeinstall = 36,                       // work: removal of this installation
  EndMaintenanceUnchanged = 37,           // abort on 31
  EndMaintenanceSetupTypeUnchanged = 38,  // abort on 34
  EndMaintenanceKindUnchanged = 39,       // abort on 35
  WorkstationRepaired = 40,
  SingleUserMaintenance = 41,
  SingleUserMaintenanceSetupType = 42,
  ServiceAccount = 43,  // service account of the server
  UpdateDatabaseFolder = 44,
  InstallationFailed = 45,
  RemovingOldServer = 46,  // removal of the old database server in progress
  WorkstationComponents = 47,
  SingleUserComponents = 48,
  MaintenanceComponents = 49,  // workstation maintenance: components
  SingleUserMaintenanceComponents = 50,
  LicenceAgreement = 51,
  ServerProtocol = 52,
};

constexpr int kFirstStep = 1;
constexpr int kLastStep = 52;

constexpr int StepNumber(Step s) { return static_cast<int>(s); }

// The decisions: number and name as they appear in the trace.
enum class DecisionId : int {
  AlteVersion = 1,
  ErstinstallationV11x = 2,
  Netzversion = 3,
  DBServerVeraltet = 5,
  UpdateDBveraltet = 6,
  FindServeradresse = 7,
  ClientBereitsInstalliert = 9,
  ServerBereitsInstalliert = 10,
  MustCopyVereinFiles = 13,
  NxDBServerLokalInstalliert = 14,
  CanDeinstallVorgaengerversion = 15,
  CanDeinstallVorgaengerNxServer = 18,
  SetuptypAngepasst = 20,
  FF2ServerLokalVorhanden = 21,
  LocalDataVor11_0_vorhanden = 24,
  ProgrammNichtGestartet = 26,
  NxClientDataDBIstLeer = 27,
  NxServerDataDBIstLeer = 28,
  OhneSetuptyp = 29,
  ServerFehltWarDa = 30,
};

struct DecisionInfo {
  DecisionId id;
  const char* name;
};

inline constexpr DecisionInfo kDecisions[] = {
    {DecisionId::AlteVersion, "AlteVersion"},
    {DecisionId::ErstinstallationV11x, "ErstinstallationV11x"},
    {DecisionId::Netzversion, "Netzversion"},
    {DecisionId::DBServerVeraltet, "DBServerVeraltet"},
    {DecisionId::UpdateDBveraltet, "UpdateDBveraltet"},
    {DecisionId::FindServeradresse, "FindServeradresse"},
    {DecisionId::ClientBereitsInstalliert, "ClientBereitsInstalliert"},
    {DecisionId::ServerBereitsInstalliert, "ServerBereitsInstalliert"},
    {DecisionId::MustCopyVereinFiles, "MustCopyVereinFiles"},
    {DecisionId::NxDBServerLokalInstalliert, "NxDBServerLokalInstalliert"},
    {DecisionId::CanDeinstallVorgaengerversion, "CanDeinstallVorgaengerversion"},
    {DecisionId::CanDeinstallVorgaengerNxServer, "CanDeinstallVorgaengerNxServer"},
    {DecisionId::SetuptypAngepasst, "SetuptypAngepasst"},
    {DecisionId::FF2ServerLokalVorhanden, "FF2ServerLokalVorhanden"},
    {DecisionId::LocalDataVor11_0_vorhanden, "LocalDataVor11_0_vorhanden"},
    {DecisionId::ProgrammNichtGestartet, "ProgrammNichtGestartet"},
    {DecisionId::NxClientDataDBIstLeer, "NxClientDataDBIstLeer"},
    {DecisionId::NxServerDataDBIstLeer, "NxServerDataDBIstLeer"},
    {DecisionId::OhneSetuptyp, "OhneSetuptyp"},
    {DecisionId::ServerFehltWarDa, "ServerFehltWarDa"},
};

constexpr const char* DecisionName(DecisionId id) {
  for (const DecisionInfo& d : kDecisions)
    if (d.id == id) return d.name;
  return "";
}

// "{20} SetuptypAngepasst": how a decision's trace lines begin.
inline std::string DecisionLabel(DecisionId id) {
  return "{" + std::to_string(static_cast<int>(id)) + "} " + DecisionName(id);
}

}  // namespace qv::wizard
