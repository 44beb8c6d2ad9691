// Every text the batch window and its dialogs show, written once. The names
// of the statuses, the rules' messages and the report's fields are not here:
// they come from the provisioning engine as they stand.
#ifndef BRISEL_APP_BATCH_TEXT_H
#define BRISEL_APP_BATCH_TEXT_H

#include <QString>

namespace batchtext {

// The finder's menu entry that opens the batch window.
inline const QString kMenuEntry = QStringLiteral("Batch Setup\u2026");
inline const QString kTitle = QStringLiteral("Batch Setup");

// Columns of the device table.
inline const QString kColumnIp = QStringLiteral("IP Address");
// BatchModel::headerData takes these nine column texts by pointer in Column order, so changing one
// changes its header without touching the model.
inline const QString kColumnMac = QStringLiteral("MAC Address");
inline const QString kColumnProduct = QStringLiteral("Product");
inline const QString kColumnDhcp = QStringLiteral("DHCP");
inline const QString kColumnNewIp = QStringLiteral("New IP Address");
inline const QString kColumnNewMask = QStringLiteral("New Subnet Mask");
inline const QString kColumnNewGateway = QStringLiteral("New Gateway");
inline const QString kColumnNewDhcp = QStringLiteral("New DHCP");
inline const QString kColumnStatus = QStringLiteral("Status");

// The values of a DHCP cell.
inline const QString kDhcpOn = QStringLiteral("on");
// kDhcpOn and kDhcpOff are both what DhcpCell shows and what SetPlannedText accepts, case aside.
// Changing either one changes both the display and the accepted input.
inline const QString kDhcpOff = QStringLiteral("off");

// Buttons and fields of the window.
inline const QString kSearchAgain = QStringLiteral("&Search Again");
// The letter after & becomes the keyboard mnemonic, shown underlined, and the trailing ellipsis
// marks an entry that opens a dialog.
inline const QString kAssign = QStringLiteral("&Assign Addresses\u2026");
inline const QString kOpenPlan = QStringLiteral("&Open Plan\u2026");
inline const QString kSavePlan = QStringLiteral("Sa&ve Plan\u2026");
// The mnemonic letters of this group are all distinct (S, A, O, v, h, p, t, R, F, l, N, e, b, c),
// so a new entry needs a letter not yet taken.
inline const QString kCheck = QStringLiteral("C&heck");
inline const QString kApply = QStringLiteral("A&pply\u2026");
inline const QString kStop = QStringLiteral("S&top");
inline const QString kSaveReport = QStringLiteral("Save &Report\u2026");
inline const QString kClose = QStringLiteral("Close");
inline const QString kFilter = QStringLiteral("&Filter:");
inline const QString kFilterHint = QStringLiteral("Any text of a row");
inline const QString kSelectAll = QStringLiteral("Select A&ll");
inline const QString kSelectNone = QStringLiteral("Select &None");
inline const QString kSelectFiltered = QStringLiteral("Select Filt&ered");
inline const QString kProblemsFirst = QStringLiteral("Pro&blems first");
inline const QString kParallel = QStringLiteral("Devices &changed at a time:");

// The window's state line.
inline const QString kSearching = QStringLiteral("Searching\u2026");
inline const QString kChecking = QStringLiteral("Checking against a new search\u2026");
inline const QString kNothingPlanned = QStringLiteral("Nothing is planned yet: check devices and assign addresses.");
// %1 is filled by QString::arg: .arg(12) gives "Devices found: 12."
inline const QString kDevicesFound = QStringLiteral("Devices found: %1.");
// Filled by two arg calls, as .arg(3).arg(10), giving "3 of 10 devices checked." A second int
// given to a single arg call would be taken as a field width.
inline const QString kCheckedCount = QStringLiteral("%1 of %2 devices checked.");
inline const QString kSearchFailed = QStringLiteral("The search could not run: %1");
inline const QString kPlanHasErrors = QStringLiteral("The plan has errors; Apply stays disabled until they are fixed.");
inline const QString kCheckDone = QStringLiteral("Check: %1.");
inline const QString kSearchStopped = QStringLiteral("The search was stopped.");
inline const QString kStoppedBeforeRun = QStringLiteral("Stopped before anything was sent.");
inline const QString kRunStarting = QStringLiteral("Checking again before anything is sent\u2026");
inline const QString kRunning = QStringLiteral("Applying: %1 of %2 done");
inline const QString kStopping = QStringLiteral("Stopping: no new device starts; the devices under way finish.");
inline const QString kRunDone = QStringLiteral("Done: %1.");
inline const QString kRunStopped = QStringLiteral("Stopped: %1.");
inline const QString kRunFailed = QStringLiteral("The run could not go on: %1");
inline const QString kNothingToApply =
    QStringLiteral("Nothing to send: every device already has its planned settings.");
// SetPlannedText fills this in one call with the column header, the MAC text and the reason,
// giving for example "New Gateway of <mac> refused: <reason>".
inline const QString kCellRefused = QStringLiteral("%1 of %2 refused: %3");
// %1 is the trimmed text that was typed; the whole message then becomes %3 of kCellRefused.
inline const QString kNotAnAddress = QStringLiteral("%1 is not an IPv4 address");
// Filled the same way as kNotAnAddress, for a New DHCP cell.
inline const QString kNotADhcpValue = QStringLiteral("%1 is not on or off");
// BatchModel::setData sends this through editRefused for any edit tried while the model is locked.
inline const QString kEditLocked = QStringLiteral("The plan cannot change while a run goes on.");

// Assign Addresses.
inline const QString kAssignTitle = QStringLiteral("Assign Addresses");
inline const QString kAssignFirst = QStringLiteral("&First address:");
inline const QString kAssignLast = QStringLiteral("&Last address:");
inline const QString kAssignMask = QStringLiteral("Subnet &mask:");
inline const QString kAssignGateway = QStringLiteral("&Gateway:");
inline const QString kAssignGatewayHint = QStringLiteral("none");
inline const QString kAssignKeep = QStringLiteral("&Keep devices already in the range");
inline const QString kAssignOrder = QStringLiteral("&Order:");
inline const QString kAssignByAddress = QStringLiteral("By current IP address");
inline const QString kAssignByMac = QStringLiteral("By MAC address");
inline const QString kAssignNothingChecked =
    QStringLiteral("No device is checked: check the devices to address first.");
// Four placeholders: the first and last address of the range, the number of checked devices, and
// how many more addresses they need. For example, ten addresses for twelve devices makes %4 equal
// 2.
inline const QString kAssignTooSmall =
    QStringLiteral("The range %1-%2 is too small for the %3 checked devices: %4 more addresses are needed.");
inline const QString kAssignDone = QStringLiteral("Devices planned: %1.");

// Plans and reports as files.
inline const QString kOpenPlanTitle = QStringLiteral("Open Plan");
inline const QString kSavePlanTitle = QStringLiteral("Save Plan");
inline const QString kSaveReportTitle = QStringLiteral("Save Report");
inline const QString kPasswordMapTitle = QStringLiteral("Password Map");
// Written in the "description (patterns)" form that Qt file dialogs take as a name filter.
inline const QString kCsvFilter = QStringLiteral("CSV files (*.csv)");
inline const QString kJsonFilter = QStringLiteral("JSON files (*.json)");
inline const QString kAllFilter = QStringLiteral("All files (*)");
inline const QString kPlanName = QStringLiteral("plan.csv");
inline const QString kReportName = QStringLiteral("report.json");
// The \n puts the reason (%2) on its own line under the file name (%1).
inline const QString kCannotRead = QStringLiteral("%1 could not be read.\n%2");
inline const QString kCannotWrite = QStringLiteral("%1 could not be written.\n%2");
inline const QString kPlanProblems = QStringLiteral("The plan %1 was not opened:\n%2");
inline const QString kChooseSite = QStringLiteral("The plan holds the rows of several sites. Take the rows of:");
inline const QString kNothingToSave = QStringLiteral("No checked device has anything planned.");

// What the engine's side of the window says itself.
inline const QString kNoInterface =
    QStringLiteral("no network interface with an IPv4 address is up, so no device can be reached");
// Lower case with no full stop, like kNoInterface, so it can finish a sentence such as
// kSearchFailed's "%1".
inline const QString kLibraryNotOpened = QStringLiteral("the discovery library could not be opened");
inline const QString kProblemOnLine = QStringLiteral("line %1: %2");
inline const QString kRowNowIs = QStringLiteral("%1: now %2");
inline const QString kRowWasNowIs = QStringLiteral("%1: was %2, now %3");
inline const QString kRowLeftThePlan = QStringLiteral("%1: no longer in the plan");
inline const QString kMapUnreadable = QStringLiteral("The password map %1 could not be read: %2");
inline const QString kMapNotAFile = QStringLiteral("The password map %1 is not a file.");
// Three placeholders: the map's path, who may read it, and its mode. kMapOthers and kMapGroup
// below read as its %2.
inline const QString kMapReadable = QStringLiteral(
    "The password map %1 may be read by %2 (mode %3): make it readable by its owner only (chmod 600); nothing "
    "was sent.");
inline const QString kMapOthers = QStringLiteral("others");
inline const QString kMapGroup = QStringLiteral("its group");

// Apply.
inline const QString kPasswordTitle = QStringLiteral("Apply");
inline const QString kPasswordPrompt = QStringLiteral("Password of the devices:");
inline const QString kUsePasswordMap = QStringLiteral("Use a password &map file\u2026");
inline const QString kPasswordMapChosen = QStringLiteral("Passwords from %1");
// %1 comes after the line break, so what fills it starts on its own line.
inline const QString kDiffersFromCheck = QStringLiteral(
    "The network is not as the last Check found it; nothing was sent. Check again and review the "
    "rows before applying:\n%1");
// %1 follows the line break, as in kDiffersFromCheck.
inline const QString kPasswordTooLong = QStringLiteral("A device cannot take the password; nothing was sent:\n%1");
inline const QString kConfirmCloseRunning =
    QStringLiteral("A run is going on. Stop it and close? No new device starts; the devices under way finish first.");
inline const QString kWaitingForRun = QStringLiteral("Waiting for the devices under way\u2026");

}  // namespace batchtext

#endif
