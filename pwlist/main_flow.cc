#include "pwlist/main_flow.h"

#include <string_view>

#include "frame/config.h"
#include "frame/console.h"
#include "host/screen.h"
#include "hostdb/db_access.h"
#include "pwlist/password_list.h"
#include "pwlist/screens.h"

namespace pwlist {

namespace {

// Where the cursor is left at the end: column 1 of the row below the title
// window's shadow.
constexpr int kEndRow = 18;

}  // namespace

void RunKelvoPw() {
  frame::ScreenSetUp();
  SetWindowSettings();
  frame::ClearScreen();
  ChooseColours();
  host::HideCursor();
  OpenTitleWindow();

  frame::ReadNodeNumber();
  // KELVOPW hands its node number to the filer as soon as it has read it.
  hostdb::GiveNodeNumberToFiler();
  frame::LoadMainConfig();
  frame::LoadNodeInfo();

  OpenProgressWindow();
  hostdb::StartFiler();
  if (!hostdb::AllocVarRecordBuffer()) frame::FatalError("Not Enough Memory For Var Rec Buffer");

  const ListOutcome outcome = WritePasswordList(frame::bbs.node_record.ListLimit());

  hostdb::CloseAllDbs();
  hostdb::FreeVarRecordBuffer();
  hostdb::ReleasePageBuffer();
  CloseProgressWindow();
  if (outcome.limit_reached) {
    ShowLimitReached(outcome.listed);
  } else {
    ShowCompleted();
  }

  host::NormalCursor();
  host::SetWindow(1, 1, host::kScreenCols, host::kScreenRows);
  host::GotoXY(1, kEndRow);
  hostdb::RunFilerExitHook();
  host::WriteStd("\r\n");
}

}  // namespace pwlist
