// One copy of the program per data folder. The first copy takes a lock in the program's data folder
// (AppData\Roaming\Tarnovella\Tarnovella\instance.lock, beside the cloud data and the notes of the application)
// and holds it until the process ends, however it ends. A second start finds the lock held: it asks the copy
// that holds it to bring its window forward (a message registered for the folder, broadcast to the top-level
// windows of the user's programs), says that the program is already running, and ends before it opens
// anything of the folder.
#pragma once

#include <windows.h>

#include <string>

namespace tarnovella {

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock; false when another copy holds it. A folder that cannot be found or locked (no data folder,
  // a file system without locks) takes nothing and gives true: the program runs as before.
  bool Take();
  // The message the copy holding the lock answers by bringing its window forward (0 before Take).
  UINT ForwardMessage() const { return forwardMessage; }
  // Asks the copy holding the lock to bring its window forward, and tells the studio.
  void HandOverToTheRunningCopy() const;

 private:
  HANDLE lock = INVALID_HANDLE_VALUE;
  UINT forwardMessage = 0;
};

}  // namespace tarnovella
