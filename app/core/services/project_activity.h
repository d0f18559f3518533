#pragma once

#include <QCoroTask>
#include <QString>

namespace tarnovella {

// The project record's "updatedAt" follows the work done on the project, so that its card's "Last updated on"
// tells when it was last worked on: photos imported, deleted, synced or unsynced, photos handed to its
// distribution or deleted there, and the distribution renamed, published or unpublished.
namespace ProjectActivity {

// Sets "updatedAt" of projects/<projectId> to now, in the form the record keeps (the local time's ISO-8601 text,
// as a new project is written), and nothing else of it; a project without a record is not made; an empty id notes
// nothing. Never fails: a failure is only logged. The work awaits it after its last state, so that nothing of it
// is left running.
QCoro::Task<> noteWork(QString projectId);

}  // namespace ProjectActivity
}  // namespace tarnovella
